#pragma once

#include "rack/StereoOversampler.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>

// The frame that Heat, the filter, Edge and Stylus share: the first two
// channels (a mono block as two equal ones) go through a four-times
// oversampler, the stage's kernel runs on the oversampled pair, and the
// result is copied back. The oversampler's latency is not compensated.
class OversampledStage {
public:
    static constexpr int kFactor = StereoOversampler::kFactor;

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
        const auto up = oversampler.processUp(work.getReadPointer(0), work.getReadPointer(1), count);
        kernel(up[0], up[1], kFactor * count);
        oversampler.processDown(work.getWritePointer(0), work.getWritePointer(1), count);
        for (int c = 0; c < written; ++c)
            buffer.copyFrom(c, start, work, c, 0, count);
    }

private:
    StereoOversampler oversampler;
    juce::AudioBuffer<float> work;
    int preparedBlock = 0;
};
