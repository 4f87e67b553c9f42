#pragma once

// The Vrenn timeline: a stretch of up to five times the length, then a bit
// reduction to as few as 3 bits.

#include <juce_audio_basics/juce_audio_basics.h>

namespace tessarine::generation {

// An amount of 0 or less (or NaN) leaves the buffer as it is, one above 100
// counts as 100; preservePitch other than 0 stretches without changing the
// pitch. False for a buffer without channels or frames, or a stretch that
// cannot be made.
bool applyVrennTimeline(juce::AudioBuffer<float>& buffer, double sampleRate, float amount, int preservePitch);

} // namespace tessarine::generation
