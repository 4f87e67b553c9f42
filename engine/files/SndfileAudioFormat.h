#pragma once

#include "files/StreamedFloatReader.h"

namespace tessarine {

// The platform's audio file reader: libsndfile, a reader fuzzed upstream, for
// what JUCE's readers miss (64-bit float WAV, AIFF-C of any name, CAF, AU,
// Wave64, RF64, compressed WAV and AIFF-C) and for FLAC, whose STREAMINFO
// length it does not trust: its reads end where the decoder stops delivering
// frames, and the reader then lowers its lengthInSamples to that real end.
// MPEG audio is left to libmpg123, Ogg to libvorbisfile. Read only.
class SndfileAudioFormat final : public ReadOnlyAudioFormat {
public:
    SndfileAudioFormat();
    juce::AudioFormatReader* createReaderFor(juce::InputStream* source, bool deleteStreamIfOpeningFails) override;
};

} // namespace tessarine
