/*
 * Trims, counts, cuts, lowers and escapes UTF-8 text by code point, with ICU for the character
 * data. Apart from the lowering, the functions step through the text with next, which gives a
 * negative value for an ill-formed sequence yet still moves forward, so their loops end on any
 * bytes.
 */
#include "UnicodeText.h"

#include <cstdio>

#include <unicode/uchar.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tessarine::storage {

namespace {

// Walks valid UTF-8; returns the code point and moves `i` past it.
UChar32 next(std::string_view text, std::size_t& i)
{
    UChar32 c;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t index = (int32_t) i;
    U8_NEXT(s, index, (int32_t) text.size(), c);
    i = (std::size_t) index;
    return c;
}

} // namespace

std::string trim_unicode_white_space(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t after = begin;
        UChar32 c = next(text, after);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))
            break;
        begin = after;
    }
    // The end moves behind each character that is not white space, so inner spaces survive: " a b
    // " gives begin 1 and end 4, hence "a b". Text of white space alone leaves end at begin and
    // yields an empty string.
    std::size_t end = begin;
    for (std::size_t i = begin; i < text.size();) {
        UChar32 c = next(text, i);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE))
            end = i;
    }
    return std::string(text.substr(begin, end - begin));
}

std::size_t scalar_count(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++count)
        next(text, i);
    return count;
}

// Cuts between code points, never inside one; a count beyond the text's length returns it whole.
std::string first_scalars(std::string_view text, std::size_t count)
{
    std::size_t i = 0;
    for (std::size_t n = 0; n < count && i < text.size(); ++n)
        next(text, i);
    return std::string(text.substr(0, i));
}

std::string unicode_lower(std::string_view text)
{
    std::string out;
    // The root locale keeps the result independent of the user's language; Turkish rules, for one,
    // lower "I" differently.
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), (int32_t) text.size())).toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t start = i;
        // Each ill-formed sequence becomes one U+FFFD, the replacement character.
        if (next(bytes, i) < 0)
            out += "\xEF\xBF\xBD";
        else
            out.append(bytes.substr(start, i - start));
    }
    return out;
}

std::string escape_control_characters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const UChar32 c = next(text, i);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else if (c == '\\') {
            // Doubled so that a literal backslash in the text cannot be read as the start of an
            // escape.
            out += "\\\\";
        } else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, c < 0x80 ? "\\x%02X" : "\\u%04X", (unsigned) c);
            out += escaped;
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

} // namespace tessarine::storage
