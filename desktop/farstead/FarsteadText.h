#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Unicode-aware text rules of the plug-in link (white space is the Unicode
// White_Space property, characters are code points, not bytes).
namespace tessarine::farstead {

bool isValidUtf8(std::string_view text);
// True when the text holds at least one character that is not white space.
bool hasNonWhitespace(std::string_view text);
std::string trimWhitespace(std::string_view text);
// Drops U+0000..U+001F and U+007F..U+009F wherever they occur.
std::string dropControlCharacters(std::string_view text);
std::string keepFirstCharacters(std::string_view text, std::size_t count);

}  // namespace tessarine::farstead
