/*
 * Parses a JSON request text in one forward pass and hands back its top-level members as a map.
 * readJsonRecord runs a Reader, whose cursor moves through readRecord, value and the parsers for
 * the single kinds; a parser starts on the first character of its token and, on success, leaves
 * the cursor just behind it. Nested containers go through skipContainer, which parses their
 * contents and drops the values. A false from a parser travels straight up and becomes Invalid,
 * without backtracking.
 */
#include "JsonRecordReader.h"

#include "json_text/JsonStringScan.h"

#include <cctype>
#include <charconv>
#include <cstdint>

namespace tessarine::calix {

namespace {

// Bounds the recursion, since value and skipContainer call each other. Containers may open at
// depths 0 to 255; the top-level object stands for depth 0 and its members start at 1, so a text
// can nest 256 levels in total.
constexpr int kMaxDepth = 256;

class Reader {
public:
    // Keeps pointers into the text without copying it, so the caller's buffer must outlive the
    // Reader.
    explicit Reader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    RecordReadResult readRecord(std::map<std::string, nlohmann::json>& members)
    {
        skipSpace();
        if (p_ == end_)
            return RecordReadResult::Invalid;
        // A top level of another kind is still parsed to its end, so that "[1,2]" gives
        // NotAnObject while "[1,2" and "[1] x" give Invalid.
        if (*p_ != '{') {
            nlohmann::json ignored;
            if (!value(ignored, 0) || !atEnd())
                return RecordReadResult::Invalid;
            return RecordReadResult::NotAnObject;
        }
        ++p_;
        skipSpace();
        // Only an empty object may close here. In the loop below a comma must be followed by
        // another key, which is what refuses a trailing comma.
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

    // The character after the word is not looked at: in "truex" the cursor stops on the x, and the
    // caller fails because it expects a comma, a closing bracket or the end.
    bool literal(std::string_view word)
    {
        if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
            return false;
        p_ += word.size();
        return true;
    }

    // Expects white space to be skipped already. `out` can be set even when the result is false (a
    // 't' stores true before the word is checked), so it counts only on success.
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

    // The caller has already stored the empty value; this only moves the cursor past the
    // container. Keys and strings inside are still decoded, so a bad one at any level fails the
    // whole text.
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

    // Checks the JSON grammar first and converts afterwards, because from_chars by itself would
    // accept forms that JSON forbids, such as "01" or "1.".
    bool number(nlohmann::json& out)
    {
        const char* start = p_;
        bool integral = true;
        take('-');
        // A leading zero ends the integer part: in "01" the cursor stops on the 1, which the
        // caller then refuses.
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
        // Reached by fractions, exponents and integers that do not fit 64 bits:
        // 18446744073709551616, one past the unsigned range, becomes a double. A magnitude beyond
        // double, such as 1e400, is refused.
        double floating = 0;
        auto [ptr, error] = std::from_chars(start, p_, floating);
        if (error != std::errc() || ptr != p_)
            return false;
        out = floating;
        return true;
    }

    bool string(std::string& out)
    {
        if (!take('"'))
            return false;
        return json_text::scanStringBody(p_, end_, out, json_text::LoneSurrogate::Refuse);
    }

    const char* p_;
    const char* end_;
};

} // namespace

RecordReadResult readJsonRecord(std::string_view text, std::map<std::string, nlohmann::json>& members)
{
    members.clear();
    RecordReadResult result = Reader(text).readRecord(members);
    // A text that breaks off midway has already stored its earlier members; dropping them means
    // the caller finds members only together with Object.
    if (result != RecordReadResult::Object)
        members.clear();
    return result;
}

} // namespace tessarine::calix
