#pragma once

#include "cq/CqAnalyser.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <optional>

// The forge's join of two regions: the incoming sample placed into the
// outgoing one at a start time, the overlap rendered as a phase-coherent
// handover where both signals are coherent, else as a constant-Q blend.
namespace kilnworth {

struct MorphLayout {
    int channels = 0;      // C
    double ratio = 1.0;    // incoming rate / outgoing rate
    int incomingFrames = 0; // Li, at the outgoing rate
    int start = 0;         // S
    int outputFrames = 0;  // Lout
    int crossfade = 0;     // X
    int outgoingFrames = 0; // Lo
    int overlap = 0;       // V
    int pad = 0;           // P
};

// Nothing when a length overflows 32-bit frame counts. Both samples must have
// channels, frames and positive rates.
std::optional<MorphLayout> morphLayout(const juce::AudioBuffer<float>& outgoing, double rate,
                                       const juce::AudioBuffer<float>& incoming, double incomingRate, float startMs,
                                       float crossfadeMs);

// Whether the coherent handover may be tried for this layout at this rate.
bool coherentHandoverAllowed(const MorphLayout& layout, double rate);

// The coherent handover of one channel into out[0, V): outgoing channel a
// (whole, of length aFrames, the overlap starting at offset start) and the
// resampled incoming channel b (from 0, bFrames long). False when the signals
// are not coherent enough; out is then unchanged.
bool tessarineRenderCoherentKilnworthOverlap(const float* a, int aFrames, int start, const float* b, int bFrames,
                                             int overlap, int pad, float* out);

// The constant-Q blend of one channel into out[0, V).
void renderConstantQBlend(const CqAnalyser& analyser, const float* a, const float* b, int overlap, float* out);

// The whole join at the outgoing rate; throws on allocation failure.
std::unique_ptr<juce::AudioBuffer<float>> renderMorphJoin(const juce::AudioBuffer<float>& outgoing, double rate,
                                                          const juce::AudioBuffer<float>& incoming,
                                                          const MorphLayout& layout);

} // namespace kilnworth
