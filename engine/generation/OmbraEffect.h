#pragma once

// The Ombra effect: reversed slices and stutters, a feed-forward echo, a
// 4x oversampled tanh drive, a short smoothing filter and a fixed peak.

#include <juce_audio_basics/juce_audio_basics.h>

#include <random>

namespace tessarine::generation {

// All stages in order; an amount of 20 or less (or NaN) changes nothing.
bool applyOmbraEffect(juce::AudioBuffer<float>& buffer, double sampleRate, float amount, std::mt19937& generator);

// Reversed slices from amount 30, stutters from 35.
void applyOmbraTime(juce::AudioBuffer<float>& buffer, double sampleRate, float amount, std::mt19937& generator);
// The echo, from amount 60.
void applyOmbraSpace(juce::AudioBuffer<float>& buffer, float amount, std::mt19937& generator);
// The drive, from amount 50.
void applyOmbraTexture(juce::AudioBuffer<float>& buffer, float amount);
// A moving average over 3 frames (mono) or 5 (more channels).
void applyOmbraSmooth(juce::AudioBuffer<float>& buffer);

} // namespace tessarine::generation
