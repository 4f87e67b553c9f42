/*
 * Reads a local WAV file and reduces it to a description with duration and a fixed number of
 * waveform peaks, ready to be sent as JSON. inspect_my_sample opens the file, and readHeader walks
 * the chunks and leaves the stream at the first audio byte, which the decoding loop relies on.
 * Samples become one average magnitude per frame, and the frames are then reduced to peaks.
 * to_wire turns the result into JSON and passes each peak through shortest_float_value.
 */
#include "MySamples.h"

#include "StoreFiles.h"
#include "UnicodeText.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace tessarine::storage {

namespace fs = std::filesystem;

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The top byte is widened to unsigned before the shift, since a set high bit would otherwise land
// in the sign bit of an int. The bytes 44 AC 00 00 give 44100.
std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((std::uint32_t) p[3] << 24); }
std::uint16_t le16(const std::uint8_t* p) { return (std::uint16_t) (p[0] | (p[1] << 8)); }

struct WavFormat {
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    std::uint64_t dataBytes = 0;
};

// kExtensible only says that the real tag is in the sub-format field, so readHeader replaces it
// with that tag.
constexpr std::uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;

// Reads the header up to the start of the data chunk.
Result<WavFormat> readHeader(std::FILE* f)
{
    std::uint8_t riff[12];
    if (std::fread(riff, 1, 12, f) != 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return fail("not a RIFF WAVE file");
    WavFormat format;
    bool haveFormat = false;
    // Each pass consumes a chunk header or returns, so the loop ends at the latest at end of file.
    // Seeking past the end succeeds, so a cut-off chunk usually shows up as a failed header read
    // on the next pass.
    while (true) {
        std::uint8_t header[8];
        if (std::fread(header, 1, 8, f) != 8)
            return fail(haveFormat ? "no data chunk" : "no format chunk");
        const std::uint32_t size = le32(header + 4);
        if (std::memcmp(header, "fmt ", 4) == 0) {
            // The fields read below end at byte 16, and 1024 is the size of the buffer.
            if (size < 16 || size > 1024)
                return fail("invalid format chunk");
            std::array<std::uint8_t, 1024> body{};
            if (std::fread(body.data(), 1, size, f) != size)
                return fail("truncated format chunk");
            format.formatTag = le16(&body[0]);
            format.channels = le16(&body[2]);
            format.sampleRate = le32(&body[4]);
            format.bitsPerSample = le16(&body[14]);
            if (format.formatTag == kExtensible) {
                // 40 bytes cover the whole sub-format GUID, which starts at offset 24.
                if (size < 40)
                    return fail("invalid extensible format chunk");
                format.formatTag = le16(&body[24]); // first two bytes of the sub-format GUID
            }
            if (format.formatTag != kPcm && format.formatTag != kFloat)
                return fail("unsupported WAV format " + std::to_string(format.formatTag));
            haveFormat = true;
            // RIFF chunks are padded to an even length, and the size field leaves out the pad
            // byte. Without this skip the next header would be read one byte early.
            if ((size & 1) && std::fseek(f, 1, SEEK_CUR) != 0)
                return fail("truncated format chunk");
        } else if (std::memcmp(header, "data", 4) == 0) {
            if (!haveFormat)
                return fail("data chunk before the format chunk");
            // The size is what the header claims; the decoding loop finds out whether the bytes
            // are there.
            format.dataBytes = size;
            return format;
        } else if (std::fseek(f, (long) size + (size & 1), SEEK_CUR) != 0) {
            return fail("truncated chunk");
        }
    }
}

} // namespace

// A float widened directly to double shows its rounding error: 0.1f would print as
// 0.10000000149011612. Going through the shortest text that identifies the float gives the double
// 0.1 instead. JSON has no NaN or infinity, so those become 0.
double shortest_float_value(float value)
{
    if (!std::isfinite(value))
        return 0.0;
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    *end = '\0';
    return std::strtod(text, nullptr);
}

Result<MySampleInfo> inspect_my_sample(std::string_view inputPath, std::string_view folder, std::string_view region)
{
    // The C calls that open files stop at the first NUL, so such a path would open a different
    // file from the one named.
    if (inputPath.find('\0') != std::string_view::npos)
        return fail("Could not open local WAV: the path contains a NUL byte");
    const fs::path path{std::string(inputPath)};
    auto opened = open_regular_file(path);
    if (!opened)
        return fail("Could not open local WAV: " + opened.error());
    // After a successful fdopen the stream owns the descriptor and fclose closes both. On failure
    // it must be closed by hand, with errno saved first because close may change it.
    File file(::fdopen(*opened, "rb"));
    if (!file) {
        const int error = errno;
        ::close(*opened);
        return fail("Could not open local WAV: " + os_error_text(error));
    }
    auto format = readHeader(file.get());
    if (!format)
        return fail("Could not open local WAV: " + format.error());

    const unsigned bits = format->bitsPerSample;
    const bool isFloat = format->formatTag == kFloat;
    if (isFloat && bits != 32)
        return fail("Could not read local WAV: float samples of " + std::to_string(bits) + " bits are not supported");
    if (!isFloat && (bits < 1 || bits > 32))
        return fail("Could not read local WAV: integer samples of " + std::to_string(bits) + " bits are not supported");
    // Bits are rounded up to whole bytes: 12 bits take 2 and 24 take 3.
    const unsigned width = (bits + 7) / 8;
    // A header with zero channels is read as mono; otherwise inGroup would never match and no
    // frame would be completed in the loop.
    const unsigned channels = format->channels == 0 ? 1 : format->channels;
    // Half the integer range, so 16-bit samples are divided by 32768 and -32768 becomes -1.0.
    const float scale = bits <= 1 ? 1.0f : std::ldexp(1.0f, (int) bits - 1);
    if (format->dataBytes % width != 0)
        return fail("Could not read local WAV: the data chunk ends inside a sample");

    std::vector<float> frames;
    float groupSum = 0.0f;
    unsigned inGroup = 0;
    std::uint64_t remaining = format->dataBytes;
    std::vector<std::uint8_t> block(1 << 16);
    // Whole samples only, so none is split between two reads: with 3-byte samples the block
    // shrinks from 65536 to 65535. A frame may still be split, which is why groupSum and inGroup
    // live outside the loop.
    block.resize(block.size() - block.size() % width);
    while (remaining > 0) {
        const std::size_t want = (std::size_t) std::min<std::uint64_t>(remaining, block.size());
        if (std::fread(block.data(), 1, want, file.get()) != want)
            return fail("Could not read local WAV: the data chunk is truncated");
        remaining -= want;
        for (std::size_t at = 0; at < want; at += width) {
            const std::uint8_t* p = &block[at];
            float sample;
            if (isFloat) {
                const std::uint32_t raw = le32(p);
                std::memcpy(&sample, &raw, 4);
            } else if (width == 1) {
                // 8-bit WAV samples are unsigned with silence at 128, so 0 maps to -1.0 and 255 to
                // about 0.992.
                sample = (float) ((int) p[0] - 128) / scale;
            } else {
                std::uint32_t raw = 0;
                for (unsigned b = 0; b < width; ++b)
                    raw |= (std::uint32_t) p[b] << (8 * b);
                const unsigned shift = 32 - 8 * width;
                // The sample's sign bit is moved to bit 31 and then shifted back arithmetically.
                // For 16 bits, FFFF becomes FFFF0000 and then -1.
                const std::int32_t value = (std::int32_t) (raw << shift) >> shift; // sign-extend
                sample = (float) value / scale;
            }
            if (!std::isfinite(sample))
                sample = 0.0f; // a broken float sample counts as silence
            // Averages magnitudes, not signed values, so channels in opposite phase don't cancel:
            // +0.5 and -0.5 give 0.5.
            groupSum += std::fabs(sample);
            if (++inGroup == channels) {
                frames.push_back(groupSum / (float) inGroup);
                groupSum = 0.0f;
                inGroup = 0;
            }
        }
    }
    // A last frame that lacks some channels is averaged over those it has and counts as a frame.
    if (inGroup > 0)
        frames.push_back(groupSum / (float) inGroup);
    // Also catches an empty data chunk, and keeps a zero rate out of the duration's division.
    if (frames.empty() || format->sampleRate == 0)
        return fail("Local WAV contains no audio");

    MySampleInfo info;
    info.category = std::string(folder);
    info.region = std::string(region);
    info.url = std::string(inputPath);
    const std::string last = path.filename().native();
    info.name = !last.empty() && is_valid_utf8(last) ? last : "Local sample";
    info.sampleRate = format->sampleRate;
    const std::uint64_t n = frames.size();
    info.frames = n;
    info.durationMs = (double) n * 1000.0 / (double) format->sampleRate;
    info.waveform.resize(kMySampleWaveformPoints, 0.0f);
    for (std::uint64_t j = 0; j < kMySampleWaveformPoints; ++j) {
        const std::uint64_t start = n * j / kMySampleWaveformPoints;
        // Each point covers at least one frame, even when there are fewer frames than points; with
        // half as many, every frame fills two neighbouring points. The outer min keeps the range
        // inside the vector.
        const std::uint64_t end = std::min(std::max(n * (j + 1) / kMySampleWaveformPoints, start + 1), n);
        float peak = 0.0f;
        for (std::uint64_t i = start; i < end; ++i)
            if (std::isfinite(frames[i]) && frames[i] > peak)
                peak = frames[i];
        info.waveform[j] = peak;
    }
    return info;
}

// The ordered JSON type keeps the keys in the order they are inserted here. The input path goes
// out twice, as url and as source_file.
nlohmann::ordered_json to_wire(const MySampleInfo& info)
{
    nlohmann::ordered_json waveform = nlohmann::ordered_json::array();
    for (float v : info.waveform)
        waveform.push_back(shortest_float_value(v));
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["success"] = true;
    j["artist"] = "MY SAMPLES";
    j["category"] = info.category;
    j["region"] = info.region;
    j["name"] = info.name;
    j["url"] = info.url;
    j["sample_rate"] = info.sampleRate;
    j["frames"] = info.frames;
    j["duration_ms"] = info.durationMs;
    j["waveform"] = std::move(waveform);
    j["source_file"] = info.url;
    return j;
}

} // namespace tessarine::storage
