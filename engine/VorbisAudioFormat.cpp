/*
 * Adapts libvorbisfile to JUCE's reader interface. createReaderFor() wraps the stream in a
 * VorbisReader, whose open() registers byte callbacks counted from where the stream stood on
 * arrival and then checks the format. readSamples() seeks only when a request does not continue
 * the last one, then copies the decoder's separate channel arrays until the request is filled or
 * the audio ends. position_ carries the next frame from call to call, and open() must have
 * succeeded before any read.
 */
#include "VorbisAudioFormat.h"
#include "AudioFormats.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>

namespace tessarine {

namespace {

const char* const kFormatName = "Ogg-Vorbis file";

class VorbisReader final : public juce::AudioFormatReader {
public:
    explicit VorbisReader(juce::InputStream* source)
        : juce::AudioFormatReader(source, kFormatName), start_(source->getPosition())
    {
    }

    ~VorbisReader() override
    {
        // Only an opened file_ is cleared; a failed open has already released its own state.
        if (open_)
            ov_clear(&file_);
    }

    bool open()
    {
        // The close callback is null because the JUCE base class owns the stream and deletes it;
        // ov_clear must not close it too.
        const ov_callbacks callbacks{&VorbisReader::readBytes, &VorbisReader::seekBytes, nullptr, &VorbisReader::tellBytes};
        // On failure vorbisfile releases what it built itself.
        if (ov_open_callbacks(this, &file_, nullptr, 0, callbacks) != 0)
            return false;
        open_ = true;
        const vorbis_info* info = ov_info(&file_, -1);
        // open_ is already true, so a stream refused here is still cleared by the destructor.
        if (info == nullptr || info->channels < 1 || info->channels > (int) kMaxFileChannels || info->rate < 1)
            return false;
        sampleRate = (double) info->rate;
        numChannels = (unsigned int) info->channels;
        bitsPerSample = 32;
        usesFloatingPointData = true;
        // The last granule's claim only: reads find the real end.
        lengthInSamples = std::max<ogg_int64_t>(0, ov_pcm_total(&file_, -1));
        return true;
    }

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                     int numSamples) override
    {
        clearSamplesBeyondAvailableLength(destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples,
                                          lengthInSamples);
        if (numSamples <= 0)
            return true;
        // The -1 left by a failed seek matches no valid start, so the next read seeks again
        // instead of trusting an unknown decoder position.
        if (startSampleInFile != position_) {
            if (ov_pcm_seek(&file_, (ogg_int64_t) startSampleInFile) != 0) {
                position_ = -1;
                return false;
            }
            position_ = startSampleInFile;
        }
        const int channels = (int) numChannels;
        while (numSamples > 0) {
            float** pcm = nullptr;
            int link = 0;
            // May return fewer frames than asked before the end, so a short block just goes round
            // again. The pcm arrays belong to the decoder and are copied before the next call.
            const long got = ov_read_float(&file_, &pcm, std::min(numSamples, 4096), &link);
            if (got == OV_HOLE)
                continue; // a gap in the pages: the audio goes on after it
            // Zero (the end) and negative codes (errors) both leave info null and so end the loop.
            const vorbis_info* info = got > 0 ? ov_info(&file_, link) : nullptr;
            if (info == nullptr || info->channels != channels || (double) info->rate != sampleRate)
                break; // the end, a broken stream, or a chained stream that changes shape
            const int frames = (int) std::min<long>(got, numSamples);
            for (int ch = 0; ch < numDestChannels; ++ch)
                if (destChannels[ch] != nullptr)
                    std::copy(pcm[std::min(ch, channels - 1)], pcm[std::min(ch, channels - 1)] + frames,
                              reinterpret_cast<float*>(destChannels[ch]) + startOffsetInDestBuffer);
            startOffsetInDestBuffer += frames;
            numSamples -= frames;
            position_ += frames;
        }
        if (numSamples > 0) {
            // The decoder delivered no more: the audio really ends here.
            lengthInSamples = position_;
            // Example: 1000 frames asked at 4000 of a claimed 5000, and the decoder stops after
            // 600. The length becomes 4600 and the last 400 frames are zeroed.
            for (int ch = 0; ch < numDestChannels; ++ch)
                if (destChannels[ch] != nullptr)
                    juce::zeromem(destChannels[ch] + startOffsetInDestBuffer, sizeof(int) * (size_t) numSamples);
        }
        return true;
    }

private:
    static VorbisReader& self(void* data) { return *static_cast<VorbisReader*>(data); }

    static size_t readBytes(void* destination, size_t size, size_t count, void* data)
    {
        const size_t bytes = std::min<size_t>(size * count, 1 << 30);
        const int got = self(data).input->read(destination, (int) bytes);
        // Like fread, the result counts whole items, not bytes: 10 bytes with size 4 give 2. The
        // size test comes first, before the division.
        return size == 0 || got <= 0 ? 0 : (size_t) got / size;
    }

    static int seekBytes(void* data, ogg_int64_t offset, int whence)
    {
        auto& reader = self(data);
        juce::int64 base = 0;
        if (whence == SEEK_CUR)
            base = reader.input->getPosition() - reader.start_;
        else if (whence == SEEK_END)
            base = reader.input->getTotalLength() - reader.start_;
        else if (whence != SEEK_SET)
            return -1;
        const juce::int64 target = base + (juce::int64) offset;
        // An unknown total length makes the SEEK_END base negative, so the seek is refused and
        // vorbisfile treats the stream as unseekable.
        if (base < 0 || target < 0 || !reader.input->setPosition(reader.start_ + target))
            return -1;
        return 0;
    }

    static long tellBytes(void* data)
    {
        auto& reader = self(data);
        return (long) (reader.input->getPosition() - reader.start_);
    }

    const juce::int64 start_;
    OggVorbis_File file_{};
    bool open_ = false;
    juce::int64 position_ = 0;
};

} // namespace

VorbisAudioFormat::VorbisAudioFormat() : juce::AudioFormat(kFormatName, ".ogg") {}

juce::AudioFormatReader* VorbisAudioFormat::createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails)
{
    if (source == nullptr)
        return nullptr;
    // Built on the heap before open(), since the callbacks keep the reader's address for as long
    // as the file is open.
    auto reader = std::make_unique<VorbisReader>(source);
    if (reader->open())
        return reader.release();
    // Clearing `input` keeps the base destructor from deleting a stream the caller still owns.
    if (!deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}

} // namespace tessarine
