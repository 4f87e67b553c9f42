#include "JsonReader.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>
#include <cstring>

namespace tessarine::platform {

namespace {

using Json = nlohmann::ordered_json;
constexpr int kMaxDepth = 512;

class Reader {
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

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

    bool object(Json& out, int depth) {
        ++p_;
        out = Json::object();
        skipSpace();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            return true;
        }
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
            if (out.contains(key)) {
                repeatedKey_ = std::move(key);
                return false;
            }
            Json item;
            if (!value(item, depth + 1)) return false;
            out[key] = std::move(item);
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

    static void appendUtf8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    bool hex4(unsigned& code) {
        if (end_ - p_ < 4) return false;
        code = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *p_++;
            code <<= 4;
            if (c >= '0' && c <= '9') code |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f') code |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F') code |= static_cast<unsigned>(c - 'A' + 10);
            else return false;
        }
        return true;
    }

    // Length of a valid UTF-8 sequence starting at p, or 0.
    std::size_t utf8Length(const char* p) const {
        const auto b0 = static_cast<unsigned char>(*p);
        std::size_t n;
        unsigned min;
        unsigned code;
        if (b0 >= 0xC2 && b0 <= 0xDF) { n = 2; min = 0x80; code = b0 & 0x1F; }
        else if (b0 >= 0xE0 && b0 <= 0xEF) { n = 3; min = 0x800; code = b0 & 0x0F; }
        else if (b0 >= 0xF0 && b0 <= 0xF4) { n = 4; min = 0x10000; code = b0 & 0x07; }
        else return 0;
        if (static_cast<std::size_t>(end_ - p) < n) return 0;
        for (std::size_t i = 1; i < n; ++i) {
            const auto b = static_cast<unsigned char>(p[i]);
            if ((b & 0xC0) != 0x80) return 0;
            code = (code << 6) | (b & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
        return n;
    }

    bool string(std::string& out) {
        ++p_;  // opening quote
        for (;;) {
            // Copy the longest run that needs no attention in one piece.
            const char* run = p_;
            while (p_ < end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
                ++p_;
            }
            out.append(run, static_cast<std::size_t>(p_ - run));
            if (p_ >= end_) return false;
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20) return false;
            if (c >= 0x80) {
                const std::size_t n = utf8Length(p_);
                if (n == 0) return false;
                out.append(p_, n);
                p_ += n;
                continue;
            }
            ++p_;  // backslash
            if (p_ >= end_) return false;
            const char e = *p_++;
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    unsigned code;
                    if (!hex4(code)) return false;
                    if (code >= 0xD800 && code <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                        const char* save = p_;
                        p_ += 2;
                        unsigned low;
                        if (!hex4(low)) return false;
                        if (low >= 0xDC00 && low <= 0xDFFF) {
                            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            p_ = save;  // the next escape stands on its own
                            code = 0xFFFD;
                        }
                    } else if (code >= 0xD800 && code <= 0xDFFF) {
                        code = 0xFFFD;
                    }
                    appendUtf8(out, code);
                    break;
                }
                default: return false;
            }
        }
    }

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
