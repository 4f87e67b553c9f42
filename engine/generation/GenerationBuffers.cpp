/*
 * Runs a buffer through the oversampled runner with a callback that overwrites each upsampled
 * sample with its shaped value, channel by channel, so shape should not depend on state kept for
 * one channel.
 */
#include "generation/GenerationBuffers.h"

#include "dsp/KilnworthOversampledRunner.h"

namespace tessarine {

void tessarineProcessBufferOversampled4x(juce::AudioBuffer<float>& buffer, const std::function<float(float)>& shape)
{
    if (buffer.getNumChannels() < 1 || buffer.getNumSamples() < 1)
        return;
    kilnworth::runOversampled(buffer, [&](juce::dsp::AudioBlock<float>& up, int64_t, int) {
        for (size_t ch = 0; ch < up.getNumChannels(); ++ch) {
            float* x = up.getChannelPointer(ch);
            for (size_t i = 0; i < up.getNumSamples(); ++i)
                x[i] = shape(x[i]);
        }
    });
}

} // namespace tessarine
