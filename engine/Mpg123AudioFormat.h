#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace tessarine {

// MPEG audio (MP3, MP2) read through libmpg123, a decoder maintained and
// fuzzed for files from anywhere; JUCE's own MP3 decoder is not built in.
// The length is counted by a scan of every frame, gapless where the file
// carries the encoder's delay and padding. Read only.
class Mpg123AudioFormat final : public juce::AudioFormat {
public:
    Mpg123AudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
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
