#pragma once

#include "files/AudioFormats.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

namespace tessarine {

// One decode may hold at most this share of the machine's physical memory
// (1 / kDecodeMemoryShare), counted at its peak: the blocks as they arrive
// and the buffer they are joined into.
constexpr unsigned int kDecodeMemoryShare = 8;

// The budget of one decode on this machine, in bytes.
size_t decodeBudgetBytes();

enum class DecodeFault {
    none,
    noAudio,    // no channels, or the decoder delivered no frame
    tooLong,    // 2^31 frames or more: the store holds at most 2^31 - 1
    overBudget, // more audio than the decode budget holds
    readFailed,
};

struct DecodedAudio {
    std::unique_ptr<juce::AudioBuffer<float>> buffer; // null unless fault is none
    DecodeFault fault = DecodeFault::none;
};

// A reader over caller bytes that are read in place, never copied.
std::unique_ptr<juce::AudioFormatReader> makeMemoryReader(juce::AudioFormatManager& formats, const uint8_t* data, size_t length);

// A reader for a regular file, from the formats that claim its extension;
// null for anything else (a FIFO or device fails at once, never blocks).
std::unique_ptr<juce::AudioFormatReader> makeFileReader(juce::AudioFormatManager& formats, const juce::File& file);

// Every frame the reader really delivers from frame `skip` on (the last
// frame alone when the audio ends at or before `skip`), in a buffer that
// grows as the frames arrive: a header's length never sizes it. A reader
// whose length is only a claim lowers its lengthInSamples where the audio
// really ends (ours do); the decode stops there. A decode that passes the
// budget is refused before it holds more than the budget.
DecodedAudio decodeAudio(juce::AudioFormatReader& reader, juce::int64 skip = 0, size_t budgetBytes = decodeBudgetBytes());

} // namespace tessarine
