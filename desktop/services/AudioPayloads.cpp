/*
 * Checks the RIFF markers of audio bytes, encodes such bytes into a growing string and erases
 * strings that held them.
 */
#include "AudioPayloads.h"

#include <sodium.h>

#include <cstring>

namespace tessarine::services {

bool beginsWithRiff(std::span<const std::uint8_t> bytes) {
    // The 12-byte minimum also keeps isRiffWave's read of bytes 8 to 11 in range.
    return bytes.size() >= 12 && std::memcmp(bytes.data(), "RIFF", 4) == 0;
}

bool isRiffWave(std::span<const std::uint8_t> bytes) {
    return beginsWithRiff(bytes) && std::memcmp(bytes.data() + 8, "WAVE", 4) == 0;
}

void appendBase64(std::string& out, std::span<const std::uint8_t> bytes) {
    const std::size_t length = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    const std::size_t at = out.size();
    out.resize(at + length);  // the encoder writes a terminating NUL as well
    sodium_bin2base64(out.data() + at, length, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(at + length - 1);
}

void wipeText(std::string& text) {
    // Growing to the capacity reallocates nothing and brings leftovers beyond the current size
    // under the wipe.
    text.resize(text.capacity());
    sodium_memzero(text.data(), text.size());
    text.clear();
}

}  // namespace tessarine::services
