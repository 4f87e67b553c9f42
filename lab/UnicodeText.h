#pragma once

#include <string>
#include <string_view>

// Unicode-aware text rules of the helper (UTF-8 in, UTF-8 out).
namespace tessarine::calix {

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
