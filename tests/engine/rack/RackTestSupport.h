#pragma once

#include "rack/RackProcessor.h"
#include "rack/TessarineRackSettings.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <memory>
#include <string>

namespace racktest {

using Settings = TessarineRackSettings;
using Processor = TessarineProcessingRackSource::Processor;

inline std::shared_ptr<const Settings> parse(const std::string& json)
{
    auto settings = Settings::fromJson(json.c_str());
    EXPECT_NE(settings, nullptr) << json;
    return settings;
}

inline void fillSine(juce::AudioBuffer<float>& buffer, int channel, double frequency, double rate, float amplitude,
                     double phase = 0.0)
{
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        buffer.setSample(channel, i,
                         amplitude * (float) std::sin(juce::MathConstants<double>::twoPi * frequency * i / rate + phase));
}

inline void fillNoise(juce::AudioBuffer<float>& buffer, float amplitude, int seed = 7)
{
    juce::Random random(seed);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(c, i, amplitude * (2.0f * random.nextFloat() - 1.0f));
}

inline double rms(const juce::AudioBuffer<float>& buffer, int channel, int start, int count)
{
    double sum = 0.0;
    for (int i = start; i < start + count; ++i)
        sum += (double) buffer.getSample(channel, i) * buffer.getSample(channel, i);
    return std::sqrt(sum / count);
}

// Runs a buffer through a processor in blocks of `block` samples.
inline void processInBlocks(Processor& processor, juce::AudioBuffer<float>& buffer, const Settings& settings, int block)
{
    for (int start = 0; start < buffer.getNumSamples(); start += block)
        processor.process(buffer, start, std::min(block, buffer.getNumSamples() - start), settings);
}

inline bool sameSamples(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int channel, int start,
                        int count)
{
    return std::memcmp(a.getReadPointer(channel, start), b.getReadPointer(channel, start), sizeof(float) * (size_t) count)
           == 0;
}

// A stand-in for the upstream graph that renders a tone without allocating.
class ToneSource final : public juce::AudioSource {
public:
    void prepareToPlay(int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override
    {
        for (int i = 0; i < info.numSamples; ++i, ++n)
            for (int c = 0; c < info.buffer->getNumChannels(); ++c)
                info.buffer->setSample(c, info.startSample + i, 0.3f * std::sin(0.05f * (float) n + (float) c));
    }

private:
    int64_t n = 0;
};

} // namespace racktest
