#include "AudioDecoding.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine {

namespace {

// One open regular file, shared by the streams of each format's attempt.
struct SharedFile {
    explicit SharedFile(int descriptor) : fd(descriptor) {}
    ~SharedFile() { ::close(fd); }
    SharedFile(const SharedFile&) = delete;
    SharedFile& operator=(const SharedFile&) = delete;
    int fd;
};

// Positioned reads, so the check that the file is regular and the reads are
// on the same open file.
class RegularFileStream final : public juce::InputStream {
public:
    RegularFileStream(std::shared_ptr<SharedFile> file, juce::int64 length) : file_(std::move(file)), length_(length) {}

    juce::int64 getTotalLength() override { return length_; }
    bool isExhausted() override { return position_ >= length_; }
    juce::int64 getPosition() override { return position_; }
    bool setPosition(juce::int64 position) override
    {
        position_ = juce::jlimit<juce::int64>(0, length_, position);
        return true;
    }
    int read(void* destination, int bytes) override
    {
        int filled = 0;
        while (filled < bytes) {
            const ssize_t got = ::pread(file_->fd, static_cast<char*>(destination) + filled, (size_t) (bytes - filled),
                                        (off_t) position_);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += (int) got;
            position_ += got;
        }
        return filled;
    }

private:
    std::shared_ptr<SharedFile> file_;
    juce::int64 length_;
    juce::int64 position_ = 0;
};

// The most frames a source's bytes can carry, so that no header makes a
// decode do more work than its bytes justify. Uncompressed frames have a
// fixed size; no compressed format here packs more than 8192 frames into a
// byte (a FLAC frame of one constant value takes about 8 bytes for 65535).
juce::int64 framesTheBytesCarry(const juce::AudioFormatReader& reader)
{
    constexpr juce::int64 kUnbounded = juce::int64(1) << 62;
    constexpr juce::int64 kCompressedFramesPerByte = 8192;
    const juce::int64 bytes = reader.input != nullptr ? reader.input->getTotalLength() : -1;
    if (bytes < 0)
        return kUnbounded;
    const juce::String format = reader.getFormatName();
    if (format == "WAV file" || format == "AIFF file") {
        const juce::int64 frameBytes = (juce::int64) reader.numChannels * ((reader.bitsPerSample + 7) / 8);
        return bytes / std::max<juce::int64>(1, frameBytes);
    }
    return bytes < kUnbounded / kCompressedFramesPerByte ? bytes * kCompressedFramesPerByte : kUnbounded;
}

} // namespace

std::unique_ptr<juce::AudioFormatReader> makeMemoryReader(juce::AudioFormatManager& formats, const uint8_t* data, size_t length)
{
    auto stream = std::make_unique<juce::MemoryInputStream>(data, length, false);
    return std::unique_ptr<juce::AudioFormatReader>(formats.createReaderFor(std::move(stream)));
}

std::unique_ptr<juce::AudioFormatReader> makeFileReader(juce::AudioFormatManager& formats, const juce::File& file)
{
    // Non-blocking, so a FIFO or device named like audio is refused instead of waited on.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return nullptr;
    auto shared = std::make_shared<SharedFile>(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        return nullptr;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i) {
        juce::AudioFormat* format = formats.getKnownFormat(i);
        if (!format->canHandleFile(file))
            continue;
        // The format deletes the stream when it cannot read it.
        if (auto* reader = format->createReaderFor(new RegularFileStream(shared, (juce::int64) info.st_size), true))
            return std::unique_ptr<juce::AudioFormatReader>(reader);
    }
    return nullptr;
}

std::unique_ptr<juce::AudioBuffer<float>> readFrames(juce::AudioFormatReader& reader, juce::int64 start, int count)
{
    const int channels = (int) reader.numChannels;
    if (channels < 1 || count < 1)
        return nullptr;
    // Every declared frame is read: a compressed decoder takes in its last
    // bytes long before it has delivered its last frames, so how far the
    // stream was read says nothing about the end.
    const juce::int64 wanted = std::max<juce::int64>(1, std::min<juce::int64>(count, framesTheBytesCarry(reader) - start));
    auto buffer = std::make_unique<juce::AudioBuffer<float>>(channels, (int) wanted);
    constexpr int kChunk = 65536;
    for (juce::int64 filled = 0; filled < wanted;) {
        const int n = (int) std::min<juce::int64>(kChunk, wanted - filled);
        if (!reader.read(buffer.get(), (int) filled, n, start + filled, true, true))
            return nullptr;
        filled += n;
    }
    return buffer;
}

} // namespace tessarine
