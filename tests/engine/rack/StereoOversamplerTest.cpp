// The rack's stereo oversampler gives JUCE's four-times polyphase IIR
// oversampling bit for bit: up, a kernel in between, down, over blocks of
// changing length, across a reset and after a second prepare.
#include "rack/StereoOversampler.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using JuceOversampling = juce::dsp::Oversampling<float>;

bool sameBits(const float* a, const float* b, int n)
{
    return std::memcmp(a, b, sizeof(float) * (size_t) n) == 0;
}

TEST(StereoOversampler, MatchesJuceBitForBit)
{
    constexpr int kMaximum = 256;
    JuceOversampling reference(2, 2, JuceOversampling::filterHalfBandPolyphaseIIR, true, true);
    StereoOversampler fast;
    // JUCE counts the integer delay only once prepared; the rack reads it before.
    EXPECT_EQ(fast.getLatencyInSamples(), reference.getLatencyInSamples());
    reference.initProcessing(kMaximum);
    fast.prepare(kMaximum);
    EXPECT_EQ(fast.getLatencyInSamples(), reference.getLatencyInSamples());

    juce::Random random(11);
    juce::AudioBuffer<float> a(2, kMaximum), b(2, kMaximum);
    const int lengths[] = {256, 1, 37, 256, 128, 3, 255, 64};
    for (int round = 0; round < 3; ++round) {
        if (round == 1) {
            reference.reset();
            fast.reset();
        } else if (round == 2) {
            reference.initProcessing(kMaximum);
            fast.prepare(kMaximum);
        }
        for (int block = 0; block < 40; ++block) {
            const int n = lengths[block % 8];
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i) {
                    // Quiet stretches reach the states' snap to zero.
                    const float x = block % 5 == 4 ? 1e-9f * random.nextFloat() : 2.0f * random.nextFloat() - 1.0f;
                    a.setSample(c, i, x);
                    b.setSample(c, i, x);
                }
            juce::dsp::AudioBlock<float> blockA(a.getArrayOfWritePointers(), 2, (size_t) n);
            auto upA = reference.processSamplesUp(juce::dsp::AudioBlock<const float>(blockA));
            const auto upB = fast.processUp(b.getReadPointer(0), b.getReadPointer(1), n);
            for (int c = 0; c < 2; ++c) {
                ASSERT_TRUE(sameBits(upA.getChannelPointer((size_t) c), upB[(size_t) c], 4 * n)) << round << " " << block;
                for (int i = 0; i < 4 * n; ++i) { // a kernel that differs per channel
                    upA.getChannelPointer((size_t) c)[i] *= c == 0 ? 0.7f : -1.3f;
                    upB[(size_t) c][i] *= c == 0 ? 0.7f : -1.3f;
                }
            }
            reference.processSamplesDown(blockA);
            fast.processDown(b.getWritePointer(0), b.getWritePointer(1), n);
            for (int c = 0; c < 2; ++c)
                ASSERT_TRUE(sameBits(a.getReadPointer(c), b.getReadPointer(c), n)) << round << " " << block;
        }
    }
}

} // namespace
