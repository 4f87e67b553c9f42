#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::calix {

// Standard alphabet with "=" padding; any other character (line breaks too)
// makes the text invalid.
std::optional<std::vector<unsigned char>> decodeBase64Strict(std::string_view text);
std::string encodeBase64(const std::vector<unsigned char>& bytes);

// Overwrites a byte buffer with zeros before it is released.
void zeroBytes(std::vector<unsigned char>& bytes) noexcept;
void zeroBytes(std::string& bytes) noexcept;

} // namespace tessarine::calix
