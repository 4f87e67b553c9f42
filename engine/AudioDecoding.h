#pragma once

#include "AudioFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace tessarine {

// The store holds at most 2^31 - 1 frames per sample.
inline bool framesInRange(juce::int64 frames) { return frames >= 1 && frames < (juce::int64(1) << 31); }

// A reader over caller bytes that are read in place, never copied.
std::unique_ptr<juce::AudioFormatReader> makeMemoryReader(juce::AudioFormatManager& formats, const uint8_t* data, size_t length);

// A reader for a regular file, from the formats that claim its extension;
// null for anything else (a FIFO or device fails at once, never blocks).
std::unique_ptr<juce::AudioFormatReader> makeFileReader(juce::AudioFormatManager& formats, const juce::File& file);

// Reads frames [start, start + count) of every channel into a new buffer;
// null when the read fails. `count` is what the header declares: the buffer
// holds every declared frame the source's bytes can carry, so a header that
// claims more than its bytes hold gets a shorter buffer.
std::unique_ptr<juce::AudioBuffer<float>> readFrames(juce::AudioFormatReader& reader, juce::int64 start, int count);

} // namespace tessarine
