#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace tessarine {

// More channels than this no sample file carries, and JUCE's channel types
// cannot name them (its WAV reader builds a layout from the count).
constexpr unsigned int kMaxFileChannels = 128;

// The formats every decode of the engine uses: WAV and AIFF with the headers
// JUCE's readers cannot read refused, FLAC, Ogg Vorbis, and MPEG audio through
// libmpg123 in place of JUCE's own MP3 decoder.
void registerAudioFormats(juce::AudioFormatManager& formats);

} // namespace tessarine
