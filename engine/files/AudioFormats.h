#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace tessarine {

// More channels than this no sample file carries, and JUCE's channel types
// cannot name them (its WAV reader builds a layout from the count).
constexpr unsigned int kMaxFileChannels = 128;

// The formats every decode of the engine uses, in this order: JUCE's WAV and
// AIFF readers, given only the format chunk and the samples of a file whose
// chunks all fit in it and refused the sample kinds they cannot read; Ogg
// Vorbis through libvorbisfile and MPEG audio through libmpg123 (in place of
// JUCE's readers, which trust header lengths or index out of bounds); then
// the platform's audio file reader (libsndfile) for FLAC and everything else.
// Every reader that knows its length only from a header finds the real end
// by reading (see decodeAudio).
void registerAudioFormats(juce::AudioFormatManager& formats);

} // namespace tessarine
