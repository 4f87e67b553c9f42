/*
 * Turns JSON text into an nlohmann value by recursive descent, with one cursor that moves forward
 * through the text. readJson gives the text to a Reader, whose document method reads one value and
 * then requires the text to end. The value method chooses a path by the first character, and
 * object and array call it again for their contents, one level deeper. A parsing method that
 * returns false ends the whole read, since its callers pass the false up to readJson, which drops
 * what was built so far. A repeated key is the one failure whose cause is kept.
 */
#include "JsonReader.h"

#include "json_text/JsonStringScan.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <cstring>
#include <unordered_set>

namespace tessarine::platform {

namespace {

using Json = nlohmann::ordered_json;
// The outermost value has depth 0, so a value at depth 512 is read and one at 513 is refused. The
// limit bounds the recursion, which would otherwise let deeply nested text exhaust the stack.
constexpr int kMaxDepth = 512;

class Reader {
public:
    // Only pointers into the text are kept, so the text must outlive the reader. It need not end
    // in a NUL: the scanning code compares against end_ before it reads a character.
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    // Empty text fails because value finds no character, and "1 2" fails because the cursor is not
    // at the end after the first value.
    bool document(Json& out) {
        skipSpace();
        if (!value(out, 0)) return false;
        skipSpace();
        return p_ == end_;
    }

    const std::optional<std::string>& repeatedKey() const { return repeatedKey_; }

private:
    void skipSpace() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    bool literal(const char* word, Json value, Json& out) {
        const std::size_t n = std::strlen(word);
        // The length is compared first so that memcmp cannot read past the end on a cut-off word
        // such as "tru". What follows the word is left to the caller: in "nullx" the x then fails
        // as trailing text.
        if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, word, n) != 0) return false;
        p_ += n;
        out = std::move(value);
        return true;
    }

    bool value(Json& out, int depth) {
        if (p_ >= end_ || depth > kMaxDepth) return false;
        switch (*p_) {
            case '{': return object(out, depth);
            case '[': return array(out, depth);
            case '"': {
                std::string text;
                if (!string(text)) return false;
                out = std::move(text);
                return true;
            }
            case 't': return literal("true", true, out);
            case 'f': return literal("false", false, out);
            case 'n': return literal("null", nullptr, out);
            default: return number(out);
        }
    }

    // Called with the cursor on the opening brace. After a comma the loop expects a key again, so
    // {"a":1,} is refused at the closing brace.
    bool object(Json& out, int depth) {
        ++p_;
        out = Json::object();
        skipSpace();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
        // The ordered object searches linearly: keys are checked in a hash
        // set and appended directly, so a large object reads in linear time.
        auto& members = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
        std::unordered_set<std::string> seen;
        for (;;) {
            skipSpace();
            std::string key;
            if (p_ >= end_ || *p_ != '"' || !string(key)) return false;
            skipSpace();
            if (p_ >= end_ || *p_ != ':') return false;
            ++p_;
            skipSpace();
            // A key given twice is refused: the page's JSON.stringify never
            // writes one, and keeping either value would hide a caller's fault.
            if (!seen.insert(key).second) {
                // The set took a copy, so the key is still whole here. The check comes before the
                // member's value is read, so {"a":1,"a": reports "a" although the text also breaks
                // off.
                repeatedKey_ = std::move(key);
                return false;
            }
            Json item;
            if (!value(item, depth + 1)) return false;
            members.emplace_back(std::move(key), std::move(item));
            skipSpace();
            if (p_ >= end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != '}') return false;
            ++p_;
            return true;
        }
    }

    bool array(Json& out, int depth) {
        ++p_;
        out = Json::array();
        skipSpace();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            return true;
        }
        for (;;) {
            skipSpace();
            Json item;
            if (!value(item, depth + 1)) return false;
            out.push_back(std::move(item));
            skipSpace();
            if (p_ >= end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != ']') return false;
            ++p_;
            return true;
        }
    }

    bool string(std::string& out) {
        ++p_;  // opening quote
        return json_text::scanStringBody(p_, end_, out, json_text::LoneSurrogate::Replace);
    }

    // The first part only checks the grammar and finds where the number ends; the conversion comes
    // after it. In "01" the scan stops after the zero and the leftover 1 fails in the caller,
    // while "1." and "1e+" fail here for want of digits.
    bool number(Json& out) {
        const char* start = p_;
        if (p_ < end_ && *p_ == '-') ++p_;
        if (p_ >= end_) return false;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        } else {
            return false;
        }
        bool integral = true;
        if (p_ < end_ && *p_ == '.') {
            integral = false;
            ++p_;
            const char* digits = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == digits) return false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            const char* digits = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == digits) return false;
        }
        // Negative whole numbers are stored signed and the others unsigned. One that does not fit
        // 64 bits falls through to the double below: 18446744073709551616 is read as about
        // 1.8447e19.
        if (integral) {
            if (*start == '-') {
                std::int64_t v;
                auto [ptr, ec] = std::from_chars(start, p_, v);
                if (ec == std::errc() && ptr == p_) {
                    out = v;
                    return true;
                }
            } else {
                std::uint64_t v;
                auto [ptr, ec] = std::from_chars(start, p_, v);
                if (ec == std::errc() && ptr == p_) {
                    out = v;
                    return true;
                }
            }
        }
        double d = 0.0;
        auto [ptr, ec] = std::from_chars(start, p_, d);
        if (ptr != p_) return false;
        // Too small reads as zero (or a denormal); too large is refused.
        if (ec == std::errc::result_out_of_range) d = std::strtod(std::string(start, p_).c_str(), nullptr);
        else if (ec != std::errc()) return false;
        if (!std::isfinite(d)) return false;
        out = d;
        return true;
    }

    const char* p_;
    const char* end_;
    std::optional<std::string> repeatedKey_;
};

}  // namespace

// The caller's string is written only for a repeated key; after any other failure it keeps its old
// content.
std::optional<nlohmann::ordered_json> readJson(std::string_view text, std::string* repeatedKey) {
    Json value;
    Reader reader(text);
    if (!reader.document(value)) {
        if (repeatedKey != nullptr && reader.repeatedKey()) *repeatedKey = *reader.repeatedKey();
        return std::nullopt;
    }
    return value;
}

}  // namespace tessarine::platform
