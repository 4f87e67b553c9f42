// A small RIFF WAVE reader and integer-PCM writer for the offline file
// commands (no engine involved).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessarine::renders {

enum class WavSampleFormat { Integer, Float };

struct WavLayout {
    WavSampleFormat format = WavSampleFormat::Integer;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
};

// A parsed WAV whose samples still sit in the caller's bytes.
struct WavView {
    WavLayout layout;
    std::span<const std::uint8_t> data;  // the data chunk as stored (may be cut short)
    std::uint64_t declaredDataBytes = 0;
};

// Parses the header from memory; unknown chunks (JUNK, LIST, ...) are skipped
// and WAVE_FORMAT_EXTENSIBLE is read through its sub-format. Nothing on
// success, else the reason.
std::optional<std::string> parseWav(std::span<const std::uint8_t> bytes, WavView& out);

// Every sample as a float, interleaved: integers over 2^(bits-1) (8-bit is
// unsigned and centred first), 32-bit floats as stored. Nothing on success,
// else the reason (truncated data, unsupported width).
std::optional<std::string> readWavSamples(const WavView& wav, std::vector<float>& out);

// Writes integer PCM of 16 or 24 bits through an 8,192-byte buffer into a
// temporary file beside the target; the header takes the extensible form for
// more than two channels or more than 16 bits. finish() fills in the chunk
// sizes, flushes and renames the file over the target; a writer dropped
// before that removes its temporary file and leaves the target untouched.
class PcmWavWriter {
public:
    ~PcmWavWriter();
    std::optional<std::string> open(const std::filesystem::path& path, const WavLayout& layout);
    std::optional<std::string> write(std::int32_t value);
    std::optional<std::string> finish();

private:
    std::optional<std::string> put(const std::uint8_t* bytes, std::size_t count);
    std::optional<std::string> flush();
    std::FILE* file_ = nullptr;
    std::filesystem::path target_;
    std::filesystem::path temp_;
    WavLayout layout_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t dataBytes_ = 0;
    std::uint32_t headerBytes_ = 0;
};

}  // namespace tessarine::renders
