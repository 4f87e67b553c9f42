#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>

// The frame that Heat, the filter, Edge and Stylus share: the first two
// channels (a mono block as two equal ones) go through a four-times
// oversampler, the stage's kernel runs on the oversampled pair, and the
// result is copied back. The oversampler's latency is not compensated.
class OversampledStage {
public:
    static constexpr int kFactor = 4;

    OversampledStage();

    void prepare(int maximumBlock);
    void reset();
    float latencyInSamples() const { return oversampler.getLatencyInSamples(); }

    // kernel(left, right, oversampledCount) on the oversampled work pair.
    template <typename Kernel>
    void run(juce::AudioBuffer<float>& buffer, int start, int count, Kernel&& kernel)
    {
        const int channels = buffer.getNumChannels();
        if (count < 1 || channels < 1 || count > preparedBlock)
            return;
        const int written = std::min(channels, 2);
        work.copyFrom(0, 0, buffer, 0, start, count);
        work.copyFrom(1, 0, buffer, written - 1, start, count);
        juce::dsp::AudioBlock<float> block(work.getArrayOfWritePointers(), 2, (size_t) count);
        auto up = oversampler.processSamplesUp(juce::dsp::AudioBlock<const float>(block));
        kernel(up.getChannelPointer(0), up.getChannelPointer(1), (int) up.getNumSamples());
        oversampler.processSamplesDown(block);
        for (int c = 0; c < written; ++c)
            buffer.copyFrom(c, start, work, c, 0, count);
    }

private:
    juce::dsp::Oversampling<float> oversampler;
    juce::AudioBuffer<float> work;
    int preparedBlock = 0;
};
