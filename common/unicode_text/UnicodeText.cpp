/*
 * Walks UTF-8 text one character at a time through for_each_scalar and builds a result from what
 * each visit sees. Trimming and counting track byte offsets and counts, so the bytes they return
 * are the input's own; the filtering and escaping functions append to a new string instead. Case
 * mapping alone takes another path: the whole text goes to ICU's UTF-16 string and back. No state
 * is kept between calls.
 */
#include "unicode_text/UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdio>

namespace tessarine::text {

namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

std::string_view bytes_of(std::string_view text, const Scalar& s) { return text.substr(s.offset, s.length); }

icu::UnicodeString from_utf8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), (int32_t) text.size()));
}

std::string to_utf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

bool is_white_space(char32_t c) { return u_isUWhiteSpace((UChar32) c); }

// U_GET_GC_MASK gives a mask with the one bit of the character's general category set, so a single
// AND tests all the L and N categories together.
bool is_letter_or_digit(char32_t c) { return (U_GET_GC_MASK((UChar32) c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0; }

std::string trim_unicode_white_space(std::string_view text)
{
    // These start values mean that nothing was found: begin past every offset and end at 0. For "
    // a b " the visits leave begin at 2 and end at 5, giving "a b"; for three spaces begin stays 3
    // and end 0, which selects the empty result.
    std::size_t begin = text.size(), end = 0;
    for_each_scalar(text, IllFormed::per_subpart, [&](const Scalar& s) {
        if (!s.well_formed || !is_white_space(s.value)) {
            begin = std::min(begin, s.offset);
            end = s.offset + s.length;
        }
    });
    return begin < end ? std::string(text.substr(begin, end - begin)) : std::string();
}

bool has_non_white_space(std::string_view text)
{
    bool found = false;
    for_each_scalar(text, IllFormed::per_subpart, [&](const Scalar& s) {
        found = !s.well_formed || !is_white_space(s.value);
        // Returning false ends the walk at the first hit, which also keeps a later space from
        // setting found back to false.
        return !found;
    });
    return found;
}

std::size_t scalar_count(std::string_view text, IllFormed rule)
{
    std::size_t count = 0;
    for_each_scalar(text, rule, [&](const Scalar&) { ++count; });
    return count;
}

std::string first_scalars(std::string_view text, std::size_t count, IllFormed rule)
{
    std::size_t end = 0, seen = 0;
    for_each_scalar(text, rule, [&](const Scalar& s) {
        // The test comes before the count, so a count of 0 gives an empty string, and a count
        // beyond the text's length gives the whole text.
        if (seen == count)
            return false;
        ++seen;
        end = s.offset + s.length;
        return true;
    });
    return std::string(text.substr(0, end));
}

std::string unicode_lower(std::string_view text) { return to_utf8(from_utf8(text).toLower(icu::Locale::getRoot())); }

// The result can differ in length from the input, because full case mapping may turn one character
// into several: "ß" becomes "SS".
std::string unicode_upper(std::string_view text) { return to_utf8(from_utf8(text).toUpper(icu::Locale::getRoot())); }

std::string lossy_utf8(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for_each_scalar(bytes, IllFormed::per_subpart,
                    [&](const Scalar& s) { out += s.well_formed ? bytes_of(bytes, s) : replacement; });
    return out;
}

std::string drop_control_characters(std::string_view text)
{
    std::string kept;
    kept.reserve(text.size());
    for_each_scalar(text, IllFormed::per_subpart, [&](const Scalar& s) {
        if (!s.well_formed || !is_control_character(s.value))
            kept += bytes_of(text, s);
    });
    return kept;
}

std::string escape_control_characters(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for_each_scalar(text, IllFormed::per_subpart, [&](const Scalar& s) {
        if (!s.well_formed) {
            out += replacement;
        } else if (s.value == U'\\') {
            // Doubling keeps the output unambiguous: a literal backslash followed by x0A comes out
            // as \\x0A, while a real line feed comes out as \x0A.
            out += "\\\\";
        } else if (is_control_character(s.value)) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, s.value < 0x80 ? "\\x%02X" : "\\u%04X", (unsigned) s.value);
            out += escaped;
        } else {
            out += bytes_of(text, s);
        }
    });
    return out;
}

}  // namespace tessarine::text
