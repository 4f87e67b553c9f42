// The tray clone's measurements of WAV bytes built byte by byte.
#include "desktop/renders/RenderTestSupport.h"
#include "services/TrayClone.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tessarine;
using namespace tessarine::testing_support;

namespace {

// The span borrows the string's buffer, so it is valid only while that string lives. The helpers
// below pass their own parameter, which outlives the analysis call.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// A rejected file is recorded as a non-fatal failure and replaced by a default analysis, so the
// calling test carries on to its own checks. The error text is read only when the expectation
// fails.
services::TrayWavAnalysis analyse(const std::string& wav) {
    auto analysis = services::analyse_tray_wav_for_rondelay(bytesOf(wav));
    EXPECT_TRUE(analysis) << analysis.error();
    return analysis ? *analysis : services::TrayWavAnalysis{};
}

// An accepted file yields "(accepted)", which equals none of the expected messages, so a missing
// rejection shows up as a plain text mismatch.
std::string failureOf(const std::string& wav) {
    auto analysis = services::analyse_tray_wav_for_rondelay(bytesOf(wav));
    return analysis ? "(accepted)" : analysis.error();
}

// A 16-bit mono ramp whose frame i holds level i / frames (so every mean is known).
std::string ramp(std::size_t frames) {
    std::vector<std::int32_t> values(frames);
    // With 1000 frames the last level is 999 / 1000, stored as lround(32735.232) = 32735, which
    // still fits a signed 16-bit sample.
    for (std::size_t i = 0; i < frames; ++i) values[i] = std::int32_t(std::lround(32768.0 * double(i) / double(frames)));
    return wavBytes({.rate = 48000}, intSamples(values, 2));
}

}  // namespace

TEST(TrayAnalysisTest, WaveformStretchesFollowTheFrameCount) {
    struct Case {
        std::size_t frames;
        std::size_t values;
        std::size_t step;
    };
    // The expected step is frames / 256 rounded up: 1000 frames need steps of 4 and give 250
    // values, while 257 frames need steps of 2 and give 129.
    for (const Case c : {Case{256, 256, 1}, Case{100, 100, 1}, Case{1000, 250, 4}, Case{257, 129, 2}, Case{1, 1, 1}}) {
        SCOPED_TRACE(c.frames);
        const auto analysis = analyse(ramp(c.frames));
        EXPECT_EQ(analysis.sampleRate, 48000u);
        EXPECT_EQ(analysis.frames, c.frames);
        EXPECT_DOUBLE_EQ(analysis.durationMs, double(c.frames) * 1000.0 / 48000.0);
        ASSERT_EQ(analysis.waveform.size(), c.values);
        for (std::size_t k = 0; k < c.values; ++k) {
            // The last stretch may be short. With 257 frames, k = 128 starts at frame 256 and is
            // cut from 258 to 257, so its mean divides by 1.
            const std::size_t end = std::min((k + 1) * c.step, c.frames);
            double mean = 0;
            for (std::size_t i = k * c.step; i < end; ++i)
                mean += std::lround(32768.0 * double(i) / double(c.frames)) / 32768.0;
            mean /= double(end - k * c.step);
            EXPECT_NEAR(analysis.waveform[k], mean, 1e-6) << "value " << k;
        }
    }
    EXPECT_NEAR(analyse(ramp(1)).durationMs, 0.0208333, 1e-6);
}

TEST(TrayAnalysisTest, LevelsComeFromTheFirstChannelOnlyAndAreCappedAtOne) {
    // Left silent, right at full scale: zeros whatever the right channel holds.
    std::vector<std::int32_t> stereo;
    for (int i = 0; i < 300; ++i) stereo.insert(stereo.end(), {0, i % 2 ? 8388607 : -8388608});
    const auto silentLeft = analyse(wavBytes({.channels = 2, .rate = 44100, .bits = 24}, intSamples(stereo, 3)));
    EXPECT_EQ(silentLeft.frames, 300u);
    // 300 frames exceed 256 values, so each value covers two frames and 150 remain.
    ASSERT_EQ(silentLeft.waveform.size(), 150u);
    for (float v : silentLeft.waveform) EXPECT_EQ(v, 0.0f);

    // 24-bit at full scale (both signs) gives levels of 1.
    const auto full = analyse(wavBytes({.bits = 24}, intSamples({-8388608, -8388608, 8388607, -8388608}, 3)));
    ASSERT_EQ(full.waveform.size(), 4u);
    // The negative extreme is exactly 2^23 in size and gives 1. The positive extreme is one step
    // smaller, about 1.2e-7 below 1, so it is compared with a tolerance.
    EXPECT_EQ(full.waveform[0], 1.0f);
    EXPECT_NEAR(full.waveform[2], 1.0f, 1e-6);

    // Floats above full scale are capped; 8-bit is centred; 12 bits in a
    // 16-bit container are divided by 2^11, so a louder stored value caps.
    const auto floats = analyse(wavBytes({.format = 3, .bits = 32}, floatSamples({-2.5f, 0.25f})));
    EXPECT_EQ(floats.waveform, (std::vector<float>{1.0f, 0.25f}));
    const auto eight = analyse(wavBytes({.bits = 8}, std::string{char(128), char(192), char(0)}));
    // Unsigned 8-bit samples are measured from 128: 192 gives 64 / 128 = 0.5 and 0 gives 128 / 128
    // = 1.
    EXPECT_EQ(eight.waveform, (std::vector<float>{0.0f, 0.5f, 1.0f}));
    const auto twelve = analyse(wavBytes({.bits = 12}, intSamples({1024, 16384}, 2)));
    // 1024 / 2048 is 0.5, while 16384 / 2048 would be 8 and is capped.
    EXPECT_EQ(twelve.waveform, (std::vector<float>{0.5f, 1.0f}));
}

TEST(TrayAnalysisTest, MalformedWavBytesFailWithTheirMessages) {
    const std::string oneFrame = intSamples({100}, 2);
    std::string truncated = wavBytes({}, intSamples({1, 2, 3, 4}, 2));
    // The header was built for four samples of two bytes. Cutting three bytes afterwards leaves it
    // promising more than the file holds.
    truncated.resize(truncated.size() - 3);
    struct Case {
        const char* what;
        std::string wav;
        std::string message;
    };
    // The two 64-bit float cases fix the order of the checks: without data the answer is "no
    // audio", and the unsupported width is reported only once there is a sample to read.
    const std::vector<Case> cases{
        {"not RIFF", "RIFX" + wavBytes({}, oneFrame).substr(4), "Could not inspect tray WAV: not a RIFF WAVE file"},
        {"no channels", wavBytes({.channels = 0}, oneFrame), "Tray WAV has invalid audio metadata"},
        {"rate 0", wavBytes({.rate = 0}, oneFrame), "Tray WAV has invalid audio metadata"},
        {"empty integer data", wavBytes({}, ""), "Tray WAV contains no audio"},
        {"empty 64-bit float data", wavBytes({.format = 3, .bits = 64}, ""), "Tray WAV contains no audio"},
        {"64-bit floats", wavBytes({.format = 3, .bits = 64}, std::string(8, '\0')),
         "Could not read tray WAV sample: unsupported float sample width of 64 bits"},
        {"truncated data", truncated, "Could not read tray WAV sample: the sample data is truncated"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(c.wav), c.message) << c.what;
}
