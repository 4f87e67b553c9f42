/*
 * Builds test signals by calling a function for each channel and frame, and compares finished
 * buffers by peak or by bits.
 */
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <functional>
#include <vector>

namespace gentest {

constexpr double kPi = 3.14159265358979323846;

// Calls run channel by channel with frames ascending, so a stateful generator fills the buffer in
// a fixed order.
inline juce::AudioBuffer<float> makeBuffer(int channels, int frames, const std::function<float(int, int)>& value)
{
    juce::AudioBuffer<float> buffer(channels, frames);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(ch, i, value(ch, i));
    return buffer;
}

inline juce::AudioBuffer<float> sine(int channels, int frames, double rate, double hz, float amplitude)
{
    return makeBuffer(channels, frames, [=](int ch, int i) {
        // Each further channel sits a quarter of hz higher: 440 gives 440 and 550, which exposes
        // swapped channels.
        return amplitude * (float) std::sin(2.0 * kPi * hz * (1.0 + 0.25 * ch) * i / rate);
    });
}

inline float peakOf(const juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            peak = std::max(peak, std::fabs(buffer.getSample(ch, i)));
    return peak;
}

// Compares bits, so 0.0 and -0.0 count as different.
inline bool identical(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp(a.getReadPointer(ch), b.getReadPointer(ch), sizeof(float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

} // namespace gentest
