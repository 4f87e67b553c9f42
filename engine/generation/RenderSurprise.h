#pragma once

// The render surprise on a buffer: the Vrenn timeline and the Ombra effect in
// a chosen order, then a hard limit and a fixed peak of 0.95.

#include <juce_audio_basics/juce_audio_basics.h>

#include <random>

namespace tessarine::generation {

// A generator seeded from the clock and the system's random device.
std::mt19937 makeRenderRandom();

// Whether the amounts (NaN as 0, clamped to [0, 100]) change a buffer at all.
bool renderSurpriseChangesBuffer(float ombraAmount, float vrennAmount);

// False for a buffer without channels or frames, a rate not above 0, or a
// failed stage; amounts that change nothing leave the buffer as it is.
// vrennFirst 1 runs the timeline first, anything else the effect first.
bool applyRenderSurpriseToBuffer(juce::AudioBuffer<float>& buffer, double sampleRate, float ombraAmount,
                                 float vrennAmount, int preservePitch, int vrennFirst);

} // namespace tessarine::generation
