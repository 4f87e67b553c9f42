#pragma once

#include <string>
#include <string_view>
#include <unicode/utf8.h>

// Unicode-aware text rules of the helper (UTF-8 in, UTF-8 out).
namespace tessarine::calix {

// Calls visit(codePoint) for each code point; ill-formed bytes become U+FFFD.
template <typename Visit>
void forEachCodePoint(std::string_view text, Visit&& visit)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        visit(c < 0 ? char32_t(0xFFFD) : char32_t(c));
    }
}

// Removes white space (Unicode White_Space) from both ends.
std::string unicodeTrim(std::string_view text);
std::string unicodeLower(std::string_view text);
std::string unicodeUpper(std::string_view text);

// Letters and digits of any script (general categories L* and N*).
bool isUnicodeLetterOrDigit(char32_t codePoint);

// The first `limit` letters and digits of the text, everything else dropped.
std::string firstLettersAndDigits(std::string_view text, size_t limit);

// Letters, digits, "-" and "_" kept, every other character "_", underscores
// trimmed from both ends, "library" when nothing is left.
std::string _safe_cache_label(std::string_view text);

} // namespace tessarine::calix
