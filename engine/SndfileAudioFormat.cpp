/*
 * Adapts libsndfile to JUCE's reader interface. createReaderFor() turns Ogg streams away, then has
 * SndfileReader::open() give libsndfile callbacks that work on the JUCE stream, counted from where
 * that stream stood on arrival. After that, readSamples() seeks when a request does not follow the
 * last one, decodes interleaved floats block by block and spreads them over the caller's channels.
 * position_ links the calls: it is the frame the decoder would deliver next. open() must have
 * succeeded before the first read.
 */
#include "SndfileAudioFormat.h"
#include "AudioFormats.h"

#include <sndfile.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace tessarine {

namespace {

const char* const kFormatName = "Platform audio file";

// The containers this reader stands in for; libsndfile's rarer ones (PAF,
// NIST, VOC, MAT, ...), its MPEG and its Ogg support stay out.
bool isReadContainer(int format)
{
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
    case SF_FORMAT_RF64:
    case SF_FORMAT_W64:
    case SF_FORMAT_AIFF:
    case SF_FORMAT_CAF:
    case SF_FORMAT_AU:
    case SF_FORMAT_FLAC: return true;
    default: return false;
    }
}

// libsndfile keeps its last open error in a process-wide buffer.
std::mutex& openMutex()
{
    static std::mutex mutex;
    return mutex;
}

class SndfileReader final : public juce::AudioFormatReader {
public:
    explicit SndfileReader(juce::InputStream* source)
        : juce::AudioFormatReader(source, kFormatName), start_(source->getPosition())
    {
    }

    ~SndfileReader() override
    {
        // The handle is closed first: the base class deletes the input stream only after this body
        // has run.
        if (file_ != nullptr)
            sf_close(file_);
    }

    bool open()
    {
        SF_VIRTUAL_IO io{&SndfileReader::lengthOf, &SndfileReader::seekTo, &SndfileReader::readInto,
                         &SndfileReader::writeNothing, &SndfileReader::tell};
        SF_INFO info{};
        {
            const std::lock_guard<std::mutex> lock(openMutex());
            file_ = sf_open_virtual(&io, SFM_READ, &info, this);
        }
        // A file refused here leaves file_ set, and the destructor closes it.
        if (file_ == nullptr || !isReadContainer(info.format) || info.channels < 1
            || info.channels > (int) kMaxFileChannels || info.samplerate < 1)
            return false;
        sampleRate = (double) info.samplerate;
        numChannels = (unsigned int) info.channels;
        // Describes the samples as delivered, not as stored: a 16-bit file also comes out as
        // 32-bit floats.
        bitsPerSample = 32;
        usesFloatingPointData = true;
        // A claim only (libsndfile reads an unknown FLAC length as the
        // largest count): reads find the real end.
        lengthInSamples = std::max<sf_count_t>(0, info.frames);
        return true;
    }

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                     int numSamples) override
    {
        // Takes numSamples by reference and cuts it to what the claimed length leaves: 300 frames
        // asked at 900 of 1000 become 100, the rest being zeroed. A start past the end makes it
        // negative, hence the <= 0 test.
        clearSamplesBeyondAvailableLength(destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples,
                                          lengthInSamples);
        if (numSamples <= 0)
            return true;
        // Consecutive requests skip the seek. After a failed one the decoder's place is unknown,
        // and -1 matches no valid start, so the next read must seek again.
        if (startSampleInFile != position_) {
            if (sf_seek(file_, startSampleInFile, SEEK_SET) != startSampleInFile) {
                position_ = -1;
                return false;
            }
            position_ = startSampleInFile;
        }
        const int channels = (int) numChannels;
        scratch_.resize((size_t) kBlockFrames * (size_t) channels);
        while (numSamples > 0) {
            const int wanted = std::min(numSamples, kBlockFrames);
            const auto frames = (int) sf_readf_float(file_, scratch_.data(), wanted);
            for (int ch = 0; ch < numDestChannels; ++ch) {
                if (destChannels[ch] == nullptr)
                    continue;
                // JUCE passes float data through int pointers when usesFloatingPointData is set;
                // both types are four bytes wide, so the offset counts the same.
                float* out = reinterpret_cast<float*>(destChannels[ch]) + startOffsetInDestBuffer;
                // Destination channels beyond the file's repeat its last one, so a mono file fills
                // both sides of a stereo buffer.
                const float* in = scratch_.data() + std::min(ch, channels - 1);
                for (int i = 0; i < frames; ++i)
                    out[i] = in[(size_t) i * (size_t) channels];
            }
            startOffsetInDestBuffer += frames;
            numSamples -= frames;
            position_ += frames;
            if (frames < wanted) {
                // The decoder delivered no more: the audio really ends here.
                lengthInSamples = position_;
                // Example: the header claims 10000 frames and 2000 are asked at 8000, but the
                // decoder gives 1000. The length drops to 9000 and the remaining 1000 frames are
                // zeroed, so the caller finds no stale data.
                for (int ch = 0; ch < numDestChannels; ++ch)
                    if (destChannels[ch] != nullptr)
                        juce::zeromem(destChannels[ch] + startOffsetInDestBuffer, sizeof(int) * (size_t) numSamples);
                break;
            }
        }
        return true;
    }

private:
    static constexpr int kBlockFrames = 4096;

    static SndfileReader& self(void* data) { return *static_cast<SndfileReader*>(data); }

    static sf_count_t lengthOf(void* data)
    {
        auto& reader = self(data);
        const juce::int64 total = reader.input->getTotalLength();
        // An unknown total stays -1, which makes seekTo() refuse SEEK_END.
        return total < 0 ? -1 : (sf_count_t) std::max<juce::int64>(0, total - reader.start_);
    }

    static sf_count_t seekTo(sf_count_t offset, int whence, void* data)
    {
        auto& reader = self(data);
        juce::int64 base = 0;
        if (whence == SEEK_CUR)
            base = reader.input->getPosition() - reader.start_;
        else if (whence == SEEK_END)
            base = lengthOf(data);
        else if (whence != SEEK_SET)
            return -1;
        // Offsets count from start_, so audio embedded further into a stream reads as if it began
        // at 0. Targets before that point are refused.
        const juce::int64 target = base + (juce::int64) offset;
        if (base < 0 || target < 0 || !reader.input->setPosition(reader.start_ + target))
            return -1;
        return (sf_count_t) (reader.input->getPosition() - reader.start_);
    }

    static sf_count_t readInto(void* destination, sf_count_t bytes, void* data)
    {
        auto& reader = self(data);
        // The stream's read takes an int, so larger requests are capped at 1 << 30 bytes and come
        // back short.
        return (sf_count_t) reader.input->read(destination, (int) std::min<sf_count_t>(bytes, 1 << 30));
    }

    static sf_count_t writeNothing(const void*, sf_count_t, void*) { return 0; }

    static sf_count_t tell(void* data)
    {
        auto& reader = self(data);
        return (sf_count_t) (reader.input->getPosition() - reader.start_);
    }

    const juce::int64 start_;
    SNDFILE* file_ = nullptr;
    juce::int64 position_ = 0;
    std::vector<float> scratch_;
};

} // namespace

SndfileAudioFormat::SndfileAudioFormat()
    : juce::AudioFormat(kFormatName, ".wav .bwf .aif .aiff .aifc .caf .au .snd .w64 .rf64 .flac")
{
}

namespace {

// libsndfile 1.2.0 leaks the Vorbis state of an Ogg stream whose headers it
// refuses (found by fuzzing); Ogg is the Vorbis reader's, so libsndfile
// never opens it.
bool startsAsOgg(juce::InputStream& in)
{
    // The position is put back because SndfileReader takes its start_ from it. A stream shorter
    // than four bytes does not count as Ogg.
    const juce::int64 start = in.getPosition();
    char head[4] = {};
    const bool ogg = in.read(head, 4) == 4 && std::memcmp(head, "OggS", 4) == 0;
    in.setPosition(start);
    return ogg;
}

} // namespace

// On success the returned reader owns the stream. On failure the flag decides whether the stream
// is deleted or stays with the caller.
juce::AudioFormatReader* SndfileAudioFormat::createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;
    if (startsAsOgg(*source)) {
        if (deleteStreamIfOpeningFails)
            delete source;
        return nullptr;
    }
    auto reader = std::make_unique<SndfileReader>(source);
    if (reader->open())
        return reader.release();
    // The reader's base destructor deletes `input`; clearing it leaves the stream to the caller.
    if (!deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}

} // namespace tessarine
