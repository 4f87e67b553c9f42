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
    // The length comes from the header. An uncompressed source never holds
    // more frames than its bytes; a compressed one is read in chunks that end
    // one chunk (more than any decoder keeps buffered) after its bytes ran out.
    constexpr int kChunk = 65536;
    const juce::int64 bytes = reader.input != nullptr ? reader.input->getTotalLength() : -1;
    juce::int64 wanted = count;
    juce::int64 capacity = count;
    if (bytes >= 0) {
        const juce::String format = reader.getFormatName();
        if (!reader.usesFloatingPointData && (format == "WAV file" || format == "AIFF file") && reader.bitsPerSample > 0)
            wanted = std::min<juce::int64>(wanted, bytes / std::max<juce::int64>(1, (juce::int64) channels * ((reader.bitsPerSample + 7) / 8)));
        else if (reader.usesFloatingPointData && (format == "WAV file" || format == "AIFF file"))
            wanted = std::min<juce::int64>(wanted, bytes / ((juce::int64) channels * 4));
        capacity = std::min<juce::int64>(wanted, std::max<juce::int64>(kChunk, bytes * 16));
    }
    if (wanted < 1)
        wanted = 1;
    capacity = std::max<juce::int64>(1, std::min(capacity, wanted));

    auto buffer = std::make_unique<juce::AudioBuffer<float>>(channels, (int) capacity);
    juce::int64 filled = 0;
    bool ranOut = false;
    while (filled < wanted) {
        const int n = (int) std::min<juce::int64>(kChunk, wanted - filled);
        if (filled + n > buffer->getNumSamples())
            buffer->setSize(channels, (int) std::min<juce::int64>(wanted, std::max<juce::int64>(filled + n, (juce::int64) buffer->getNumSamples() * 2)),
                            true, true);
        if (!reader.read(buffer.get(), (int) filled, n, start + filled, true, true))
            return nullptr;
        filled += n;
        if (ranOut)
            break;
        ranOut = reader.input != nullptr && reader.input->isExhausted();
    }
    buffer->setSize(channels, (int) filled, true, false, true);
    return buffer;
}

} // namespace tessarine
