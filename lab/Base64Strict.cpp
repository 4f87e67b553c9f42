#include "Base64Strict.h"

#include <sodium.h>

namespace tessarine::calix {

std::optional<std::vector<unsigned char>> decodeBase64Strict(std::string_view text)
{
    // Empty text is no bytes; libsodium must not be handed its null pointers.
    if (text.empty())
        return std::vector<unsigned char>{};
    std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
    size_t length = 0;
    // A null end pointer makes libsodium refuse any character outside the alphabet.
    if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                          nullptr, sodium_base64_VARIANT_ORIGINAL)
        != 0) {
        zeroBytes(bytes);
        return std::nullopt;
    }
    bytes.resize(length);
    return bytes;
}

std::string encodeBase64(const std::vector<unsigned char>& bytes)
{
    size_t size = sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::string text(size, '\0');
    sodium_bin2base64(text.data(), size, bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    text.resize(size - 1); // the terminating NUL
    return text;
}

void zeroBytes(std::vector<unsigned char>& bytes) noexcept
{
    if (!bytes.empty())
        sodium_memzero(bytes.data(), bytes.size());
}

void zeroBytes(std::string& bytes) noexcept
{
    if (!bytes.empty())
        sodium_memzero(bytes.data(), bytes.size());
}

} // namespace tessarine::calix
