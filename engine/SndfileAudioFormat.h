#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace tessarine {

// The platform's audio file reader: libsndfile, a reader fuzzed upstream, for
// what JUCE's readers miss (64-bit float WAV, AIFF-C of any name, CAF, AU,
// Wave64, RF64, compressed WAV and AIFF-C) and for FLAC, whose STREAMINFO
// length it does not trust: its reads end where the decoder stops delivering
// frames, and the reader then lowers its lengthInSamples to that real end.
// MPEG audio is left to libmpg123, Ogg to libvorbisfile. Read only.
class SndfileAudioFormat final : public juce::AudioFormat {
public:
    SndfileAudioFormat();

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
