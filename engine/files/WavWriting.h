#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace tessarine {

enum class WavWriteResult { written, cannotOpen, noWriter, writeFailed };

// Replaces `file` with a 24-bit WAV of the buffer, through a 32 KiB stream.
// Every step is checked, the last flush and the header rewrite included;
// on any failure the partial file is removed.
WavWriteResult writeWav24(const juce::File& file, const juce::AudioBuffer<float>& buffer, double sampleRate);

} // namespace tessarine
