/*
 * Reads WAV files held in memory and writes integer PCM ones to disk. parseWav walks the chunks
 * and leaves a WavView pointing into the caller's bytes, so those bytes must outlive it;
 * readWavSamples or visitWavSamples then checks and decodes the samples. Writing goes open, write
 * for each sample, finish, with the header's sizes left at zero until finish knows them. The
 * target is replaced only by the rename near the end of finish.
 */
#include "WavFiles.h"

#include "ContentIds.h"
#include "StoreFiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace tessarine::renders {

namespace {

constexpr std::uint16_t kFormatPcm = 1;
constexpr std::uint16_t kFormatFloat = 3;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;
constexpr std::size_t kWriteBuffer = 8192;

std::uint32_t le32(const std::uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24); }
std::uint16_t le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

std::string systemError() { return storage::os_error_text(errno); }

}  // namespace

std::optional<std::string> parseWav(std::span<const std::uint8_t> bytes, WavView& out) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return "not a RIFF WAVE file";
    bool haveFormat = false;
    std::size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const std::uint8_t* chunk = bytes.data() + at;
        const std::uint64_t size = le32(chunk + 4);
        const std::size_t body = at + 8;
        const std::size_t available = bytes.size() - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || available < 16) return "the format chunk is too short";
            const std::uint8_t* f = bytes.data() + body;
            std::uint16_t tag = le16(f);
            if (tag == kFormatExtensible) {
                // The sub-format GUID fills bytes 24 to 39 of the body, so 40 must be both
                // declared and present before it is read.
                if (size < 40 || available < 40) return "the extensible format chunk is too short";
                tag = le16(f + 24);  // first field of the sub-format GUID
            }
            if (tag == kFormatPcm)
                out.layout.format = WavSampleFormat::Integer;
            else if (tag == kFormatFloat)
                out.layout.format = WavSampleFormat::Float;
            else
                return "unsupported WAV format tag " + std::to_string(tag);
            out.layout.channels = le16(f + 2);
            out.layout.sampleRate = le32(f + 4);
            out.layout.bitsPerSample = le16(f + 14);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!haveFormat) return "the data chunk comes before the format chunk";
            out.declaredDataBytes = size;
            // A chunk that claims more than the file holds is clipped to what is there.
            // declaredDataBytes keeps the claim, and checkSampleData compares the two to refuse
            // cut-off audio.
            out.data = bytes.subspan(body, size < available ? size : available);
            return std::nullopt;
        }
        // Bodies are padded to an even length, so a size of 5 moves on by 6. The sum is done in 64
        // bits, so a size near 4 GiB cannot wrap round.
        if (size + (size & 1) > available) break;
        at = body + size + (size & 1);
    }
    return haveFormat ? "the file has no data chunk" : "the file has no format chunk";
}

namespace {

std::optional<std::string> checkSampleData(const WavView& wav) {
    const unsigned bits = wav.layout.bitsPerSample;
    // Rounds bits up to whole bytes: 12 bits take 2, 20 take 3. Zero bits give width 0, refused
    // below before it can become a divisor.
    const unsigned width = (bits + 7) / 8;
    if (wav.layout.format == WavSampleFormat::Float && bits != 32)
        return "unsupported float sample width of " + std::to_string(bits) + " bits";
    if (width == 0 || width > 4) return "unsupported sample width of " + std::to_string(bits) + " bits";
    if (wav.data.size() < wav.declaredDataBytes || wav.data.size() % width != 0) return "the sample data is truncated";
    return std::nullopt;
}

float floatAt(const std::uint8_t* p) {
    const std::uint32_t raw = le32(p);
    float value;
    std::memcpy(&value, &raw, sizeof(float));
    return value;
}

std::int64_t integerAt(const std::uint8_t* p, unsigned width) {
    if (width == 1) return std::int64_t(p[0]) - 128;  // 8-bit WAV is unsigned
    std::uint32_t raw = 0;
    for (unsigned b = 0; b < width; ++b) raw |= std::uint32_t(p[b]) << (8 * b);
    // Moving the sample's top bit up to bit 31 and back extends its sign: the 16-bit bytes FE FF
    // give 0xFFFE, then 0xFFFE0000, then -2.
    const unsigned shift = 32 - width * 8;
    return std::int32_t(raw << shift) >> shift;
}

}  // namespace

std::optional<std::string> readWavSamples(const WavView& wav, std::vector<float>& out) {
    if (auto failed = checkSampleData(wav)) return failed;
    const unsigned width = (wav.layout.bitsPerSample + 7) / 8;
    const std::size_t count = wav.data.size() / width;
    out.resize(count);
    const std::uint8_t* p = wav.data.data();
    if (wav.layout.format == WavSampleFormat::Float) {
        for (std::size_t i = 0; i < count; ++i, p += 4) out[i] = floatAt(p);
        return std::nullopt;
    }
    // Narrower widths sit left-justified in their bytes, so the container's
    // width sets the scale.
    const double scale = 1.0 / double(std::uint64_t(1) << (width * 8 - 1));
    // For 16 bits the scale is 1/32768, so 16384 becomes 0.5 and -32768 becomes -1.0, while the
    // top value stays just below 1.0.
    for (std::size_t i = 0; i < count; ++i, p += width) out[i] = float(double(integerAt(p, width)) * scale);
    return std::nullopt;
}

// Decodes samples one at a time without building a copy. Indexes count single samples, not frames:
// in a stereo file first 1 and stride 2 visit the second channel. Float data goes to real, the
// rest to integer, unscaled. A first beyond the end visits nothing and still succeeds.
std::optional<std::string> visitWavSamples(const WavView& wav, std::size_t first, std::size_t stride,
                                           const std::function<void(std::int64_t)>& integer,
                                           const std::function<void(float)>& real) {
    if (auto failed = checkSampleData(wav)) return failed;
    if (stride == 0) return "the sample stride is zero";
    const unsigned width = (wav.layout.bitsPerSample + 7) / 8;
    const std::size_t count = wav.data.size() / width;
    const bool isFloat = wav.layout.format == WavSampleFormat::Float;
    for (std::size_t i = first; i < count; i += stride) {
        const std::uint8_t* p = wav.data.data() + i * width;
        if (isFloat)
            real(floatAt(p));
        else
            integer(integerAt(p, width));
    }
    return std::nullopt;
}

PcmWavWriter::~PcmWavWriter() {
    if (file_) {
        std::fclose(file_);
        ::unlink(temp_.c_str());
    }
}

// layout.format is not looked at; the output is integer PCM whatever it says.
std::optional<std::string> PcmWavWriter::open(const std::filesystem::path& path, const WavLayout& layout) {
    if (layout.bitsPerSample != 16 && layout.bitsPerSample != 24) return "only 16-bit and 24-bit PCM can be written";
    // Written beside the target and renamed over it at the end, so a failure
    // part way (a full disk) leaves the old file whole.
    target_ = path;
    const std::filesystem::path parent = path.parent_path();
    temp_ = (parent.empty() ? std::filesystem::path(".") : parent) / storage::workspace_temp_name();
    const int fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return systemError();
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
        // The reason is taken first, since close and unlink can change errno.
        const std::string failed = systemError();
        ::close(fd);
        ::unlink(temp_.c_str());
        return failed;
    }
    layout_ = layout;
    buffer_.reserve(kWriteBuffer);
    const bool extensible = layout.channels > 2 || layout.bitsPerSample > 16;
    const std::uint32_t block = layout.channels * (layout.bitsPerSample / 8);
    std::vector<std::uint8_t> header;
    header.insert(header.end(), {'R', 'I', 'F', 'F'});
    put32(header, 0);  // filled in by finish()
    header.insert(header.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(header, extensible ? 40 : 16);
    put16(header, extensible ? kFormatExtensible : kFormatPcm);
    put16(header, layout.channels);
    put32(header, layout.sampleRate);
    put32(header, layout.sampleRate * block);
    put16(header, block);
    put16(header, layout.bitsPerSample);
    if (extensible) {
        put16(header, 22);
        put16(header, layout.bitsPerSample);
        // One speaker bit per channel from the lowest up: 2 channels give 3, 6 give 63. From 32
        // channels on the shift would leave the 32-bit range, so the mask is 0.
        put32(header, layout.channels < 32 ? (1u << layout.channels) - 1 : 0);
        // KSDATAFORMAT_SUBTYPE_PCM
        header.insert(header.end(), {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00,
                                     0x38, 0x9B, 0x71});
    }
    header.insert(header.end(), {'d', 'a', 't', 'a'});
    put32(header, 0);
    headerBytes_ = std::uint32_t(header.size());
    return put(header.data(), header.size());
}

// Stores the low 2 or 3 bytes, lowest first, and drops the rest, so the caller must bring value
// into range beforehand.
std::optional<std::string> PcmWavWriter::write(std::int32_t value) {
    const std::uint8_t bytes[3] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16)};
    const std::size_t width = layout_.bitsPerSample / 8;
    // Chunk sizes are 32-bit. Holding the header's length back from the limit keeps the RIFF size,
    // which covers most of the header too, from overflowing in finish.
    if (dataBytes_ + width > 0xFFFFFFFFull - headerBytes_) return "the data exceeds the 4 GiB WAV limit";
    dataBytes_ += width;
    return put(bytes, width);
}

std::optional<std::string> PcmWavWriter::put(const std::uint8_t* bytes, std::size_t count) {
    if (buffer_.size() + count > kWriteBuffer)
        if (auto failed = flush()) return failed;
    buffer_.insert(buffer_.end(), bytes, bytes + count);
    return std::nullopt;
}

std::optional<std::string> PcmWavWriter::flush() {
    if (!buffer_.empty() && std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size())
        return systemError();
    buffer_.clear();
    return std::nullopt;
}

std::optional<std::string> PcmWavWriter::finish() {
    // An odd length comes from an odd number of 24-bit samples. The pad byte evens out the chunk
    // but is not added to dataBytes_.
    if (dataBytes_ & 1) {
        const std::uint8_t pad = 0;
        if (auto failed = put(&pad, 1)) return failed;
    }
    if (auto failed = flush()) return failed;
    std::vector<std::uint8_t> size;
    // The RIFF size leaves out the file's first 8 bytes and counts the pad: one mono 24-bit sample
    // gives 68 - 8 + 3 + 1 = 64, whereas the data size written next stays 3.
    put32(size, std::uint32_t(headerBytes_ - 8 + dataBytes_ + (dataBytes_ & 1)));
    if (std::fseek(file_, 4, SEEK_SET) != 0 || std::fwrite(size.data(), 1, 4, file_) != 4) return systemError();
    size.clear();
    put32(size, std::uint32_t(dataBytes_));
    if (std::fseek(file_, headerBytes_ - 4, SEEK_SET) != 0 || std::fwrite(size.data(), 1, 4, file_) != 4)
        return systemError();
    // The contents must reach the disk before the rename; otherwise a crash could leave the
    // target's name on an incomplete file.
    if (std::fflush(file_) != 0 || ::fsync(::fileno(file_)) != 0) return systemError();
    std::FILE* file = file_;
    // fclose gives up the stream even when it fails, so file_ is cleared first to keep the
    // destructor from closing it again. From here on the failure path below has to remove the
    // temporary file itself.
    file_ = nullptr;
    const bool closed = std::fclose(file) == 0;
    const std::string closeError = closed ? std::string() : systemError();
    if (!closed || ::rename(temp_.c_str(), target_.c_str()) != 0) {
        const std::string failed = closed ? systemError() : closeError;
        ::unlink(temp_.c_str());
        return failed;
    }
    storage::sync_folder(temp_.parent_path());
    return std::nullopt;
}

}  // namespace tessarine::renders
