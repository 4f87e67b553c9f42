/*
 * Makes and checks the identifiers of the storage code: SHA-256 content ids, random hex and UUIDs.
 * Digests and random bytes all become text through lowerHex, so generated ids are lower-case,
 * while the checks accept both cases. Functions that call libsodium run ensureSodium first.
 */
#include "ContentIds.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <array>

namespace tessarine::storage {

namespace {

void ensureSodium()
{
    // A function-local static is initialised once, even when several threads arrive together, so
    // later calls cost almost nothing.
    static const int ready = sodium_init();
    (void) ready;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::string lowerHex(const std::uint8_t* bytes, std::size_t count)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out(count * 2, '0');
    for (std::size_t i = 0; i < count; ++i) {
        // High half first: the byte 0xa7 becomes "a7".
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 15];
    }
    return out;
}

bool isHyphenated(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < 36; ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // Positions 8, 13, 18 and 23 must hold hyphens and the other 32 hex digits, which gives
        // the groups 8-4-4-4-12.
        if (hyphen ? text[i] != '-' : !isHexDigit(text[i]))
            return false;
    }
    return true;
}

} // namespace

std::string hex_sha256(std::span<const std::uint8_t> bytes)
{
    // OpenSSL picks the CPU's SHA instructions where there are any: a 64 MiB
    // asset hashes several times faster than with the portable code.
    std::array<std::uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    // If OpenSSL fails or reports a length other than 32, libsodium computes the same hash, so the
    // caller gets a digest either way.
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1
        || length != crypto_hash_sha256_BYTES) {
        ensureSodium();
        length = crypto_hash_sha256_BYTES;
        crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
    }
    return lowerHex(digest.data(), length);
}

bool is_hex64(std::string_view text)
{
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!isHexDigit(c))
            return false;
    return true;
}

std::string ascii_lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = (char) (c - 'A' + 'a');
    return out;
}

std::string random_hex(std::size_t count)
{
    ensureSodium();
    std::string bytes(count, '\0');
    randombytes_buf(bytes.data(), count);
    return lowerHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), count);
}

std::string workspace_temp_name()
{
    std::string name(1, '.');
    name += new_uuid_v4();
    name += ".tmp";
    return name;
}

std::string new_uuid_v4()
{
    ensureSodium();
    std::array<std::uint8_t, 16> b{};
    randombytes_buf(b.data(), b.size());
    // Puts version 4 in the high half of byte 6, so 0xff becomes 0x4f and the third group starts
    // with 4.
    b[6] = (std::uint8_t) ((b[6] & 0x0f) | 0x40);
    // Sets the top two bits of byte 8 to binary 10, the standard variant: 0x00 becomes 0x80 and
    // 0xff becomes 0xbf.
    b[8] = (std::uint8_t) ((b[8] & 0x3f) | 0x80);
    const std::string hex = lowerHex(b.data(), b.size());
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" + hex.substr(20);
}

bool parses_as_uuid(std::string_view text)
{
    // The length alone picks the form: 38 is 36 plus two braces, 45 is 36 plus the nine characters
    // of "urn:uuid:". That prefix must be lower-case; the digits may be in either case.
    switch (text.size()) {
    case 32:
        for (char c : text)
            if (!isHexDigit(c))
                return false;
        return true;
    case 36:
        return isHyphenated(text);
    case 38:
        return text.front() == '{' && text.back() == '}' && isHyphenated(text.substr(1, 36));
    case 45:
        return text.substr(0, 9) == "urn:uuid:" && isHyphenated(text.substr(9));
    default:
        return false;
    }
}

} // namespace tessarine::storage
