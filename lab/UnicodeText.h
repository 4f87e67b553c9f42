#pragma once

#include "unicode_text/UnicodeText.h"

#include <string>
#include <string_view>

// The helper's text rules (UTF-8 in, UTF-8 out): ill-formed bytes read as one
// U+FFFD per maximal subpart and come out as U+FFFD.
namespace tessarine::calix {

// Calls visit(codePoint) for each code point.
template <typename Visit>
void forEachCodePoint(std::string_view text, Visit&& visit)
{
    text::for_each_scalar(text, text::IllFormed::per_subpart, [&](const text::Scalar& s) { visit(s.value); });
}

// Removes white space (Unicode White_Space) from both ends.
inline std::string unicodeTrim(std::string_view text) { return text::trim_unicode_white_space(text::lossy_utf8(text)); }
inline std::string unicodeLower(std::string_view text) { return text::unicode_lower(text); }
inline std::string unicodeUpper(std::string_view text) { return text::unicode_upper(text); }

// Letters and digits of any script (general categories L* and N*).
inline bool isUnicodeLetterOrDigit(char32_t codePoint) { return text::is_letter_or_digit(codePoint); }

} // namespace tessarine::calix
