#include "files/VorbisAudioFormat.h"
#include "files/AudioFormats.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>

namespace tessarine {

namespace {

const char* const kFormatName = "Ogg-Vorbis file";

class VorbisReader final : public StreamedFloatReader {
public:
    explicit VorbisReader(juce::InputStream* source) : StreamedFloatReader(source, kFormatName) {}

    ~VorbisReader() override
    {
        if (open_)
            ov_clear(&file_);
    }

    bool open()
    {
        const ov_callbacks callbacks{&VorbisReader::readBytes, &VorbisReader::seekBytes, nullptr, &VorbisReader::tellBytes};
        // On failure vorbisfile releases what it built itself.
        if (ov_open_callbacks(this, &file_, nullptr, 0, callbacks) != 0)
            return false;
        open_ = true;
        const vorbis_info* info = ov_info(&file_, -1);
        if (info == nullptr || info->channels < 1 || info->channels > (int) kMaxFileChannels || info->rate < 1)
            return false;
        sampleRate = (double) info->rate;
        numChannels = (unsigned int) info->channels;
        // The last granule's claim only.
        lengthInSamples = std::max<ogg_int64_t>(0, ov_pcm_total(&file_, -1));
        return true;
    }

private:
    Block decodeBlock(int wanted) override
    {
        for (;;) {
            float** pcm = nullptr;
            int link = 0;
            const long got = ov_read_float(&file_, &pcm, wanted, &link);
            if (got == OV_HOLE)
                continue; // a gap in the pages: the audio goes on after it
            const vorbis_info* info = got > 0 ? ov_info(&file_, link) : nullptr;
            // The end, a broken stream, or a chained stream that changes shape.
            if (info == nullptr || info->channels != (int) numChannels || (double) info->rate != sampleRate)
                return {};
            return {pcm, nullptr, (int) got};
        }
    }

    bool seekToFrame(juce::int64 frame) override { return ov_pcm_seek(&file_, (ogg_int64_t) frame) == 0; }

    static VorbisReader& self(void* data) { return *static_cast<VorbisReader*>(data); }

    static size_t readBytes(void* destination, size_t size, size_t count, void* data)
    {
        const int got = size == 0 ? 0 : self(data).readStream(destination, size * count);
        return got <= 0 ? 0 : (size_t) got / size;
    }

    static int seekBytes(void* data, ogg_int64_t offset, int whence)
    {
        return self(data).seekStream((juce::int64) offset, whence) < 0 ? -1 : 0;
    }

    static long tellBytes(void* data) { return (long) self(data).streamPosition(); }

    OggVorbis_File file_{};
    bool open_ = false;
};

} // namespace

VorbisAudioFormat::VorbisAudioFormat() : ReadOnlyAudioFormat(kFormatName, ".ogg") {}

juce::AudioFormatReader* VorbisAudioFormat::createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    // vorbisfile hunts through the first 64 KiB of any bytes for a page; the
    // format manager offers every stream to every format.
    if (source != nullptr && !startsWith(*source, "OggS"))
        return refuse(source, deleteStreamIfOpeningFails);
    return opened<VorbisReader>(source, deleteStreamIfOpeningFails);
}

} // namespace tessarine
