#pragma once

// The spectral benches' sample: a 1 kHz tone in soft noise, stereo, 48 kHz.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <memory>
#include <random>

namespace spectral_bench {

constexpr double kRate = 48000.0;

inline std::unique_ptr<juce::AudioBuffer<float>> toneInNoise(int frames)
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-0.05f, 0.05f);
    auto buffer = std::make_unique<juce::AudioBuffer<float>>(2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            buffer->setSample(c, i, 0.4f * (float) std::sin(2.0 * M_PI * 1000.0 * i / kRate) + d(rng));
    return buffer;
}

} // namespace spectral_bench
