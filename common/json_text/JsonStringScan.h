// Strict scanning of one JSON string body for our own JSON readers: raw
// UTF-8 must be well-formed, control characters and unknown escapes are
// refused. The readers differ only in how a lone surrogate escape counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessarine::json_text {

enum class LoneSurrogate { Replace, Refuse };  // Replace: U+FFFD

inline void appendUtf8(std::string& out, std::uint32_t code) {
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

// Four hex digits at p; p moves past them only on success.
inline bool readHex4(const char*& p, const char* end, std::uint32_t& code) {
    if (end - p < 4) return false;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = p[i];
        value <<= 4;
        if (c >= '0' && c <= '9') value |= static_cast<std::uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f') value |= static_cast<std::uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') value |= static_cast<std::uint32_t>(c - 'A' + 10);
        else return false;
    }
    code = value;
    p += 4;
    return true;
}

// Length of the well-formed UTF-8 sequence at p (lead byte 0x80 or above), or 0.
inline std::size_t utf8SequenceLength(const char* p, const char* end) {
    const auto b0 = static_cast<unsigned char>(*p);
    std::size_t n;
    std::uint32_t min, code;
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 2, min = 0x80, code = b0 & 0x1F;
    else if (b0 >= 0xE0 && b0 <= 0xEF) n = 3, min = 0x800, code = b0 & 0x0F;
    else if (b0 >= 0xF0 && b0 <= 0xF4) n = 4, min = 0x10000, code = b0 & 0x07;
    else return 0;
    if (static_cast<std::size_t>(end - p) < n) return 0;
    for (std::size_t i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        if ((b & 0xC0) != 0x80) return 0;
        code = (code << 6) | (b & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
    return n;
}

// The \u escape after "\u" at p (high and low surrogate pairs joined).
inline bool unicodeEscape(const char*& p, const char* end, std::string& out, LoneSurrogate lone) {
    std::uint32_t code;
    if (!readHex4(p, end, code)) return false;
    const bool high = code >= 0xD800 && code <= 0xDBFF;
    const bool low = code >= 0xDC00 && code <= 0xDFFF;
    if (high && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
        const char* next = p + 2;
        std::uint32_t second;
        if (!readHex4(next, end, second)) return false;
        if (second >= 0xDC00 && second <= 0xDFFF) {
            p = next;
            appendUtf8(out, 0x10000 + ((code - 0xD800) << 10) + (second - 0xDC00));
            return true;
        }
    }
    if (high || low) {
        if (lone == LoneSurrogate::Refuse) return false;
        code = 0xFFFD;  // a following escape stands on its own
    }
    appendUtf8(out, code);
    return true;
}

// The body of a string, p just after its opening quote; on success p is
// just after the closing quote and out holds the decoded text.
inline bool scanStringBody(const char*& p, const char* end, std::string& out, LoneSurrogate lone) {
    for (;;) {
        // Copy the longest run that needs no attention in one piece.
        const char* run = p;
        while (p < end) {
            const auto c = static_cast<unsigned char>(*p);
            if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
            ++p;
        }
        out.append(run, static_cast<std::size_t>(p - run));
        if (p >= end) return false;
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"') {
            ++p;
            return true;
        }
        if (c < 0x20) return false;
        if (c >= 0x80) {
            const std::size_t n = utf8SequenceLength(p, end);
            if (n == 0) return false;
            out.append(p, n);
            p += n;
            continue;
        }
        if (++p >= end) return false;  // past the backslash
        switch (*p++) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u':
                if (!unicodeEscape(p, end, out, lone)) return false;
                break;
            default: return false;
        }
    }
}

}  // namespace tessarine::json_text
