/*
 * Trims, changes case and filters UTF-8 text by Unicode properties. Trimming and the
 * letter-and-digit filters decode with forEachCodePoint, test each code point through ICU and
 * write survivors back with appendUtf8. The case functions instead hand the whole text to an ICU
 * string and convert the result with toUtf8.
 */
#include "UnicodeText.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace tessarine::calix {

namespace {

// Appends nothing when c has no UTF-8 form, such as a surrogate or a value above U+10FFFF.
void appendUtf8(std::string& out, char32_t c)
{
    // Four bytes hold the longest UTF-8 form.
    char buffer[4];
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(buffer, length, 4, static_cast<UChar32>(c), error);
    if (!error)
        out.append(buffer, static_cast<size_t>(length));
}

std::string toUtf8(const icu::UnicodeString& text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::string unicodeTrim(std::string_view text)
{
    std::u32string points;
    forEachCodePoint(text, [&](char32_t c) { points.push_back(c); });
    size_t first = 0, last = points.size();
    while (first < last && u_isUWhiteSpace(static_cast<UChar32>(points[first])))
        ++first;
    while (last > first && u_isUWhiteSpace(static_cast<UChar32>(points[last - 1])))
        --last;
    std::string out;
    for (size_t i = first; i < last; ++i)
        appendUtf8(out, points[i]);
    return out;
}

std::string unicodeLower(std::string_view text)
{
    icu::UnicodeString value = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale keeps the result independent of the host's language: "I" becomes "i" even on
    // a Turkish system.
    return toUtf8(value.toLower(icu::Locale::getRoot()));
}

std::string unicodeUpper(std::string_view text)
{
    icu::UnicodeString value = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    return toUtf8(value.toUpper(icu::Locale::getRoot()));
}

bool isUnicodeLetterOrDigit(char32_t codePoint)
{
    int32_t mask = U_GC_L_MASK | U_GC_N_MASK;
    return (U_GET_GC_MASK(static_cast<UChar32>(codePoint)) & mask) != 0;
}

std::string firstLettersAndDigits(std::string_view text, size_t limit)
{
    std::string out;
    size_t taken = 0;
    forEachCodePoint(text, [&](char32_t c) {
        if (taken < limit && isUnicodeLetterOrDigit(c)) {
            appendUtf8(out, c);
            ++taken;
        }
    });
    return out;
}

// Replaces each other character with "_", then strips "_" from both ends: " a/b " becomes "_a_b_"
// and then "a_b". Text with nothing left, the empty text included, yields "library".
std::string _safe_cache_label(std::string_view text)
{
    std::string out;
    forEachCodePoint(text, [&](char32_t c) {
        if (isUnicodeLetterOrDigit(c) || c == U'-' || c == U'_')
            appendUtf8(out, c);
        else
            out.push_back('_');
    });
    size_t first = out.find_first_not_of('_');
    if (first == std::string::npos)
        return "library";
    size_t last = out.find_last_not_of('_');
    return out.substr(first, last - first + 1);
}

} // namespace tessarine::calix
