#pragma once

#include "files/StreamedFloatReader.h"

namespace tessarine {

// Ogg Vorbis read through libvorbisfile, which sox and JUCE use too; unlike
// JUCE's reader it does not trust the last granule for the length: reads end
// where vorbisfile delivers no more, and the reader then lowers its
// lengthInSamples to that real end. A chained stream whose channel count or
// rate changes ends there. Read only.
class VorbisAudioFormat final : public ReadOnlyAudioFormat {
public:
    VorbisAudioFormat();
    juce::AudioFormatReader* createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails) override;
};

} // namespace tessarine
