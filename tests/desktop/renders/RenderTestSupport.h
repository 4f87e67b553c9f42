// WAV files built byte by byte, so the tests control every header field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tessarine::testing_support {

// Builds WAV files as byte strings and takes written files apart again for checking. wavBytes
// wraps sample bytes from intSamples or floatSamples in the header a WavSpec describes, writeFile
// puts them on disk, and readFile with intAt read values back. The integer helpers shift bytes out
// low first on whatever host runs them, while floatSamples copies the host's own float layout,
// which matches WAV on little-endian hosts.
inline std::string le16(std::uint32_t v) { return {char(v & 255), char((v >> 8) & 255)}; }
inline std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

struct WavSpec {
    std::uint16_t format = 1;  // 1 integer PCM, 3 float
    std::uint16_t channels = 1;
    std::uint32_t rate = 44100;
    std::uint16_t bits = 16;
    bool extensible = false;
    bool junkFirst = false;  // a JUNK chunk before fmt, as JUCE writes
};

inline std::string wavBytes(const WavSpec& s, const std::string& data) {
    const std::uint16_t block = std::uint16_t(s.channels * ((s.bits + 7) / 8));
    std::string fmt = le16(s.extensible ? 0xFFFE : s.format) + le16(s.channels) + le32(s.rate) +
                      le32(s.rate * block) + le16(block) + le16(s.bits);
    // The extensible form moves the real format tag behind 0xFFFE and grows fmt from 16 to 40
    // bytes. The string needs its explicit length because it contains NUL bytes.
    if (s.extensible)
        fmt += le16(22) + le16(s.bits) + le32(0) + le16(s.format) +
               std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    std::string body = "WAVE";
    if (s.junkFirst) body += "JUNK" + le32(28) + std::string(28, '\0');
    body += "fmt " + le32(std::uint32_t(fmt.size())) + fmt + "data" + le32(std::uint32_t(data.size())) + data;
    // The pad byte is counted in the RIFF size but not in the data chunk's own size.
    if (data.size() % 2) body += '\0';
    return "RIFF" + le32(std::uint32_t(body.size())) + body;
}

inline std::string intSamples(const std::vector<std::int32_t>& values, unsigned bytes) {
    std::string out;
    for (std::int32_t v : values)
        for (unsigned b = 0; b < bytes; ++b) out += char((std::uint32_t(v) >> (8 * b)) & 255);
    return out;
}

inline std::string floatSamples(const std::vector<float>& values) {
    std::string out(values.size() * 4, '\0');
    for (std::size_t i = 0; i < values.size(); ++i) std::memcpy(&out[i * 4], &values[i], 4);
    return out;
}

inline void writeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a folder, sorted.
inline std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The little-endian integer at `offset`, `bytes` wide, sign-extended.
inline std::int32_t intAt(const std::string& bytes, std::size_t offset, unsigned width) {
    std::uint32_t raw = 0;
    for (unsigned b = 0; b < width; ++b) raw |= std::uint32_t(std::uint8_t(bytes[offset + b])) << (8 * b);
    // Moves the sample's sign bit to bit 31 and back down: two bytes holding 0x8000 become
    // 0x80000000, then -32768. Widths 1 to 4 work; 0 would shift by 32, which is undefined.
    const unsigned shift = 32 - 8 * width;
    return std::int32_t(raw << shift) >> shift;
}

}  // namespace tessarine::testing_support
