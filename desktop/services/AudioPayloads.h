// Audio bytes on their way to and from the maker: the RIFF checks the
// services make, and request bodies that carry audio as Base64, which are
// wiped like the audio itself once sent (wipeText).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tessarine::services {

// At least 12 bytes, beginning with "RIFF".
bool beginsWithRiff(std::span<const std::uint8_t> bytes);
// The same and "WAVE" at offset 8.
bool isRiffWave(std::span<const std::uint8_t> bytes);

// Appends the bytes in standard padded Base64 (no line breaks) without an
// intermediate copy.
void appendBase64(std::string& out, std::span<const std::uint8_t> bytes);

// Wipes a string in place (its whole capacity) and empties it.
void wipeText(std::string& text);

}  // namespace tessarine::services
