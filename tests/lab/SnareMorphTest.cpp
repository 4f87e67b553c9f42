// The hybrid spectral morph and the forge's small rules, in-process: the
// equal-power cases, the edge frames, the peak scaling, the fallback, and the
// morph of a sound into itself, which must give the sound back in both bands.
#include "SnareForge.h"
#include "SnareMorph.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <numbers>
#include <random>
#include <sstream>
#include <unistd.h>

using namespace tessarine::calix;

namespace {

// Both channels carry the same tone at 48 kHz; the phase is in radians.
AudioBuffer sine(size_t frames, double frequency, double amplitude, double phase = 0.0)
{
    AudioBuffer out;
    out.sampleRate = 48000;
    out.channels.assign(2, std::vector<float>(frames));
    for (size_t i = 0; i < frames; ++i)
        out.channels[0][i] = out.channels[1][i] = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / 48000.0 + phase));
    return out;
}

// A fixed seed makes the noise the same on each run. The channels are filled one after the other
// from one generator, so left and right differ and a mix-up between them would show.
AudioBuffer noise(size_t frames, float amplitude, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-amplitude, amplitude);
    AudioBuffer out;
    out.sampleRate = 48000;
    out.channels.assign(2, std::vector<float>(frames));
    for (auto& channel : out.channels)
        for (float& v : channel)
            v = value(random);
    return out;
}

// Largest magnitude over all channels, 0 for an empty buffer.
float peakOf(const AudioBuffer& buffer)
{
    float peak = 0;
    for (const auto& channel : buffer.channels)
        for (float v : channel)
            peak = std::max(peak, std::fabs(v));
    return peak;
}

// Standard output of `run`, through a file.
template <typename Run>
std::string captureOutput(Run&& run)
{
    char path[] = "/tmp/morph-outXXXXXX";
    const int file = ::mkstemp(path);
    // Text still buffered from earlier must leave before the descriptor changes, or it would end
    // up in the captured file.
    std::fflush(stdout);
    const int saved = ::dup(STDOUT_FILENO);
    ::dup2(file, STDOUT_FILENO);
    run();
    // Flushed again while standard output still points at the file; after the switch back, the
    // captured text would go to the real output.
    std::fflush(stdout);
    ::dup2(saved, STDOUT_FILENO);
    ::close(saved);
    ::close(file);
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    ::unlink(path);
    return text.str();
}

TEST(SnareMorph, StretchesShorterThan256FramesAreTheEqualPowerMix)
{
    // 255 is the last length below the threshold, and the longer second sound shows that the
    // result takes the shorter length.
    const AudioBuffer a = noise(255, 0.5f, 1), b = noise(300, 0.5f, 2);
    const AudioBuffer out = hybrid_spectral_morph(a, b, 48000);
    ASSERT_EQ(out.channels.size(), 2u);
    ASSERT_EQ(out.frameCount(), 255u);
    for (size_t i = 0; i < 255; ++i) {
        // The angle runs from 0 at the first frame to π/2 at the last. At frame 127 it is π/4 and
        // both gains are about 0.707, so their squares add up to 1.
        const double theta = std::numbers::pi / 2 * static_cast<double>(i) / 254.0;
        EXPECT_FLOAT_EQ(out.channels[1][i], static_cast<float>(a.channels[1][i] * std::cos(theta)
                                                               + b.channels[1][i] * std::sin(theta)));
    }
    EXPECT_EQ(_equal_power_mix(a, AudioBuffer{}).frameCount(), 0u);
    EXPECT_EQ(_equal_power_mix(a, a).channels.size(), 2u);
}

TEST(SnareMorph, EdgesJoinTheOutgoingAndIncomingSoundsAndLengthsFollowTheShorter)
{
    // 256 is the shortest length not covered by the plain mix; 1680 and 2880 frames are 35 and 60
    // ms at 48 kHz, and 9001 is an odd length.
    for (size_t length : {size_t(256), size_t(1680), size_t(2880), size_t(9001)}) {
        // The second sound runs 500 frames longer, so the morph must end on its frame length - 1
        // and not on its own last frame.
        const AudioBuffer a = noise(length, 0.3f, 3), b = noise(length + 500, 0.3f, 4);
        const AudioBuffer out = hybrid_spectral_morph(a, b, 48000);
        ASSERT_EQ(out.frameCount(), length);
        // A peak above 1 would scale the whole buffer and shift the edge values compared below.
        ASSERT_LE(peakOf(out), 1.0f) << "no scaling in this case";
        for (size_t ch = 0; ch < 2; ++ch) {
            EXPECT_FLOAT_EQ(out.channels[ch].front(), a.channels[ch].front()) << length;
            EXPECT_NEAR(out.channels[ch].back(), b.channels[ch][length - 1], 1e-6) << length;
        }
    }
}

TEST(SnareMorph, AMorphOfASoundIntoItselfGivesItBackInBothBands)
{
    // In the middle (away from the equal-power edges) the constant-Q band
    // (220 Hz, 1 kHz) and the short-time Fourier band (7 kHz) each
    // resynthesise the sound; their shared edge near the split is left out.
    // The tone swells in and out, so that little of it lies below 55 Hz,
    // which neither band carries.
    const size_t length = 4800, swell = 960;
    for (double frequency : {220.0, 1000.0, 7000.0}) {
        AudioBuffer a = sine(length, frequency, 0.5);
        for (auto& channel : a.channels)
            for (size_t i = 0; i < swell; ++i) {
                // A squared sine rises from 0 at the first frame through 0.5 at frame 480 towards
                // 1, and is mirrored at the end. The ramps cover 960 frames on each side and do
                // not meet.
                const float gain = static_cast<float>(std::pow(std::sin(std::numbers::pi / 2 * i / swell), 2));
                channel[i] *= gain;
                channel[length - 1 - i] *= gain;
            }
        const AudioBuffer out = hybrid_spectral_morph(a, a, 48000);
        double worst = 0;
        // Checks frames 960 to 3839, just the stretch that the swells leave at full level.
        for (size_t i = length / 5; i < length * 4 / 5; ++i)
            worst = std::max(worst, std::fabs(static_cast<double>(out.channels[0][i]) - a.channels[0][i]));
        EXPECT_LT(worst, 2e-3) << frequency << " Hz";
    }
}

TEST(SnareMorph, APeakAboveFullScaleIsScaledTo098)
{
    // Both tones already peak at 1.5, above full scale, and are in phase, so they cannot cancel
    // each other.
    const AudioBuffer a = sine(4800, 300.0, 1.5), b = sine(4800, 300.0, 1.5);
    const AudioBuffer out = hybrid_spectral_morph(a, b, 48000);
    EXPECT_NEAR(peakOf(out), 0.98f, 1e-6);
}

TEST(SnareMorph, AFailedSpectralMorphIsLoggedAndFallsBackToTheMix)
{
    const AudioBuffer a = noise(2000, 0.5f, 5), b = noise(2000, 0.5f, 6);
    AudioBuffer out;
    // A sample rate of 0 makes the spectral path fail, while 2000 frames are enough for it to be
    // tried at all.
    const std::string log = captureOutput([&] { out = hybrid_spectral_morph(a, b, 0.0); });
    EXPECT_TRUE(log.starts_with("[SNARE MORPH] spectral morph failed; using equal-power fallback: ")) << log;
    // The fallback has to match the plain mix sample for sample, with nothing of the failed
    // attempt left in it.
    EXPECT_EQ(out.channels, _equal_power_mix(a, b).channels);
}

TEST(SnareMorph, ProgressCurveAndStereo)
{
    // With no frame or a single one there is no progress to spread, so the curve is just its end
    // value.
    EXPECT_EQ(_frame_alpha(0), std::vector<double>{1.0});
    EXPECT_EQ(_frame_alpha(1), std::vector<double>{1.0});
    EXPECT_EQ(_frame_alpha(3), (std::vector<double>{0.0, 0.5, 1.0}));
    const std::vector<double> five = _frame_alpha(5);
    // The curve is x²(3 - 2x): the second of five points lies at x = 0.25 and gives 0.0625 × 2.5 =
    // 0.15625.
    EXPECT_DOUBLE_EQ(five[1], 0.25 * 0.25 * 2.5);

    AudioBuffer mono;
    mono.channels = {{1, 2, 3}};
    // A single channel is doubled; of more than two, the first two are kept and the rest dropped.
    EXPECT_EQ(_stereo(mono).channels, (std::vector<std::vector<float>>{{1, 2, 3}, {1, 2, 3}}));
    AudioBuffer wide;
    wide.channels = {{1}, {2}, {3}};
    EXPECT_EQ(_stereo(wide).channels, (std::vector<std::vector<float>>{{1}, {2}}));
    // A buffer that is too short is filled up with zeros at the end, and mono comes back as stereo
    // here too.
    EXPECT_EQ(_fit_length(mono, 5).channels[1], (std::vector<float>{1, 2, 3, 0, 0}));
}

TEST(SnareForgeRules, VolumeKnobAndMillisecondFrames)
{
    struct Case {
        double volume, gain;
    };
    // Up to 50 the gain is linear, volume / 50. Above that it rises in decibels, +3 dB at 75 and
    // +6 dB, about 1.995, at 100. Values outside 0 to 100 are held at the ends.
    for (const Case& c : std::vector<Case>{{-5, 0}, {0, 0}, {25, 0.5}, {50, 1}, {75, std::pow(10.0, 3.0 / 20)},
                                           {100, std::pow(10.0, 6.0 / 20)}, {180, std::pow(10.0, 6.0 / 20)}})
        EXPECT_NEAR(_volume_control_to_gain(c.volume), c.gain, 1e-12) << c.volume;

    // At 48 frames per millisecond, 35 ms are 1680 frames and 0.03 ms, 1.44 frames, gives 1.
    // Negative times and NaN give 0, and the second argument caps huge or infinite ones.
    EXPECT_EQ(framesFromMs(35.0, 1000000), 1680u);
    EXPECT_EQ(framesFromMs(0.03, 1000000), 1u);
    EXPECT_EQ(framesFromMs(-10.0, 1000000), 0u);
    EXPECT_EQ(framesFromMs(std::nan(""), 1000000), 0u);
    EXPECT_EQ(framesFromMs(1e300, 96000), 96000u);
    EXPECT_EQ(framesFromMs(std::numeric_limits<double>::infinity(), 7), 7u);
}

TEST(SnareForgeRules, EdgeFadesAreLinearRampsWithBothEnds)
{
    AudioBuffer buffer;
    buffer.sampleRate = 1000;
    buffer.channels = {std::vector<float>(10, 1.0f)};
    _apply_edge_fades(buffer, 4, 3);
    ASSERT_EQ(buffer.channels.size(), 2u);
    // A ramp of n frames moves in steps of 1 / (n - 1), so it contains both 0 and 1: thirds for
    // the fade-in of 4, halves for the fade-out of 3.
    const std::vector<float> expected = {0, 1.0f / 3, 2.0f / 3, 1, 1, 1, 1, 1, 0.5f, 0};
    for (size_t i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ(buffer.channels[1][i], expected[i]) << i;
}

} // namespace
