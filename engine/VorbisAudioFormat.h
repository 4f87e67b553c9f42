#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace tessarine {

// Ogg Vorbis read through libvorbisfile, which sox and JUCE use too; unlike
// JUCE's reader it does not trust the last granule for the length: reads end
// where vorbisfile delivers no more, and the reader then lowers its
// lengthInSamples to that real end. A chained stream whose channel count or
// rate changes ends there. Read only.
class VorbisAudioFormat final : public juce::AudioFormat {
public:
    VorbisAudioFormat();

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }
    bool isCompressed() override { return true; }

    juce::AudioFormatReader* createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails) override;
    juce::AudioFormatWriter* createWriterFor(juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&,
                                             int) override
    {
        return nullptr;
    }
};

} // namespace tessarine
