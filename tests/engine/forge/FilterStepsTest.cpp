// The oversampled block runner, the analogue filter law, the drive curves
// and the filter and distortion steps.
#include "ForgeTestSupport.h"
#include "forge/KilnworthDriveCurves.h"
#include "dsp/KilnworthOversampledRunner.h"
#include "forge/KilnworthRegionDsp.h"

#include <cmath>
#include <cstring>

using namespace forgetest;
using namespace kilnworth;

namespace {

class FilterStepsTest : public EngineTest {};

// Index of the largest magnitude. The strict comparison keeps the first of equal peaks, and an
// empty or silent signal gives 0.
int peakIndex(const std::vector<float>& x)
{
    int best = 0;
    for (int i = 1; i < (int) x.size(); ++i)
        if (std::fabs(x[(size_t) i]) > std::fabs(x[(size_t) best]))
            best = i;
    return best;
}

// Deterministic noise with a decay, for bit comparisons.
std::vector<float> noise(int frames, uint32_t seed)
{
    std::vector<float> x((size_t) frames);
    for (int i = 0; i < frames; ++i) {
        // The by-value seed doubles as the generator state. The decay is relative to the length,
        // from 1 down to e^-4 (about 0.018), so a shorter signal is not a prefix of a longer one.
        seed = seed * 1664525u + 1013904223u;
        x[(size_t) i] = 0.9f * ((float) (seed >> 8) / 8388608.0f - 1.0f) * std::exp(-4.0f * (float) i / (float) frames);
    }
    return x;
}

TEST(OversampledRunner, EveryRunStartsFromRest)
{
    // The runner keeps its oversamplers between runs: a later run of the
    // same input, after runs of other signals and channel counts and with a
    // run nested in its kernel, gives the very same bits.
    const auto input = noise(9000, 7);
    // A nonlinear kernel working in place on the oversampled block, so state left over from an
    // earlier run would change the output bits.
    const auto kernel = [](juce::dsp::AudioBlock<float>& block, int64_t, int) {
        for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
            for (size_t j = 0; j < block.getNumSamples(); ++j)
                block.getChannelPointer(ch)[j] = std::tanh(3.0f * block.getChannelPointer(ch)[j]);
    };
    auto first = makeBuffer({input, input});
    runOversampled(*first, kernel);

    auto other = makeBuffer({noise(5000, 3)});
    runOversampled(*other, kernel);
    auto loud = makeBuffer({constant(7000, 0.8f), constant(7000, -0.8f)});
    runOversampled(*loud, [&](juce::dsp::AudioBlock<float>& block, int64_t start, int n) {
        kernel(block, start, n);
        // Only the first block starts at 0, so the nested run happens once, while the outer run is
        // still under way.
        if (start == 0) {
            auto nested = makeBuffer({input, input});
            runOversampled(*nested, kernel);
            EXPECT_EQ(toChannels(*nested), toChannels(*first)) << "a run inside a kernel";
        }
    });

    auto again = makeBuffer({input, input});
    runOversampled(*again, kernel);
    EXPECT_EQ(toChannels(*again), toChannels(*first));
}

TEST(OversampledRunner, KeepsLengthAndLinesUpPeaks)
{
    struct Case {
        // The impulses sit where alignment is easiest to lose: the very first frame, either side
        // of the 4096-frame block boundary, and ten frames before the end, where the output
        // arrives only if the latency is flushed. The 100-frame buffers are shorter than one
        // block.
        int frames, impulseAt;
    } cases[] = {{100, 0}, {100, 37}, {10000, 4095}, {10000, 4096}, {10000, 9990}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, impulse at " << c.impulseAt);
        std::vector<float> x((size_t) c.frames, 0.0f);
        x[(size_t) c.impulseAt] = 1.0f;
        auto buffer = makeBuffer({x, x});
        runOversampled(*buffer, [](juce::dsp::AudioBlock<float>&, int64_t, int) {});
        ASSERT_EQ(buffer->getNumSamples(), c.frames);
        const auto out = toChannels(*buffer);
        EXPECT_EQ(peakIndex(out[0]), c.impulseAt);
        EXPECT_EQ(peakIndex(out[1]), c.impulseAt);
        // Band limiting spreads the impulse over its neighbours, so the peak falls below 1; the
        // check asks only that most of it stays in place.
        EXPECT_GT(out[0][(size_t) c.impulseAt], 0.5f);
    }
}

TEST(OversampledRunner, KernelSeesFourTimesEachBlockOfAtMost4096Frames)
{
    auto buffer = makeBuffer({constant(10000, 0.25f)});
    std::vector<int64_t> starts;
    int64_t total = 0;
    runOversampled(*buffer, [&](juce::dsp::AudioBlock<float>& block, int64_t start, int n) {
        starts.push_back(start);
        total += n;
        // The start and n count frames at the original rate, while the block holds four samples
        // for each of them.
        EXPECT_EQ(block.getNumSamples(), (size_t) n * 4);
        EXPECT_LE(n, 4096);
    });
    // With 10000 frames the third block begins at 8192 and carries the remaining 1808 frames plus
    // the latency, so no fourth block is needed.
    EXPECT_EQ(starts, (std::vector<int64_t>{0, 4096, 8192}));
    // A separate oversampler, made only to ask for the latency the runner has to flush.
    auto probe = makeForgeOversampler(1);
    probe->initProcessing(4096);
    EXPECT_EQ(total, 10000 + std::llround(probe->getLatencyInSamples())) << "the latency is run out at the end";
    EXPECT_NEAR(toChannels(*buffer)[0][5000], 0.25f, 1e-4) << "the identity kernel leaves a steady signal as it was";
}

// Q recovered from the coefficients: a2 = (1 - alpha) / (1 + alpha), alpha = sin(w) / 2Q.
double recoveredQ(const Biquad& c, double rate, double fc)
{
    // Solving the a2 formula for alpha gives the same expression with a2 in its place. For 1000 Hz
    // at 176400 Hz and Q 0.95, alpha is about 0.01874 and a2 about 0.9632. The fc passed in must
    // be the frequency the filter really used, after any limit, or the Q comes out wrong.
    const double alpha = (1.0 - c.a2) / (1.0 + c.a2);
    return std::sin(2.0 * M_PI * fc / rate) / (2.0 * alpha);
}

TEST(AnalogueFilter, ResonanceLaw)
{
    struct Case {
        float resonance;
        // Resonance 0 to 100 runs from Q 0.95 to 12 in equal ratios, so 50 gives the geometric
        // mean, about 3.38, and not the arithmetic 6.48. Values outside the range clamp to its
        // ends, and NaN counts as 0.
        double q;
    } cases[] = {{0, 0.95}, {100, 12.0}, {250, 12.0}, {-10, 0.95}, {50, 0.95 * std::sqrt(12.0 / 0.95)}, {NAN, 0.95}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.resonance);
        const auto coefficients = TessarineAudioEngine::makeKilnworthAnalogueFilter(false, 176400.0, 1000.0f, c.resonance);
        EXPECT_NEAR(recoveredQ(coefficients, 176400.0, 1000.0), c.q, 1e-9);
    }
}

TEST(AnalogueFilter, FrequencyLimitsAndDcGain)
{
    // Exact equality is intended: two requests limited to the same frequency must yield identical
    // coefficients. The EXPECT_FALSE cases show that a frequency just inside the limit still makes
    // a difference.
    auto same = [](const Biquad& a, const Biquad& b) {
        return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
    };
    const auto make = TessarineAudioEngine::makeKilnworthAnalogueFilter;
    EXPECT_TRUE(same(make(true, 176400, 10, 0), make(true, 176400, 20, 0))) << "10 Hz acts as 20 Hz";
    EXPECT_TRUE(same(make(true, 176400, NAN, 0), make(true, 176400, 20, 0)));
    EXPECT_TRUE(same(make(false, 4 * 44100.0, 30000, 0), make(false, 4 * 44100.0, 20000, 0))) << "20 kHz ceiling";
    EXPECT_FALSE(same(make(false, 4 * 44100.0, 19000, 0), make(false, 4 * 44100.0, 20000, 0)));
    // The lower of two ceilings wins: 0.495 times the rate is 15840 Hz here, below 20 kHz, while
    // at 176400 Hz it would be 87318 Hz and the 20 kHz limit applies.
    EXPECT_TRUE(same(make(false, 4 * 8000.0, 20000, 0), make(false, 4 * 8000.0, 15840, 0))) << "0.495 x 32 kHz";
    EXPECT_FALSE(same(make(false, 4 * 8000.0, 15000, 0), make(false, 4 * 8000.0, 15840, 0)));

    const auto lp = make(false, 176400, 1000, 30);
    const auto hp = make(true, 176400, 1000, 30);
    // At DC z is 1, so the gain is the sum of the b coefficients over the sum of the a
    // coefficients, with a0 normalised to 1.
    EXPECT_NEAR((lp.b0 + lp.b1 + lp.b2) / (1 + lp.a1 + lp.a2), 1.0, 1e-9);
    EXPECT_NEAR((hp.b0 + hp.b1 + hp.b2) / (1 + hp.a1 + hp.a2), 0.0, 1e-9);

    FilterStage identity;
    // A default Biquad passes its input through, which leaves only the saturation x / (1 + 0.028
    // |x|): 1.028 for an input of 1 and 1.014 for -0.5.
    EXPECT_FLOAT_EQ(identity.process(Biquad{}, 1.0f), (float) (1.0 / 1.028)) << "soft saturation after the section";
    EXPECT_FLOAT_EQ(identity.process(Biquad{}, -0.5f), (float) (-0.5 / 1.014));
}

// Where an expected value is spelled out, it is a wet and dry mix with tanh(kx) divided by
// tanh(k), so an input of 1 stays 1. Body at full drive and 0.5 gives 0.85 times about 0.9993 plus
// 0.075, roughly 0.924. The modes clamp to 0..2.
TEST(DriveCurves, Values)
{
    struct Case {
        const char* name;
        float out, expected;
    } cases[] = {
        {"tail mode 2 full drive at +1", TailCurve(1, 2)(1.0f), 0.8968f},
        {"tail mode 2 full drive at -1", TailCurve(1, 2)(-1.0f), -0.8968f},
        {"tail mode 0 full drive keeps 1", TailCurve(1, 0)(1.0f), 1.0f},
        {"tail mode 7 is mode 2", TailCurve(1, 7)(1.0f), 0.8968f},
        {"tail mode -1 is mode 0", TailCurve(0.5f, -1)(0.4f), TailCurve(0.5f, 0)(0.4f)},
        {"tail mode 1 half drive", TailCurve(0.5f, 1)(0.4f),
         0.31f * std::tanh(3.0f * 0.4f) / std::tanh(3.0f) + 0.69f * 0.4f},
        {"body full drive: k 8, 85 % wet", BodyCurve(1)(0.5f), 0.85f * std::tanh(4.0f) / std::tanh(8.0f) + 0.15f * 0.5f},
        {"body at 0 still 15 % wet", BodyCurve(0)(0.5f), 0.15f * std::tanh(0.5f) / std::tanh(1.0f) + 0.85f * 0.5f},
        {"overtone half", OvertoneCurve(0.5f)(0.3f), 0.5f * std::tanh(6.5f * 0.3f) / std::tanh(6.5f) + 0.15f},
        {"overtone at 0 is dry", OvertoneCurve(0)(0.3f), 0.3f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.out, c.expected, 1e-6) << c.name;
}

TEST(DriveCurves, BlocksMatchTheCurvesBitForBit)
{
    // The block form saturates four lanes at a time; every value, the edges
    // of the tanh branches and the non-finite ones included, comes out as the
    // per-sample curve gives it.
    std::vector<float> x = noise(1001, 11);
    // These 13 values bring the length to 1014, which is not a multiple of four, so the leftover
    // of two samples is compared as well.
    for (float v : {0.0f, -0.0f, 1e-30f, -1e-30f, 0.5f, 1.0f, -1.0f, 3.0f, 25.0f, -25.0f, INFINITY, -INFINITY, NAN})
        x.push_back(v);
    const auto check = [&](const char* name, const auto& curve) {
        std::vector<float> block = x;
        curve.apply(block.data(), block.size());
        for (size_t i = 0; i < x.size(); ++i) {
            const float expected = curve(x[i]);
            // Comparing bytes tells -0 from 0 and lets a NaN match itself, which == would not. A
            // failed ASSERT leaves only this lambda, so the remaining curves are still checked.
            ASSERT_EQ(std::memcmp(&block[i], &expected, sizeof expected), 0) << name << " at " << x[i];
        }
    };
    check("body 0", BodyCurve(0));
    check("body 1", BodyCurve(1));
    check("tail mode 0", TailCurve(0.5f, 0));
    check("tail mode 1", TailCurve(1, 1));
    check("tail mode 2", TailCurve(0.7f, 2));
    check("overtone", OvertoneCurve(0.6f));
}

TEST(RegionFilters, StereoMatchesEachChannelAloneBitForBit)
{
    // Two channels share the filter registers; one channel runs alone.
    const auto left = noise(10000, 1), right = noise(10000, 2);
    struct Case {
        const char* name;
        FilterSettings settings;
    } cases[] = {
        {"high-pass", {true, 120.0f, 30.0f, false, 20000.0f, 0.0f}},
        {"low-pass", {false, 20.0f, 0.0f, true, 3000.0f, 80.0f}},
        {"both", {true, 200.0f, 0.0f, true, 6000.0f, 40.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto stereo = makeBuffer({left, right});
        applyFilters(*stereo, 44100.0, c.settings);
        // The third channel repeats the left one. It has no partner to share registers with, yet
        // must equal the left channel of the stereo run.
        auto three = makeBuffer({left, right, left});
        applyFilters(*three, 44100.0, c.settings);
        for (int ch = 0; ch < 2; ++ch) {
            auto alone = makeBuffer({ch == 0 ? left : right});
            applyFilters(*alone, 44100.0, c.settings);
            EXPECT_EQ(toChannels(*stereo)[(size_t) ch], toChannels(*alone)[0]) << "channel " << ch;
            EXPECT_EQ(toChannels(*three)[(size_t) ch], toChannels(*alone)[0]) << "channel " << ch << " of three";
        }
        EXPECT_EQ(toChannels(*three)[2], toChannels(*stereo)[0]) << "the odd third channel";
    }
}

// The codes also fix the order of the checks: with both filters off the step returns 0 before it
// looks up the sample, so even a missing id succeeds. Otherwise 2 means no such sample, 4 a sample
// without a buffer, 5 an unusable rate and 6 no frames.
TEST_F(FilterStepsTest, FilterStepCodesAndEffect)
{
    EXPECT_EQ(engine().applyKilnworthFiltersToCache(999999, false, 100, 0, false, 100, 0), 0);
    putSample(-60, nullptr, 44100.0);
    const int badRate = addSample({{1}}, 0.0);
    const int empty = addSample({{}}, 44100.0);
    EXPECT_EQ(engine().applyKilnworthFiltersToCache(999999, true, 100, 0, false, 0, 0), 2);
    EXPECT_EQ(engine().applyKilnworthFiltersToCache(-60, true, 100, 0, false, 0, 0), 4);
    EXPECT_EQ(engine().applyKilnworthFiltersToCache(badRate, false, 0, 0, true, 100, 0), 5);
    EXPECT_EQ(engine().applyKilnworthFiltersToCache(empty, true, 100, 0, false, 0, 0), 6);

    // A steady 0.5: the low-pass passes it through its saturation, the high-pass removes it.
    const int lowPassed = addSample({constant(8000, 0.5f)}, 44100.0);
    ASSERT_EQ(engine().applyKilnworthFiltersToCache(lowPassed, false, 0, 0, true, 5000, 0), 0);
    // Frame 6000 lies far past the filter's start-up, so only the steady response is left: a
    // low-pass gain of 1 followed by the saturation, about 0.4931.
    EXPECT_NEAR(samples(lowPassed)[0][6000], 0.5 / 1.014, 1e-4);
    const int highPassed = addSample({constant(8000, 0.5f)}, 44100.0);
    ASSERT_EQ(engine().applyKilnworthFiltersToCache(highPassed, true, 1000, 0, false, 0, 0), 0);
    EXPECT_NEAR(samples(highPassed)[0][6000], 0.0, 1e-4);
    EXPECT_EQ((int) samples(highPassed)[0].size(), 8000);
}

TEST_F(FilterStepsTest, DistortionSteps)
{
    // The amount is a percentage, so 0.005 becomes 0.00005. The threshold comes before the lookup,
    // which is why a missing id still gives 0 here but 2 at an amount of 50.
    EXPECT_EQ(engine().applyKilnworthDistortionToCache(999999, 0.005f, 0, true), 0) << "0.00005 is below the threshold";
    EXPECT_EQ(engine().applyKilnworthDistortionToCache(999999, 50, 0, true), 2);
    EXPECT_EQ(engine().applyKilnworthOvertoneDistortionToCache(999999, -5), 0);
    EXPECT_EQ(engine().applyKilnworthOvertoneDistortionToCache(999999, 50), 2);
    const int empty = addSample({{}}, 44100.0);
    EXPECT_EQ(engine().applyKilnworthDistortionToCache(empty, 50, 0, false), 0) << "no frames: unchanged";

    const int untouched = addSample({constant(100, 0.5f)}, 44100.0);
    // The step must be skipped here, not run with zero drive: the body curve at 0 is still 15 %
    // wet and would move 0.5 to about 0.516.
    ASSERT_EQ(engine().applyKilnworthDistortionToCache(untouched, 0.005f, 0, true), 0);
    EXPECT_EQ(samples(untouched)[0], constant(100, 0.5f));

    struct Case {
        const char* name;
        std::function<int(int)> step;
        float expected;
    } cases[] = {
        {"body 100", [&](int id) { return engine().applyKilnworthDistortionToCache(id, 100, 0, true); }, BodyCurve(1)(0.5f)},
        {"tail mode 2 at 100", [&](int id) { return engine().applyKilnworthDistortionToCache(id, 100, 2, false); },
         TailCurve(1, 2)(0.5f)},
        {"tail mode 9 clamps to 2", [&](int id) { return engine().applyKilnworthDistortionToCache(id, 300, 9, false); },
         TailCurve(1, 2)(0.5f)},
        {"overtone 40", [&](int id) { return engine().applyKilnworthOvertoneDistortionToCache(id, 40); },
         OvertoneCurve(0.4f)(0.5f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a fresh sample because the step overwrites the one it is given.
        const int id = addSample({constant(8000, 0.5f)}, 44100.0);
        ASSERT_EQ(c.step(id), 0);
        EXPECT_NEAR(samples(id)[0][6000], c.expected, 1e-4) << "a steady level maps through the curve";
    }
}

} // namespace
