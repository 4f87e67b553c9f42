#include "files/SndfileAudioFormat.h"
#include "files/AudioFormats.h"

#include <sndfile.h>

#include <algorithm>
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

class SndfileReader final : public StreamedFloatReader {
public:
    explicit SndfileReader(juce::InputStream* source) : StreamedFloatReader(source, kFormatName) {}

    ~SndfileReader() override
    {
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
        if (file_ == nullptr || !isReadContainer(info.format) || info.channels < 1
            || info.channels > (int) kMaxFileChannels || info.samplerate < 1)
            return false;
        sampleRate = (double) info.samplerate;
        numChannels = (unsigned int) info.channels;
        // A claim only (libsndfile reads an unknown FLAC length as the largest count).
        lengthInSamples = std::max<sf_count_t>(0, info.frames);
        return true;
    }

private:
    Block decodeBlock(int wanted) override
    {
        scratch_.resize((size_t) wanted * numChannels);
        return {nullptr, scratch_.data(), (int) sf_readf_float(file_, scratch_.data(), wanted)};
    }

    bool seekToFrame(juce::int64 frame) override { return sf_seek(file_, frame, SEEK_SET) == frame; }

    static SndfileReader& self(void* data) { return *static_cast<SndfileReader*>(data); }
    static sf_count_t lengthOf(void* data) { return self(data).streamLength(); }
    static sf_count_t seekTo(sf_count_t offset, int whence, void* data) { return self(data).seekStream(offset, whence); }
    static sf_count_t readInto(void* destination, sf_count_t bytes, void* data)
    {
        return bytes <= 0 ? 0 : std::max(0, self(data).readStream(destination, (size_t) bytes));
    }
    static sf_count_t writeNothing(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* data) { return self(data).streamPosition(); }

    SNDFILE* file_ = nullptr;
    std::vector<float> scratch_;
};

} // namespace

SndfileAudioFormat::SndfileAudioFormat()
    : ReadOnlyAudioFormat(kFormatName, ".wav .bwf .aif .aiff .aifc .caf .au .snd .w64 .rf64 .flac")
{
}

juce::AudioFormatReader* SndfileAudioFormat::createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    // libsndfile 1.2.0 leaks the Vorbis state of an Ogg stream whose headers
    // it refuses (found by fuzzing): Ogg is the Vorbis reader's alone.
    if (source != nullptr && startsWith(*source, "OggS"))
        return refuse(source, deleteStreamIfOpeningFails);
    return opened<SndfileReader>(source, deleteStreamIfOpeningFails);
}

} // namespace tessarine
