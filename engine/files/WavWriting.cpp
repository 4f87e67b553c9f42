#include "files/WavWriting.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace tessarine {

namespace {

// JUCE's WAV writer rewrites the header and its stream flushes the last
// bytes in their destructors, and both drop any failure there (a short write
// included). This stream keeps the first failure of any step in `failed`,
// which outlives it, and refuses every later write.
class CheckedFileOutput final : public juce::OutputStream {
public:
    static constexpr size_t kBufferSize = 32768;

    CheckedFileOutput(int descriptor, bool& failedFlag) : fd(descriptor), failed(failedFlag) {}
    ~CheckedFileOutput() override { flushBuffer(); }

    void flush() override { flushBuffer(); }

    bool setPosition(juce::int64 newPosition) override
    {
        if (!flushBuffer())
            return false;
        if (::lseek(fd, (off_t) newPosition, SEEK_SET) != (off_t) newPosition) {
            failed = true;
            return false;
        }
        position = newPosition;
        return true;
    }

    juce::int64 getPosition() override { return position; }

    bool write(const void* data, size_t bytes) override
    {
        if (failed)
            return false;
        if (used + bytes > kBufferSize && !flushBuffer())
            return false;
        if (bytes >= kBufferSize) {
            if (!writeAll(data, bytes))
                return false;
        } else {
            std::memcpy(buffer + used, data, bytes);
            used += bytes;
        }
        position += (juce::int64) bytes;
        return true;
    }

private:
    bool flushBuffer()
    {
        const size_t pending = used;
        used = 0;
        return pending == 0 ? !failed : writeAll(buffer, pending);
    }

    bool writeAll(const void* data, size_t bytes)
    {
        const char* next = static_cast<const char*>(data);
        while (bytes > 0 && !failed) {
            const ssize_t n = ::write(fd, next, bytes);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                failed = true;
                break;
            }
            next += n;
            bytes -= (size_t) n;
        }
        return !failed;
    }

    int fd;
    bool& failed;
    char buffer[kBufferSize];
    size_t used = 0;
    juce::int64 position = 0;
};

} // namespace

WavWriteResult writeWav24(const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate)
{
    file.deleteFile();
    // Never append to a file that could not be removed: truncated on open.
    const int fd = ::open(file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return WavWriteResult::cannotOpen;

    bool failed = false;
    auto stream = std::make_unique<CheckedFileOutput>(fd, failed);
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        wav.createWriterFor(stream.get(), sampleRate, (unsigned int) buffer.getNumChannels(), 24, {}, 0));
    if (writer == nullptr) {
        stream.reset();
        ::close(fd);
        file.deleteFile();
        return WavWriteResult::noWriter;
    }
    stream.release(); // the writer owns the stream now
    const bool written = writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples());
    writer.reset(); // the header rewrite and the last flush, checked through `failed`
    if (::close(fd) != 0)
        failed = true;
    if (!written || failed) {
        file.deleteFile(); // a cut file is never left looking whole
        return WavWriteResult::writeFailed;
    }
    return WavWriteResult::written;
}

} // namespace tessarine
