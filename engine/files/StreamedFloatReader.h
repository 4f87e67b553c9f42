#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstring>
#include <memory>

namespace tessarine {

// A format of ours that only reads.
class ReadOnlyAudioFormat : public juce::AudioFormat {
public:
    using juce::AudioFormat::AudioFormat;

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&,
                                             int) override
    {
        return nullptr;
    }

protected:
    // Whether the stream's bytes from its position on begin with `magic`; the position is kept.
    static bool startsWith(juce::InputStream& in, const char (&magic)[5])
    {
        const juce::int64 start = in.getPosition();
        char head[4] = {};
        const bool same = in.read(head, 4) == 4 && std::memcmp(head, magic, 4) == 0;
        in.setPosition(start);
        return same;
    }

    static juce::AudioFormatReader* refuse(juce::InputStream* source, bool deleteStreamIfOpeningFails)
    {
        if (deleteStreamIfOpeningFails)
            delete source;
        return nullptr;
    }

    // The reader when its open() succeeds; else null, the source deleted when asked.
    template <typename Reader>
    static juce::AudioFormatReader* opened(juce::InputStream* source, bool deleteStreamIfOpeningFails)
    {
        if (source == nullptr)
            return nullptr;
        auto reader = std::make_unique<Reader>(source);
        if (reader->open())
            return reader.release();
        if (!deleteStreamIfOpeningFails)
            reader->input = nullptr;
        return nullptr;
    }
};

// The shared part of our readers over decoders that deliver float frames in
// order (libmpg123, libvorbisfile, libsndfile): reads from the decoder's
// position, a seek only when asked for another frame, and the real end
// where the decoder delivers no more, which lowers lengthInSamples to it (a
// length taken from a header is only a claim). Past the end, silence.
class StreamedFloatReader : public juce::AudioFormatReader {
public:
    StreamedFloatReader(juce::InputStream* source, const juce::String& formatName);

    bool readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer, juce::int64 startSampleInFile,
                     int numSamples) final;

protected:
    // Frames of numChannels channels, planar or interleaved, valid until the next call.
    struct Block {
        const float* const* planar = nullptr;
        const float* interleaved = nullptr;
        int frames = 0;
    };

    // Up to `wanted` frames; none at the real end or when the stream cannot go on.
    virtual Block decodeBlock(int wanted) = 0;
    virtual bool seekToFrame(juce::int64 frame) = 0;

    // The source as a decoder's byte callbacks see it, from where the reader began.
    juce::int64 streamLength() const;
    juce::int64 streamPosition() const;
    // The new position, or -1 when the stream cannot get there.
    juce::int64 seekStream(juce::int64 offset, int whence);
    int readStream(void* destination, size_t bytes);

private:
    const juce::int64 start_;
    juce::int64 position_ = 0;
};

} // namespace tessarine
