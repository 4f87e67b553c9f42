#include "JsonRecordReader.h"

#include <cctype>
#include <charconv>
#include <cstdint>

namespace tessarine::calix {

namespace {

constexpr int kMaxDepth = 256;

class Reader {
public:
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    RecordReadResult readRecord(std::map<std::string, nlohmann::json>& members)
    {
        skipSpace();
        if (p_ == end_)
            return RecordReadResult::Invalid;
        if (*p_ != '{') {
            nlohmann::json ignored;
            if (!value(ignored, 0) || !atEnd())
                return RecordReadResult::Invalid;
            return RecordReadResult::NotAnObject;
        }
        ++p_;
        skipSpace();
        if (take('}'))
            return atEnd() ? RecordReadResult::Object : RecordReadResult::Invalid;
        for (;;) {
            std::string key;
            skipSpace();
            if (!string(key))
                return RecordReadResult::Invalid;
            skipSpace();
            if (!take(':'))
                return RecordReadResult::Invalid;
            skipSpace();
            nlohmann::json member;
            if (!value(member, 1))
                return RecordReadResult::Invalid;
            members[std::move(key)] = std::move(member);
            skipSpace();
            if (take(','))
                continue;
            if (take('}'))
                return atEnd() ? RecordReadResult::Object : RecordReadResult::Invalid;
            return RecordReadResult::Invalid;
        }
    }

private:
    bool atEnd()
    {
        skipSpace();
        return p_ == end_;
    }

    void skipSpace()
    {
        while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
            ++p_;
    }

    bool take(char c)
    {
        if (p_ != end_ && *p_ == c) {
            ++p_;
            return true;
        }
        return false;
    }

    bool literal(std::string_view word)
    {
        if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    bool value(nlohmann::json& out, int depth)
    {
        if (p_ == end_)
            return false;
        switch (*p_) {
        case '"': {
            std::string text;
            if (!string(text))
                return false;
            out = std::move(text);
            return true;
        }
        case '{': out = nlohmann::json::object(); return skipContainer('{', '}', depth);
        case '[': out = nlohmann::json::array(); return skipContainer('[', ']', depth);
        case 't': out = true; return literal("true");
        case 'f': out = false; return literal("false");
        case 'n': out = nullptr; return literal("null");
        default: return number(out);
        }
    }

    bool skipContainer(char open, char close, int depth)
    {
        if (depth >= kMaxDepth)
            return false;
        ++p_; // open
        skipSpace();
        if (take(close))
            return true;
        for (;;) {
            skipSpace();
            if (open == '{') {
                std::string key;
                if (!string(key))
                    return false;
                skipSpace();
                if (!take(':'))
                    return false;
                skipSpace();
            }
            nlohmann::json ignored;
            if (!value(ignored, depth + 1))
                return false;
            skipSpace();
            if (take(','))
                continue;
            return take(close);
        }
    }

    bool number(nlohmann::json& out)
    {
        const char* start = p_;
        bool integral = true;
        take('-');
        if (take('0')) {
        } else if (p_ != end_ && *p_ >= '1' && *p_ <= '9') {
            while (p_ != end_ && std::isdigit(static_cast<unsigned char>(*p_)))
                ++p_;
        } else {
            return false;
        }
        if (take('.')) {
            integral = false;
            if (p_ == end_ || !std::isdigit(static_cast<unsigned char>(*p_)))
                return false;
            while (p_ != end_ && std::isdigit(static_cast<unsigned char>(*p_)))
                ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (!take('+'))
                take('-');
            if (p_ == end_ || !std::isdigit(static_cast<unsigned char>(*p_)))
                return false;
            while (p_ != end_ && std::isdigit(static_cast<unsigned char>(*p_)))
                ++p_;
        }
        if (integral) {
            // Like nlohmann: non-negative integers unsigned, negative ones signed.
            if (*start != '-') {
                uint64_t unsignedValue = 0;
                if (auto [ptr, error] = std::from_chars(start, p_, unsignedValue); error == std::errc() && ptr == p_) {
                    out = unsignedValue;
                    return true;
                }
            } else {
                int64_t signedValue = 0;
                if (auto [ptr, error] = std::from_chars(start, p_, signedValue); error == std::errc() && ptr == p_) {
                    out = signedValue;
                    return true;
                }
            }
        }
        double floating = 0;
        auto [ptr, error] = std::from_chars(start, p_, floating);
        if (error != std::errc() || ptr != p_)
            return false;
        out = floating;
        return true;
    }

    static int hexValue(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    bool hex4(uint32_t& unit)
    {
        if (end_ - p_ < 4)
            return false;
        unit = 0;
        for (int i = 0; i < 4; ++i) {
            int digit = hexValue(p_[i]);
            if (digit < 0)
                return false;
            unit = unit * 16 + static_cast<uint32_t>(digit);
        }
        p_ += 4;
        return true;
    }

    static void appendUtf8(std::string& out, uint32_t c)
    {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }

    // One well-formed UTF-8 sequence starting at a byte of 0x80 or above.
    bool utf8Sequence(std::string& out)
    {
        const auto* u = reinterpret_cast<const unsigned char*>(p_);
        const size_t left = static_cast<size_t>(end_ - p_);
        size_t length = 0;
        uint32_t c = 0, minimum = 0;
        if (u[0] >= 0xC2 && u[0] <= 0xDF) {
            length = 2, c = u[0] & 0x1F, minimum = 0x80;
        } else if (u[0] >= 0xE0 && u[0] <= 0xEF) {
            length = 3, c = u[0] & 0x0F, minimum = 0x800;
        } else if (u[0] >= 0xF0 && u[0] <= 0xF4) {
            length = 4, c = u[0] & 0x07, minimum = 0x10000;
        } else {
            return false;
        }
        if (left < length)
            return false;
        for (size_t i = 1; i < length; ++i) {
            if ((u[i] & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (u[i] & 0x3F);
        }
        if (c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            return false;
        out.append(p_, length);
        p_ += length;
        return true;
    }

    bool string(std::string& out)
    {
        if (!take('"'))
            return false;
        for (;;) {
            const char* run = p_;
            while (p_ != end_) {
                unsigned char c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80)
                    break;
                ++p_;
            }
            out.append(run, p_);
            if (p_ == end_)
                return false;
            unsigned char c = static_cast<unsigned char>(*p_);
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c >= 0x80) {
                if (!utf8Sequence(out))
                    return false;
                continue;
            }
            ++p_; // backslash
            if (p_ == end_)
                return false;
            char escape = *p_++;
            switch (escape) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                uint32_t unit = 0;
                if (!hex4(unit))
                    return false;
                if (unit >= 0xDC00 && unit <= 0xDFFF)
                    return false;
                if (unit >= 0xD800 && unit <= 0xDBFF) {
                    uint32_t low = 0;
                    if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, unit);
                break;
            }
            default: return false;
            }
        }
    }

    const char* p_;
    const char* end_;
};

} // namespace

RecordReadResult readJsonRecord(std::string_view text, std::map<std::string, nlohmann::json>& members)
{
    members.clear();
    RecordReadResult result = Reader(text).readRecord(members);
    if (result != RecordReadResult::Object)
        members.clear();
    return result;
}

} // namespace tessarine::calix
