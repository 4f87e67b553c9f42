#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tessarine {

// The pitch-keeping stretch of the Vrenn timeline by `ratio` into `out`;
// false when it fails.
bool vrennStretchKeepingPitch(const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, double sampleRate,
                              double ratio);

} // namespace tessarine
