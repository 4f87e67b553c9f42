#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tessarine::storage {

// SHA-256 of the bytes as 64 lower-case hex digits.
std::string hex_sha256(std::span<const std::uint8_t> bytes);

// Exactly 64 characters, each 0-9, a-f or A-F.
bool is_hex64(std::string_view text);

// ASCII lower-casing: content ids are folded as soon as their form is checked.
std::string ascii_lower(std::string_view text);

// `count` bytes of the secure random source as lower-case hex digits.
std::string random_hex(std::size_t count);

// A random version-4 UUID, lower-case hyphenated (36 characters).
std::string new_uuid_v4();
// A temporary file beside its target: "." + UUID + ".tmp".
std::string workspace_temp_name();

// True when the text is a UUID in one of its four text forms: 32 hex digits,
// hyphenated 8-4-4-4-12, hyphenated in braces, or behind "urn:uuid:".
bool parses_as_uuid(std::string_view text);

} // namespace tessarine::storage
