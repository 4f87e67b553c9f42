// The morph pitch tracker, the coefficient collections and the partial
// morph on plain buffers.
#include "GenerationTestSupport.h"
#include "generation/CqtPartialMorph.h"
#include "cq/CqtSettings.h"
#include "generation/GenerationBuffers.h"
#include "generation/MorphPitchTracker.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// A mono counterpart of the sine helper that returns a plain vector, the form the pitch tracker
// takes.
std::vector<float> tone(int n, double rate, double hz, float amplitude)
{
    std::vector<float> x((size_t) n);
    for (int i = 0; i < n; ++i)
        x[(size_t) i] = amplitude * (float) std::sin(2.0 * gentest::kPi * hz * i / rate);
    return x;
}

} // namespace

TEST(MorphPitchTracker, FrameParametersPerRate)
{
    struct Row {
        double fs;
        int64_t n;
        int d;
        float fd;
        int64_t w;
        int l, minLag, maxLag;
        int64_t hop;
    };
    // The full-length rows fit a window of 0.092 s and a hop of 0.012 s, cut to whole frames:
    // 48000 gives 4416 and 576. The length is the window divided by the decimation, so 4057 / 4
    // gives 1014. A short signal shrinks the window to itself. With 60 frames the division would
    // give 15, but the length stays at 32, and the largest lag drops to 29, three below it.
    const Row rows[] = {
        {44100, 441000, 4, 11025.0f, 4057, 1014, 9, 315, 529},
        {48000, 480000, 4, 12000.0f, 4416, 1104, 10, 343, 576},
        {8000, 80000, 1, 8000.0f, 736, 736, 6, 229, 96},
        {44100, 1000, 4, 11025.0f, 1000, 250, 9, 247, 529}, // shorter than the window
        {44100, 60, 4, 11025.0f, 60, 32, 9, 29, 529},
    };
    for (const Row& r : rows) {
        const auto p = tessarineMorphPitchFrames(r.n, r.fs);
        EXPECT_EQ(p.decimation, r.d) << r.fs;
        EXPECT_EQ(p.decimatedRate, r.fd) << r.fs;
        EXPECT_EQ(p.window, r.w) << r.fs << " " << r.n;
        EXPECT_EQ(p.length, r.l) << r.fs << " " << r.n;
        EXPECT_EQ(p.minLag, r.minLag) << r.fs;
        EXPECT_EQ(p.maxLag, r.maxLag) << r.fs << " " << r.n;
        EXPECT_EQ(p.hop, r.hop) << r.fs;
    }
}

TEST(MorphPitchTracker, TracksATone)
{
    for (double fs : {44100.0, 48000.0, 8000.0}) {
        const auto track = tessarineTrackMorphPitch(tone((int) fs, fs, 220.0, 1.0f), fs);
        const auto p = tessarineMorphPitchFrames((int64_t) fs, fs);
        // There is one point per hop, with a last partial hop counted too. At 44100 the hop is
        // 529, and 44100 / 529 is about 83.4, so 84 points are expected.
        ASSERT_EQ(track.size(), (size_t) ((fs + p.hop - 1) / p.hop)) << fs;
        for (size_t i = 0; i < track.size(); ++i) {
            EXPECT_EQ(track[i].time, (int64_t) i * p.hop);
            // The windows that reach past either end see repeated samples.
            if (track[i].time < p.window / 2 || track[i].time + p.window / 2 >= (int64_t) fs)
                continue;
            EXPECT_NEAR(track[i].f0, 220.0f, 1.0f) << fs << " at " << track[i].time;
            EXPECT_GT(track[i].confidence, 0.9f) << fs << " at " << track[i].time;
        }
    }
}

TEST(MorphPitchTracker, SilenceAndDegenerateInput)
{
    const auto silent = tessarineTrackMorphPitch(std::vector<float>(10000, 0.0f), 44100);
    // Silence still yields a full track, here 10000 / 529 rounded up to 19 points, each with zero
    // pitch and zero confidence. An empty track is reserved for input that cannot be analysed at
    // all.
    ASSERT_EQ(silent.size(), 19u);
    for (const auto& point : silent) {
        EXPECT_EQ(point.f0, 0.0f);
        EXPECT_EQ(point.confidence, 0.0f);
    }
    EXPECT_TRUE(tessarineTrackMorphPitch({}, 44100).empty());
    EXPECT_TRUE(tessarineTrackMorphPitch(std::vector<float>(100, 0.1f), 0.0).empty());
    EXPECT_TRUE(tessarineTrackMorphPitch(std::vector<float>(100, 0.1f), 50.0).empty()); // no lag range
}

TEST(MorphPitchTracker, OctaveJumpIsFoldedAndSmoothed)
{
    // 220 Hz for half a second, then 440 Hz: the history keeps the new points
    // within 0.75 octave of the previous pitch, so they stay near 220.
    const double fs = 44100;
    auto x = tone(22050, fs, 220.0, 0.8f);
    const auto high = tone(22050, fs, 440.0, 0.8f);
    x.insert(x.end(), high.begin(), high.end());
    const auto track = tessarineTrackMorphPitch(x, fs);
    // The track has 84 points, so this is point 79 at frame 41791. Its window of 4057 frames lies
    // wholly inside the 440 Hz half, so the value near 220 comes from the history and not from
    // leftover low tone.
    const auto& last = track[track.size() - 5];
    EXPECT_NEAR(last.f0, 220.0f, 5.0f);
}

TEST(MorphCollection, LookupsInterpolateAndClamp)
{
    // Each band holds its own list of times and values. Band 1 is left empty and counts as zero,
    // and band 2 has a single point that holds for all times.
    TessarineMorphCollection c(3);
    c[0] = {{0, {1, 0}}, {10, {3, 2}}};
    c[1] = {};
    c[2] = {{4, {0, 4}}};
    using C = std::complex<float>;
    struct Case {
        float position;
        int64_t t;
        C expected;
    };
    // Position and time are both interpolated and clamped. Position 0.5 at time 5 first gives 2+1i
    // in band 0, then half of that because band 1 is empty. Position -3 falls back to band 0 and 7
    // to band 2, while time 99 keeps band 0's last value.
    const Case cases[] = {
        {0.0f, -5, C(1, 0)},  {0.0f, 0, C(1, 0)},   {0.0f, 5, C(2, 1)},     {0.0f, 99, C(3, 2)},
        {1.0f, 5, C(0, 0)},   {0.5f, 5, C(1, 0.5f)}, {-3.0f, 10, C(3, 2)},  {7.0f, 0, C(0, 4)},
        {1.5f, 9, C(0, 2)},
    };
    for (const Case& k : cases)
        EXPECT_EQ(tessarineMorphCoefficientAt(c, 0, 3, k.position, k.t), k.expected) << k.position << " " << k.t;
}

TEST(MorphCollection, HoldsEveryCoefficientInsideTheSignal)
{
    const auto analyser = tessarine::tessarineMakeCqtAnalyser(8000, tessarine::kCqtMorphOverlap);
    const auto x = tone(4000, 8000, 300, 0.5f);
    const auto set = analyser.analyse(x.data(), 4000);
    const auto coll = tessarineCollectMorphCoefficients(analyser, set, 0, analyser.bandpassBands(), 4000);
    ASSERT_EQ((int) coll.size(), analyser.bandpassBands());
    for (int b = 0; b < analyser.bandpassBands(); ++b) {
        // Coefficients in a band are spaced by a power of two. The last one kept is the largest
        // multiple of the step below 4000: a step of 64 would end at 3968.
        const int64_t step = (int64_t) 1 << analyser.bandExponent(b);
        ASSERT_FALSE(coll[(size_t) b].empty());
        EXPECT_EQ(coll[(size_t) b].front().time, 0);
        EXPECT_EQ(coll[(size_t) b].back().time, (3999 / step) * step);
        for (size_t i = 1; i < coll[(size_t) b].size(); ++i)
            ASSERT_EQ(coll[(size_t) b][i].time - coll[(size_t) b][i - 1].time, step);
    }
}

// The morph at amount 0 is A's resynthesis (in mode 0 plus 0.3 times A's
// first difference), end-faded, saturated and normalised.
TEST(PartialMorph, AmountZeroIsTheReferencePath)
{
    const double rate = 16000;
    // The fixed seed gives each run the same noise, so the sample comparison below is repeatable.
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    auto a = gentest::makeBuffer(2, 8000, [&](int ch, int i) {
        return 0.5f * (float) std::sin(2 * gentest::kPi * (330 + 110 * ch) * i / rate) + 0.1f * noise(rng);
    });
    // B differs from A in length, channel count and content. At amount 0 none of that may show:
    // the result keeps A's 8000 frames and two channels.
    auto b = gentest::makeBuffer(1, 9000, [&](int, int) { return noise(rng); });

    for (int mode : {1, 0}) {
        const auto morph = tessarineRenderPartialMorph(a, rate, b, rate, 0.0f, mode, 120.0f, 2);
        ASSERT_EQ(morph->getNumChannels(), 2);
        ASSERT_EQ(morph->getNumSamples(), 8000);

        juce::AudioBuffer<float> reference(2, 8000);
        const auto analyser = tessarine::tessarineMakeCqtAnalyser(rate, tessarine::kCqtMorphOverlap);
        for (int ch = 0; ch < 2; ++ch) {
            const auto set = analyser.analyse(a.getReadPointer(ch), 8000);
            float* y = reference.getWritePointer(ch);
            analyser.synthesise(set, 0, 8000, y);
            // Runs only in mode 0. The sample before the first counts as 0, so frame 0 gains 0.3
            // times its own value.
            for (int i = 0; mode == 0 && i < 8000; ++i)
                y[i] += 0.3f * (a.getSample(ch, i) - (i > 0 ? a.getSample(ch, i - 1) : 0.0f));
            // The fade covers the last 160 frames, 10 ms at this rate, and the divisor 159 brings
            // the final frame to exactly 0.
            for (int k = 0; k < 160; ++k)
                reference.getWritePointer(ch)[8000 - 160 + k] *= 1.0f - (float) k / 159.0f;
        }
        // The order matters because tanh is not linear: levelling before the saturation would
        // change the shape of the wave and not just its size.
        tessarine::tessarineProcessBufferOversampled4x(
            reference, [](float v) { return (float) (0.8912509 * std::tanh(v / 0.8912509)); });
        tessarine::normalisePeak(reference, 0.9942601);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 8000; ++i)
                ASSERT_NEAR(morph->getSample(ch, i), reference.getSample(ch, i), 1e-4f) << mode << " " << ch << " " << i;
    }
}

// At amount 100 in mode 1 every coefficient of A inside the signal becomes
// the one of B high-passed at 100 Hz; A's coefficients before 0 and past the
// end stay.
TEST(PartialMorph, FullAmountCovalentTakesEveryCoefficientFromB)
{
    const double rate = 16000;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-0.3f, 0.3f);
    const auto a = gentest::sine(1, 6000, rate, 220, 0.5f);
    const auto b = gentest::makeBuffer(1, 6000, [&](int, int i) {
        return 0.4f * (float) std::sin(2 * gentest::kPi * 440 * i / rate) + noise(rng);
    });
    const auto morph = tessarineRenderPartialMorph(a, rate, b, rate, 100.0f, 1, 120.0f, 0);

    // The high-pass is the input minus a one-pole low-pass, with rho about 0.961 at this rate.
    // Starting lp at the first sample makes the first output practically 0, where a start from 0
    // would let most of that sample through as a step.
    const float rho = (float) std::exp(-2.0 * gentest::kPi * 100.0 / rate);
    std::vector<float> h(6000);
    float lp = b.getSample(0, 0);
    for (int i = 0; i < 6000; ++i) {
        lp = (1.0f - rho) * b.getSample(0, i) + rho * lp;
        h[(size_t) i] = b.getSample(0, i) - lp;
    }
    const auto analyser = tessarine::tessarineMakeCqtAnalyser(rate, tessarine::kCqtMorphOverlap);
    auto setA = analyser.analyse(a.getReadPointer(0), 6000);
    auto setB = analyser.analyse(h.data(), 6000);
    // The visitor receives references, so assigning to z rewrites setA in place. The time range 0
    // to 6000 limits the exchange to coefficients inside the signal.
    analyser.visitPaired(setA, setB, 0, analyser.bands(), 0, 6000,
                         [](int, int64_t, std::complex<float>& z, std::complex<float>& other) { z = other; });
    juce::AudioBuffer<float> reference(1, 6000);
    analyser.synthesise(setA, 0, 6000, reference.getWritePointer(0));
    for (int k = 0; k < 160; ++k)
        reference.getWritePointer(0)[6000 - 160 + k] *= 1.0f - (float) k / 159.0f;
    tessarine::tessarineProcessBufferOversampled4x(
        reference, [](float v) { return (float) (0.8912509 * std::tanh(v / 0.8912509)); });
    tessarine::normalisePeak(reference, 0.9942601);
    for (int i = 0; i < 6000; ++i)
        ASSERT_NEAR(morph->getSample(0, i), reference.getSample(0, i), 1e-4f) << i;
}

TEST(PartialMorph, LengthsChannelsAndLevels)
{
    const double rate = 16000;
    const auto a = gentest::sine(1, 6000, rate, 220, 0.5f);
    // B at half the rate: 2000 frames become 4000.
    const auto b = gentest::sine(2, 2000, rate / 2, 330, 0.5f);
    for (int mode : {0, 1}) {
        const auto out = tessarineRenderPartialMorph(a, rate, b, rate / 2, 50.0f, mode, 172.0f, 1);
        EXPECT_EQ(out->getNumChannels(), 2);
        // The shorter source sets the length, measured at A's rate: 4000 frames of resampled B
        // against 6000 of A. The channel count follows the source with more channels.
        EXPECT_EQ(out->getNumSamples(), 4000);
        EXPECT_FLOAT_EQ(gentest::peakOf(*out), 0.9942601f) << mode;
        EXPECT_NEAR(out->getSample(0, 3999), 0.0f, 1e-3f) << "end fade";
    }
    // B longer than A: A's length.
    const auto longB = gentest::sine(1, 20000, rate, 330, 0.5f);
    // Values far outside the other cases, such as an amount of 150, must still give a render and
    // leave its length alone.
    EXPECT_EQ(tessarineRenderPartialMorph(a, rate, longB, rate, 150.0f, 0, 1000.0f, 14)->getNumSamples(), 6000);

    juce::AudioBuffer<float> silentA(1, 3000), silentB(1, 3000);
    // A new juce::AudioBuffer does not zero its samples, so both must be cleared to be silent.
    // With no peak to scale, levelling has to leave the result at 0.
    silentA.clear();
    silentB.clear();
    const auto silent = tessarineRenderPartialMorph(silentA, rate, silentB, rate, 50.0f, 0, 172.0f, 1);
    EXPECT_EQ(gentest::peakOf(*silent), 0.0f);
}
