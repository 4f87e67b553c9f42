#include "ServiceBase64.h"

#include <sodium.h>

namespace tessarine::services {

std::string encodeBase64(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    const std::size_t length = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(length, '\0');
    sodium_bin2base64(text.data(), length, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(length - 1);  // the terminating NUL
    return text;
}

}  // namespace tessarine::services
