/*
 * Checks the pitch, spectrum and stereo scope readings of a meter that sits between an audio
 * source and its consumer. A generated sine feeds the meter, blocks are pulled through it as a
 * device would pull them, and the readings are then taken from the history those pulls left
 * behind. The meter is prepared before the first pull, and how many frames were pulled decides
 * whether a reading is ready. The last test calls the C functions with no engine started.
 */
#include "playback/MasterSpectrumSource.h"
#include "tessarine_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A sine (or silence) generator standing where the rack would be.
class SineSource final : public juce::AudioSource {
public:
    SineSource(double hz, float amplitude, double rate) : hz(hz), amplitude(amplitude), rate(rate) {}
    void prepareToPlay(int, double) override {}
    void releaseResources() override {}
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override
    {
        for (int i = 0; i < info.numSamples; ++i) {
            const float v = amplitude * (float) std::sin(2.0 * juce::MathConstants<double>::pi * hz * (double) frame++ / rate);
            // The other channels carry the negated sine, so a test can tell left from right by
            // sign.
            for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch)
                info.buffer->setSample(ch, info.startSample + i, ch == 0 ? v : -v);
        }
    }

private:
    double hz;
    float amplitude;
    double rate;
    // Runs on across blocks and is not reset by prepareToPlay, so the phase has no jump at block
    // borders.
    long frame = 0;
};

void pull(MasterSpectrumSource& meter, int frames, int channels = 2)
{
    juce::AudioBuffer<float> block(channels, 256);
    // The last block is cut to what remains: 40000 frames are 156 blocks of 256 and one of 64.
    for (int done = 0; done < frames; done += 256) {
        juce::AudioSourceChannelInfo info(&block, 0, std::min(256, frames - done));
        meter.getNextAudioBlock(info);
    }
}

float pitchOf(double hz, float amplitude)
{
    SineSource sine(hz, amplitude, 48000);
    MasterSpectrumSource meter(&sine);
    meter.prepareToPlay(256, 48000);
    pull(meter, 16384);
    float found = -1;
    const int result = meter.getPitch(&found);
    // 0 stands for every result other than 1, so the tests can compare it with a pitch directly.
    return result == 1 ? found : 0.0f;
}

} // namespace

TEST(MasterMeters, PitchOfKnownTones)
{
    EXPECT_NEAR(pitchOf(440, 1.0f), 440.0f, 2.0f);
    EXPECT_NEAR(pitchOf(110, 0.5f), 110.0f, 1.0f);
    EXPECT_EQ(pitchOf(30, 1.0f), 0.0f) << "below the range";
    EXPECT_EQ(pitchOf(440, 0.0f), 0.0f) << "silence";

    SineSource sine(440, 1.0f, 48000);
    MasterSpectrumSource meter(&sine);
    meter.prepareToPlay(256, 48000);
    // 31 blocks, 7936 frames: one block short of 8192.
    pull(meter, 8192 - 256);
    float hz = -1;
    EXPECT_EQ(meter.getPitch(&hz), 0) << "too little history";
    EXPECT_EQ(hz, 0.0f);
    EXPECT_EQ(meter.getPitch(nullptr), -1);
}

TEST(MasterMeters, SpectrumFindsTheToneAndMapsBins)
{
    // Bins lie 48000 / 2048 = 23.4375 Hz apart, so this tone is at 2343.75 Hz.
    SineSource sine(48000.0 * 100 / 2048, 0.001f, 48000); // -60 dBFS, centred on bin 100
    MasterSpectrumSource meter(&sine);
    meter.prepareToPlay(256, 48000);

    std::vector<float> bins(1024, -1.0f);
    pull(meter, 1024);
    EXPECT_EQ(meter.getSpectrum(bins.data(), 1024), 0) << "fewer than 2048 frames";
    for (float b : bins)
        EXPECT_EQ(b, 0.0f);

    pull(meter, 4096);
    EXPECT_EQ(meter.getSpectrum(bins.data(), 1024), 1);
    const auto peak = std::max_element(bins.begin(), bins.end()) - bins.begin();
    EXPECT_EQ(peak, 100);
    EXPECT_LT(bins[400], bins[100]);

    // 2048 outputs share 1024 bins, so outputs 200 and 201 both show bin 100.
    std::vector<float> wide(2048), one(1);
    meter.getSpectrum(wide.data(), 2048);
    meter.getSpectrum(one.data(), 1);
    EXPECT_EQ(wide[200], wide[201]) << "each bin repeats twice";
    EXPECT_EQ(meter.getSpectrum(nullptr, 4), -1);
    EXPECT_EQ(meter.getSpectrum(one.data(), 0), -1);
}

TEST(MasterMeters, ScopeReturnsNewestFramesPaddedAtTheFront)
{
    SineSource sine(1000, 0.5f, 48000);
    MasterSpectrumSource meter(&sine);
    meter.prepareToPlay(256, 48000);
    pull(meter, 100);
    std::vector<float> left(512, 9.0f), right(512, 9.0f);
    EXPECT_EQ(meter.getStereoScope(left.data(), right.data(), 512), 1);
    for (int i = 0; i < 412; ++i)
        ASSERT_EQ(left[i], 0.0f) << i;
    // Index 412 holds the sine's frame 0, which is itself zero, so the check starts one later.
    EXPECT_NE(left[413], 0.0f);
    EXPECT_FLOAT_EQ(right[511], -left[511]);

    pull(meter, 40000);
    std::vector<float> l2(20000), r2(20000);
    meter.getStereoScope(l2.data(), r2.data(), 20000);
    // The history keeps 16384 frames: 20000 - 16384 = 3616 zeros come first.
    for (int i = 0; i < 3616; ++i)
        ASSERT_EQ(l2[i], 0.0f);
    EXPECT_NE(l2[3617], 0.0f);

    // A one-channel block fills both rings alike.
    MasterSpectrumSource mono(&sine);
    mono.prepareToPlay(256, 48000);
    pull(mono, 512, 1);
    std::vector<float> ml(64), mr(64);
    mono.getStereoScope(ml.data(), mr.data(), 64);
    EXPECT_EQ(ml, mr);
}

TEST(MasterMeters, CInterfaceRefusesWhenTheEngineIsNotReady)
{
    float bins[4], hz;
    EXPECT_EQ(tessarine_engine_get_master_spectrum(bins, 4), -2);
    EXPECT_EQ(tessarine_engine_get_master_pitch(&hz), -2);
    EXPECT_EQ(tessarine_engine_get_master_stereo_scope(bins, bins, 4), -2);
}
