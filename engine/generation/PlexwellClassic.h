#pragma once

// The Plexwell classic step render: up to 16 layers mixed into one stereo
// sample at 44100 Hz, looping layers tiled with short fades, the foley bus
// added after the main mix is levelled.

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>
#include <vector>

namespace tessarine::generation {

constexpr double kPlexwellClassicRate = 44100.0;
constexpr int kPlexwellClassicMaxLayers = 16;

// One layer: the source in stereo at the render's rate (a mono source on both
// channels), by linear interpolation. False, with `layer` untouched, for a
// source without channels or frames or too long at that rate; the source's
// rate is above 0.
bool makePlexwellClassicLayer(const juce::AudioBuffer<float>& source, double sourceRate,
                              juce::AudioBuffer<float>& layer);

// The mix of 1 to 16 layers made above, one gain and one category per layer,
// rootIndex one of them.
std::unique_ptr<juce::AudioBuffer<float>> renderPlexwellClassic(const std::vector<juce::AudioBuffer<float>>& layers,
                                                                const float* gains, const int* categories,
                                                                int rootIndex, float lengthSeconds,
                                                                float fixedLengthSeconds, int mainLevelFlag,
                                                                int loopMask);

} // namespace tessarine::generation
