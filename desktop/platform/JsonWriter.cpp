/*
 * Writes a JSON value as compact text by walking it recursively and appending to one string.
 * toJsonText starts with an empty string and appendJson adds each nested value to its end, so no
 * part is built separately and joined later. Keys and string values share appendString, which
 * copies plain text directly and leaves the rest to nlohmann.
 */
#include "JsonWriter.h"

#include <charconv>
#include <cmath>

namespace tessarine::platform {

namespace {

// Bytes from 0x80 up count as not plain, because only the slower path checks that they form valid
// UTF-8.
bool isPlainAscii(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\') return false;
    }
    return true;
}

void appendString(const std::string& text, std::string& out) {
    if (isPlainAscii(text)) {
        out.push_back('"');
        out.append(text);
        out.push_back('"');
        return;
    }
    // Invalid UTF-8 becomes U+FFFD instead of failing the answer.
    out.append(Json(text).dump(-1, ' ', false, Json::error_handler_t::replace));
}

template <typename T>
void appendNumber(T value, std::string& out) {
    // A 64-bit integer needs at most 20 characters and the shortest form of a double at most 24,
    // so 40 are enough.
    char buffer[40];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
    out.append(buffer, ec == std::errc() ? end : buffer);
}

}  // namespace

void appendJson(const Json& value, std::string& out) {
    switch (value.type()) {
        case Json::value_t::null: out.append("null"); return;
        case Json::value_t::boolean: out.append(value.get<bool>() ? "true" : "false"); return;
        case Json::value_t::number_integer: appendNumber(value.get<std::int64_t>(), out); return;
        case Json::value_t::number_unsigned: appendNumber(value.get<std::uint64_t>(), out); return;
        case Json::value_t::number_float: {
            const double d = value.get<double>();
            if (std::isfinite(d)) {
                // The search below starts here, so that a point or an "e" in earlier text is not
                // taken for this number's. 120 gets ".0", while 1e+22 already has its "e".
                const std::size_t start = out.size();
                appendNumber(d, out);
                // A float stays a float in the text: 120.0, never 120.
                if (out.find_first_of(".e", start) == std::string::npos) out.append(".0");
            } else {
                out.append("null");
            }
            return;
        }
        case Json::value_t::string: appendString(value.get_ref<const std::string&>(), out); return;
        case Json::value_t::array: {
            out.push_back('[');
            bool first = true;
            for (const auto& item : value) {
                if (!first) out.push_back(',');
                first = false;
                appendJson(item, out);
            }
            out.push_back(']');
            return;
        }
        case Json::value_t::object: {
            out.push_back('{');
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out.push_back(',');
                first = false;
                appendString(it.key(), out);
                out.push_back(':');
                appendJson(it.value(), out);
            }
            out.push_back('}');
            return;
        }
        // JSON has no form for these two; null keeps the surrounding text valid.
        case Json::value_t::binary:
        case Json::value_t::discarded: out.append("null"); return;
    }
}

std::string toJsonText(const Json& value) {
    std::string out;
    appendJson(value, out);
    return out;
}

}  // namespace tessarine::platform
