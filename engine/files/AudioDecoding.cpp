#include "files/AudioDecoding.h"

#include <algorithm>
#include <cstdint>
#include <vector>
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

constexpr juce::int64 kMostFrames = (juce::int64(1) << 31) - 1;
constexpr int kReadFrames = 65536;
constexpr int kFirstBlockFrames = 16384;
constexpr juce::int64 kLargestBlockBytes = juce::int64(16) << 20;

// Decoded frames, held in blocks of growing size until the real end is
// known, then joined into one buffer of exactly that length. Blocks and
// join together never exceed the budget. The first block takes the reader's
// length when the source's bytes could hold that many frames (one byte a
// frame at least), so a truthful file is read into one block and handed
// over whole; a claim beyond the bytes starts small.
class GrowingAudio {
public:
    GrowingAudio(int channels, size_t budgetBytes, juce::int64 firstBlockFrames)
        : channels_(channels),
          frameBytes_((juce::int64) channels * (juce::int64) sizeof(float)),
          mostFramesHeld_((juce::int64) (budgetBytes / 2) / frameBytes_),
          firstBlockFrames_(juce::jlimit<juce::int64>(kFirstBlockFrames, kMostFrames, firstBlockFrames))
    {
    }

    // Room for at least one more frame; false when the budget allows none.
    bool makeRoom()
    {
        if (!blocks_.empty() && used_ < blocks_.back()->getNumSamples())
            return true;
        const juce::int64 largest = std::max<juce::int64>(kFirstBlockFrames, kLargestBlockBytes / frameBytes_);
        juce::int64 frames = blocks_.empty()
                                 ? firstBlockFrames_
                                 : std::min(largest, 2 * (juce::int64) blocks_.back()->getNumSamples());
        frames = std::min(frames, mostFramesHeld_ - capacity_);
        if (frames < 1)
            return false;
        blocks_.push_back(std::make_unique<juce::AudioBuffer<float>>(channels_, (int) frames));
        capacity_ += frames;
        used_ = 0;
        return true;
    }

    juce::AudioBuffer<float>& block() { return *blocks_.back(); }
    int used() const { return used_; }
    int room() const { return blocks_.back()->getNumSamples() - used_; }
    juce::int64 frames() const { return frames_; }

    void advance(int frames)
    {
        used_ += frames;
        frames_ += frames;
    }

    std::unique_ptr<juce::AudioBuffer<float>> join()
    {
        if (blocks_.size() == 1 && blocks_[0]->getNumSamples() == frames_)
            return std::move(blocks_[0]);
        auto out = std::make_unique<juce::AudioBuffer<float>>(channels_, (int) frames_);
        int at = 0;
        for (auto& block : blocks_) {
            const int n = (int) std::min<juce::int64>(block->getNumSamples(), frames_ - at);
            for (int ch = 0; ch < channels_; ++ch)
                out->copyFrom(ch, at, *block, ch, 0, n);
            at += n;
            block.reset();
        }
        return out;
    }

private:
    const int channels_;
    const juce::int64 frameBytes_;
    const juce::int64 mostFramesHeld_;
    const juce::int64 firstBlockFrames_;
    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> blocks_;
    juce::int64 capacity_ = 0;
    juce::int64 frames_ = 0;
    int used_ = 0;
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

size_t decodeBudgetBytes()
{
    static const size_t budget = [] {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageBytes = ::sysconf(_SC_PAGESIZE);
        const uint64_t physical = pages > 0 && pageBytes > 0 ? (uint64_t) pages * (uint64_t) pageBytes : uint64_t(1) << 32;
        return (size_t) std::min<uint64_t>(physical / kDecodeMemoryShare, SIZE_MAX);
    }();
    return budget;
}

DecodedAudio decodeAudio(juce::AudioFormatReader& reader, juce::int64 skip, size_t budgetBytes)
{
    DecodedAudio result;
    const int channels = (int) reader.numChannels;
    if (channels < 1) {
        result.fault = DecodeFault::noAudio;
        return result;
    }
    const auto fail = [&](DecodeFault fault) {
        result.fault = fault;
        return std::move(result);
    };
    try {
        const juce::int64 sourceBytes = reader.input != nullptr ? reader.input->getTotalLength() : -1;
        GrowingAudio audio(channels, budgetBytes, std::min(reader.lengthInSamples - std::max<juce::int64>(0, skip), sourceBytes));
        juce::AudioBuffer<float> head; // frames before `skip`, read and dropped
        juce::AudioBuffer<float> lastOfHead(channels, 1);
        bool headRead = false;
        // Read in order, each frame once: seeking is what a lying header
        // breaks first, and the real end is found by reading up to it.
        for (juce::int64 position = 0; position < reader.lengthInSamples;) {
            const juce::int64 left = reader.lengthInSamples - position;
            juce::AudioBuffer<float>* target = &head;
            int offset = 0;
            int n = 0;
            if (position < skip) {
                n = (int) std::min<juce::int64>({kReadFrames, left, skip - position});
                if (head.getNumSamples() == 0)
                    head.setSize(channels, kReadFrames);
            } else {
                if (!audio.makeRoom()) {
                    // Full: the audio fits only if the decoder has no frame left.
                    juce::AudioBuffer<float> probe(channels, 1);
                    if (!reader.read(&probe, 0, 1, position, true, true))
                        return fail(DecodeFault::readFailed);
                    if (position < reader.lengthInSamples)
                        return fail(DecodeFault::overBudget);
                    break;
                }
                target = &audio.block();
                offset = audio.used();
                n = (int) std::min<juce::int64>({kReadFrames, left, (juce::int64) audio.room()});
            }
            if (!reader.read(target, offset, n, position, true, true))
                return fail(DecodeFault::readFailed);
            const int got = (int) juce::jlimit<juce::int64>(0, n, reader.lengthInSamples - position);
            if (target == &head) {
                if (got > 0) {
                    for (int ch = 0; ch < channels; ++ch)
                        lastOfHead.setSample(ch, 0, head.getSample(ch, got - 1));
                    headRead = true;
                }
            } else {
                audio.advance(got);
                if (audio.frames() > kMostFrames)
                    return fail(DecodeFault::tooLong);
            }
            position += got;
            if (got < n)
                break; // the decoder delivered no more
        }
        if (audio.frames() > 0)
            result.buffer = audio.join();
        else if (headRead)
            result.buffer = std::make_unique<juce::AudioBuffer<float>>(lastOfHead);
        else
            return fail(DecodeFault::noAudio);
    } catch (const std::bad_alloc&) {
        return fail(DecodeFault::readFailed);
    }
    return result;
}

} // namespace tessarine
