// The cepstral formant filter on signals with known spectra.
#include "RackTestSupport.h"

#include <algorithm>

using namespace racktest;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr double kFundamental = 100.0;
constexpr int kHarmonics = 230; // up to 23 kHz: no spectral cliff for the shift to read

// Built before main, as the engine's own processors are (the engine is a global).
Processor builtBeforeMain(false);

juce::AudioBuffer<float> runCeps(const std::string& json, const juce::AudioBuffer<float>& input, Processor& processor)
{
    const auto settings = parse(R"({"filterMode": "CEPS", )" + json + "}");
    processor.prepare(kRate, kBlock);
    processor.startTimeline(1 << 30, false, settings, 0, -1, false);
    auto output = input;
    for (int start = 0; start < output.getNumSamples(); start += kBlock) {
        const int count = std::min(kBlock, output.getNumSamples() - start);
        processor.processEffect(output, start, count, Settings::effectFilter, *settings);
        processor.advancePosition(count);
    }
    return output;
}

juce::AudioBuffer<float> runCeps(const std::string& json, const juce::AudioBuffer<float>& input)
{
    Processor processor(false);
    return runCeps(json, input, processor);
}

// A harmonic series whose amplitudes follow a broad formant around `centre` Hz
// (within 12 dB of the floor, so the shift is not clamped, and broad enough
// for an envelope that keeps about a millisecond of quefrency).
float formantAmplitude(double hz, double centre) { return (float) (0.25 + 0.75 * std::exp(-std::pow((hz - centre) / 800.0, 2.0))); }

juce::AudioBuffer<float> formantTone(double centre, int samples)
{
    juce::AudioBuffer<float> buffer(2, samples);
    buffer.clear();
    for (int k = 1; k <= kHarmonics; ++k) {
        const double hz = k * kFundamental;
        const float a = 0.02f * formantAmplitude(hz, centre);
        for (int i = 0; i < samples; ++i) {
            const auto v = a * (float) std::sin(juce::MathConstants<double>::twoPi * hz * i / kRate + 0.7 * k * k);
            buffer.addSample(0, i, v);
            buffer.addSample(1, i, v);
        }
    }
    return buffer;
}

// Amplitude of harmonic k over whole periods starting at `start`.
double harmonicAmplitude(const juce::AudioBuffer<float>& buffer, int k, int start, int count)
{
    double re = 0.0, im = 0.0;
    for (int i = 0; i < count; ++i) {
        const double phase = juce::MathConstants<double>::twoPi * k * kFundamental * i / kRate;
        re += buffer.getSample(0, start + i) * std::cos(phase);
        im += buffer.getSample(0, start + i) * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / count;
}

// The frequency where the three-harmonic average of the amplitudes peaks.
double envelopePeak(const std::vector<double>& amplitudes)
{
    int best = 2;
    double bestValue = 0.0;
    for (int k = 2; k < 50; ++k) {
        const double v = amplitudes[(size_t) k - 1] + amplitudes[(size_t) k] + amplitudes[(size_t) k + 1];
        if (v > bestValue) {
            bestValue = v;
            best = k;
        }
    }
    return best * kFundamental;
}

} // namespace

TEST(RackCepstral, ShiftUpAnOctaveMovesTheFormantAndStaysWithinTwelveDecibels)
{
    const int samples = (int) kRate;
    const auto input = formantTone(1500.0, samples);
    const auto output = runCeps(R"("deEssEnabled": true, "filterCepsShift": 12, "filterCepsAmount": 100)", input);

    const int start = samples / 2;
    const int count = 4800; // 10 periods
    std::vector<double> before, after;
    double largestChange = 0.0;
    for (int k = 1; k <= kHarmonics; ++k) {
        before.push_back(harmonicAmplitude(input, k, start, count));
        after.push_back(harmonicAmplitude(output, k, start, count));
        if (k * kFundamental > 150.0 && k * kFundamental < 12000.0)
            largestChange = std::max(largestChange, std::abs(20.0 * std::log10(after.back() / before.back())));
    }
    EXPECT_NEAR(envelopePeak(before), 1500.0, 150.0);
    const double moved = envelopePeak(after);
    EXPECT_GT(moved, 2500.0);
    EXPECT_LT(moved, 3500.0);
    EXPECT_LE(largestChange, 12.5);
    EXPECT_GT(largestChange, 3.0); // it did something
}

TEST(RackCepstral, NeutralSettingsSilenceAndSwitchingOffLeaveTheSignal)
{
    const auto input = formantTone(800.0, 24000);

    // Shift and warp 0 at full amount: the kernel stays a unit impulse.
    const auto neutral = runCeps(R"("deEssEnabled": true, "filterCepsAmount": 100)", input);
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(sameSamples(input, neutral, c, 0, input.getNumSamples()));

    // Silence with a shift gives silence, not noise or an offset.
    juce::AudioBuffer<float> silence(2, 24000);
    silence.clear();
    const auto quiet = runCeps(R"("deEssEnabled": true, "filterCepsShift": 12, "filterCepsAmount": 100)", silence);
    EXPECT_EQ(quiet.getMagnitude(0, 0, 24000), 0.0f);

    // The module switch off means amount 0: bit-exact pass-through.
    const auto off = runCeps(R"("deEssEnabled": false, "filterCepsShift": 12, "filterCepsAmount": 100)", input);
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(sameSamples(input, off, c, 0, input.getNumSamples()));
}

TEST(RackCepstral, SwitchingOffWhileActiveFadesOutOverFiveMilliseconds)
{
    const auto on = parse(R"({"filterMode": "CEPS", "deEssEnabled": true, "filterCepsShift": -7, "filterCepsAmount": 100})");
    const auto off = parse(R"({"filterMode": "CEPS", "deEssEnabled": false, "filterCepsShift": -7, "filterCepsAmount": 100})");
    Processor processor(false);
    processor.prepare(kRate, kBlock);
    processor.startTimeline(1 << 30, false, on, 0, -1, false);
    auto buffer = formantTone(800.0, 48000);
    const auto input = buffer;
    for (int start = 0; start < 48000; start += kBlock) {
        // The last block is short: 48000 is no multiple of the block size.
        const int count = std::min(kBlock, 48000 - start);
        processor.processEffect(buffer, start, count, Settings::effectFilter, start < 24064 ? *on : *off);
        processor.advancePosition(count);
    }
    EXPECT_FALSE(sameSamples(input, buffer, 0, 20000, 1000)); // active
    const int ramp = (int) std::floor(0.005 * kRate);
    EXPECT_FALSE(sameSamples(input, buffer, 0, 24064, ramp - 1)); // fading
    EXPECT_TRUE(sameSamples(input, buffer, 0, 24064 + ramp, 48000 - 24064 - ramp)); // gone
}

TEST(RackCepstral, MonoBufferIsFilteredOnItsOneChannel)
{
    const auto stereo = formantTone(800.0, 24000);
    juce::AudioBuffer<float> mono(1, 24000);
    mono.copyFrom(0, 0, stereo, 0, 0, 24000);
    const std::string json = R"("deEssEnabled": true, "filterCepsShift": 5, "filterCepsWarp": 40, "filterCepsAmount": 80)";
    const auto fromStereo = runCeps(json, stereo);
    const auto fromMono = runCeps(json, mono);
    EXPECT_EQ(fromMono.getNumChannels(), 1);
    for (int i = 0; i < 24000; i += 97)
        ASSERT_NEAR(fromMono.getSample(0, i), fromStereo.getSample(0, i), 1e-6f) << i;
}

TEST(RackCepstral, AProcessorBuiltBeforeMainFiltersLikeAnyOther)
{
    const auto input = formantTone(1500.0, 24000);
    const std::string json = R"("deEssEnabled": true, "filterCepsShift": 12, "filterCepsAmount": 100)";
    const auto expected = runCeps(json, input);
    const auto early = runCeps(json, input, builtBeforeMain);
    float largest = 0.0f, changed = 0.0f;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.getNumSamples(); ++i) {
            largest = std::max(largest, std::abs(early.getSample(c, i) - expected.getSample(c, i)));
            changed = std::max(changed, std::abs(expected.getSample(c, i) - input.getSample(c, i)));
        }
    EXPECT_GT(changed, 1e-3f) << "the filter did something";
    EXPECT_LT(largest, 1e-6f);
}
