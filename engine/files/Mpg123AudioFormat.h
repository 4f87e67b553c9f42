#pragma once

#include "files/StreamedFloatReader.h"

namespace tessarine {

// MPEG audio (MP3, MP2) read through libmpg123, a decoder maintained and
// fuzzed for files from anywhere; JUCE's own MP3 decoder is not built in.
// The length is counted by a scan of every frame, gapless where the file
// carries the encoder's delay and padding. Read only.
class Mpg123AudioFormat final : public ReadOnlyAudioFormat {
public:
    Mpg123AudioFormat();

    juce::Array<int> getPossibleSampleRates() override;
    juce::AudioFormatReader* createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails) override;
};

} // namespace tessarine
