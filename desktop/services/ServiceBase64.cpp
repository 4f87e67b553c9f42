/*
 * Lets appendBase64 fill a fresh string, for callers needing the encoded text alone.
 */
#include "ServiceBase64.h"

#include "AudioPayloads.h"

namespace tessarine::services {

std::string encodeBase64(std::span<const std::uint8_t> bytes) {
    std::string text;
    appendBase64(text, bytes);
    return text;
}

}  // namespace tessarine::services
