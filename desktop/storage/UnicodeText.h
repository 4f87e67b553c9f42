#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "utf8_text/Utf8Validity.h"

namespace tessarine::storage {

// Removes leading and trailing Unicode White_Space characters (valid UTF-8 in).
std::string trim_unicode_white_space(std::string_view text);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t scalar_count(std::string_view text);

// The first `count` scalar values of valid UTF-8 text.
std::string first_scalars(std::string_view text, std::size_t count);

// Full Unicode lower-casing (root locale).
std::string unicode_lower(std::string_view text);

using text::is_valid_utf8;

// Text of a path with each invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
inline std::string lossy_utf8(const std::filesystem::path& path) { return lossy_utf8(std::string_view(path.native())); }

// UTF-8 text with each control character (U+0000-U+001F, U+007F-U+009F)
// written as \xNN or \u00NN, each backslash doubled and each invalid
// sequence as U+FFFD: a log line that outside names cannot break or forge.
std::string escape_control_characters(std::string_view text);

} // namespace tessarine::storage
