// The Vrenn timeline, the Ombra stages and the render surprise on plain buffers.
#include "GenerationTestSupport.h"
#include "generation/MorphPitchTracker.h"
#include "generation/OmbraEffect.h"
#include "generation/RenderSurprise.h"
#include "generation/VrennTimeline.h"

#include <gtest/gtest.h>

#include <random>

using gentest::identical;
using gentest::makeBuffer;
using gentest::peakOf;
namespace generation = tessarine::generation;

namespace {

// Both bounds are inclusive. A replay matches the effect only when it asks for the same ranges in
// the same order, since each call advances the generator.
int draw(std::mt19937& g, int low, int high) { return std::uniform_int_distribution<int>(low, high)(g); }

// Ombra smooth and normalisation as the effect must do them below amount 30.
juce::AudioBuffer<float> smoothedAndLevelled(const juce::AudioBuffer<float>& in)
{
    // Five taps for stereo and three for mono, so h is 2 or 1 neighbours on each side.
    const int w = in.getNumChannels() > 1 ? 5 : 3, h = w / 2, n = in.getNumSamples();
    juce::AudioBuffer<float> out(in.getNumChannels(), n);
    double peak = 0;
    for (int ch = 0; ch < in.getNumChannels(); ++ch)
        for (int i = 0; i < n; ++i) {
            double s = 0;
            // Neighbours beyond the ends count as zero because the divisor stays w: a mono
            // constant of 1 gives 2/3 at its first and last frame.
            for (int j = i - h; j <= i + h; ++j)
                if (j >= 0 && j < n)
                    s += in.getSample(ch, j);
            out.setSample(ch, i, (float) (s / w));
            // One peak, taken after rounding to float, serves all channels and so keeps their
            // balance. It becomes a divisor below, so the input must not be silent.
            peak = std::max(peak, std::fabs((double) out.getSample(ch, i)));
        }
    for (int ch = 0; ch < out.getNumChannels(); ++ch)
        for (int i = 0; i < n; ++i)
            out.setSample(ch, i, (float) (out.getSample(ch, i) * (0.95 / peak)));
    return out;
}

} // namespace

TEST(VrennTimeline, FullAmountStretchesOneSecondToFiveQuantisedToEighths)
{
    const double rate = 8000;
    // Opposite signs and different scales make swapped channels show and put negative values
    // through the rounding too.
    auto buffer = makeBuffer(2, 8000, [](int ch, int i) { return (ch == 0 ? 1.0f : -0.5f) * (float) i / 8000.0f; });
    const auto input = buffer;
    ASSERT_TRUE(generation::applyVrennTimeline(buffer, rate, 100.0f, 0));
    ASSERT_EQ(buffer.getNumChannels(), 2);
    ASSERT_EQ(buffer.getNumSamples(), 40000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 40000; i += 37) {
            // The ends map onto each other: output frame 39999 would read input frame 7999
            // exactly, so the step is 7999/39999 and not 1/5.
            const double position = 7999.0 * i / 39999.0;
            const int i0 = (int) std::floor(position), i1 = std::min(i0 + 1, 7999);
            // The interpolation runs in double and is rounded to float before the quantiser sees
            // it. Leaving out that cast could tip a value near a tie to the other eighth.
            const double v = (float) (input.getSample(ch, i0) +
                                      (position - i0) * ((double) input.getSample(ch, i1) - input.getSample(ch, i0)));
            // Three bits mean steps of 1/8: 0.3 becomes 2.4, rounds to 2 and is stored as 0.25.
            // Ties go away from zero, so 0.0625 becomes 0.125.
            ASSERT_EQ(buffer.getSample(ch, i), (float) (std::round(8.0 * v) / 8.0)) << ch << " " << i;
        }
}

TEST(VrennTimeline, LengthsAndBitsAtSmallAmountsAndTinyBuffers)
{
    // Amount 1: stretch 1.04 and 31 bits, which keep a 24-bit value exactly.
    auto buffer = makeBuffer(1, 100, [](int, int i) { return (float) i / 128.0f; });
    ASSERT_TRUE(generation::applyVrennTimeline(buffer, 44100, 1.0f, 0));
    EXPECT_EQ(buffer.getNumSamples(), 104);
    EXPECT_EQ(buffer.getSample(0, 0), 0.0f);
    // The last output frame lands on the last input frame, 99, without reading past it. Multiples
    // of 1/128 are exact in float, so plain equality holds.
    EXPECT_EQ(buffer.getSample(0, 103), 99.0f / 128.0f);

    // A single frame has no neighbour to interpolate with and is simply repeated. 5/8 and -2/8
    // already lie on the grid of eighths, so the three bits leave them alone.
    auto single = makeBuffer(2, 1, [](int ch, int) { return ch == 0 ? 0.625f : -0.25f; });
    ASSERT_TRUE(generation::applyVrennTimeline(single, 44100, 100.0f, 0));
    ASSERT_EQ(single.getNumSamples(), 5);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(single.getSample(0, i), 0.625f);
        EXPECT_EQ(single.getSample(1, i), -0.25f);
    }

    auto untouched = makeBuffer(1, 10, [](int, int i) { return 0.01f * i; });
    const auto copy = untouched;
    EXPECT_TRUE(generation::applyVrennTimeline(untouched, 44100, 0.0f, 0));
    // A NaN amount counts as nothing to do, like 0: the call succeeds and the buffer keeps its
    // length and samples.
    EXPECT_TRUE(generation::applyVrennTimeline(untouched, 44100, std::nanf(""), 0));
    EXPECT_TRUE(identical(untouched, copy));

    juce::AudioBuffer<float> empty(2, 0);
    EXPECT_FALSE(generation::applyVrennTimeline(empty, 44100, 50.0f, 0));
}

// Pitch keeping: the length grows (about) five times, the pitch stays.
TEST(VrennTimeline, PitchKeepingStretchKeepsTheTone)
{
    const double rate = 44100;
    auto buffer = gentest::sine(1, 44100, rate, 220, 0.5f);
    ASSERT_TRUE(generation::applyVrennTimeline(buffer, rate, 100.0f, 1));
    // The stretch may miss 220500 frames by up to 4410, a tenth of the input's length.
    EXPECT_NEAR(buffer.getNumSamples(), 5 * 44100, 44100 / 10);
    std::vector<float> mono(buffer.getReadPointer(0), buffer.getReadPointer(0) + buffer.getNumSamples());
    const auto track = tessarineTrackMorphPitch(mono, rate);
    // The middle of the track lies far from both ends of the tone. Plain resampling to five times
    // the length would have lowered 220 Hz to 44 Hz.
    const auto& middle = track[track.size() / 2];
    EXPECT_NEAR(middle.f0, 220.0f, 3.0f);
    // Rounding a value that is already a multiple of 1/8 changes nothing, so equality shows that
    // the quantiser ran last, after the pitch-keeping stretch.
    for (int i = 0; i < buffer.getNumSamples(); i += 11)
        ASSERT_EQ(buffer.getSample(0, i), (float) (std::round(8.0 * buffer.getSample(0, i)) / 8.0)) << "3 bits";
}

TEST(OmbraEffect, ThresholdsOfTheStagesAndTheFinalPeak)
{
    const auto input = gentest::sine(2, 2000, 44100, 300, 0.4f);
    std::mt19937 generator(7);
    // A copy of the untouched state, compared after the calls at 20 and 21 to show that none of
    // them consumed a draw.
    const auto fresh = generator;

    auto at20 = input;
    EXPECT_TRUE(generation::applyOmbraEffect(at20, 44100, 20.0f, generator));
    // At 20 even the levelling is skipped: the peak stays near 0.4 instead of rising to 0.95.
    EXPECT_TRUE(identical(at20, input));

    // 21 runs only the smoothing (five taps on stereo, three on mono) and the level.
    auto at21 = input;
    EXPECT_TRUE(generation::applyOmbraEffect(at21, 44100, 21.0f, generator));
    EXPECT_TRUE(identical(at21, smoothedAndLevelled(input)));
    auto mono = gentest::sine(1, 2000, 44100, 300, 0.4f);
    const auto monoExpected = smoothedAndLevelled(mono);
    EXPECT_TRUE(generation::applyOmbraEffect(mono, 44100, 21.0f, generator));
    EXPECT_TRUE(identical(mono, monoExpected));
    EXPECT_EQ(peakOf(at21), 0.95f);
    EXPECT_TRUE(generator == fresh) << "no draw below amount 30";

    // 30 has reversals only, 49 adds stutters but stops just short of the drive, 55 has the drive
    // without the echo, and 100 runs every stage. Each must end at the same peak and keep its
    // length.
    for (float amount : {30.0f, 49.0f, 55.0f, 100.0f}) {
        auto buffer = gentest::sine(2, 44100, 44100, 220, 0.8f);
        generation::applyOmbraEffect(buffer, 44100, amount, generator);
        EXPECT_EQ(peakOf(buffer), 0.95f) << amount;
        EXPECT_EQ(buffer.getNumSamples(), 44100) << amount;
    }

    juce::AudioBuffer<float> silent(2, 1000);
    silent.clear();
    // A peak of 0 cannot be scaled to 0.95. The result has to stay exactly silent, and the call
    // still reports success.
    EXPECT_TRUE(generation::applyOmbraEffect(silent, 44100, 100.0f, generator));
    EXPECT_EQ(peakOf(silent), 0.0f);
}

TEST(OmbraEffect, DrawsInTheirOrderOnShortAndLongBuffers)
{
    const double rate = 44100;
    // Reversals of [2205, 11025] (2 at 35, 4 at 60), stutters of [661, 3528]
    // (5 at 35, 7 at 60); 60 adds one delay draw of [80, 900].
    struct Case {
        int frames;
        float amount;
    };
    // 100 frames are shorter than any slice, so only lengths are drawn. 132300 frames hold even
    // the longest slices, so each length is followed by a start.
    for (const Case c : {Case{100, 35.0f}, Case{100, 60.0f}, Case{3 * 44100, 35.0f}, Case{3 * 44100, 60.0f}}) {
        std::mt19937 generator(1234), expected(1234);
        auto buffer = gentest::sine(1, c.frames, rate, 200, 0.5f);
        generation::applyOmbraEffect(buffer, rate, c.amount, generator);
        const int reversals = c.amount >= 60 ? 4 : 2, stutters = c.amount >= 60 ? 7 : 5;
        for (int r = 0; r < reversals; ++r) {
            const int length = draw(expected, 2205, 11025);
            // A slice that does not fit draws no start. Otherwise the start goes up to frames -
            // length inclusive, so the slice may end on the last frame.
            if (c.frames > length)
                draw(expected, 0, c.frames - length);
        }
        for (int s = 0; s < stutters; ++s) {
            const int length = draw(expected, 661, 3528);
            // A stutter needs room for three copies, so the limit is three times its length: at
            // most 10584 frames.
            if (c.frames > 3 * length)
                draw(expected, 0, c.frames - 3 * length);
        }
        // The echo comes after the time stage, so its delay is the last draw.
        if (c.amount >= 60)
            draw(expected, 80, 900);
        // Equal states show that both sides consumed the same amount of randomness, not that the
        // values were used correctly; the tests below check where the slices and the echo land.
        EXPECT_TRUE(generator == expected) << c.frames << " frames at " << c.amount;
    }
}

TEST(OmbraEffect, TimeStageReversesAndRepeatsSlices)
{
    // Amount 30: two reversals only; each keeps the set of values of its slice.
    const int frames = 20000;
    // Each sample holds its own index, exact in float at this size, so any misplaced frame shows.
    auto ramp = makeBuffer(1, frames, [](int, int i) { return (float) i; });
    std::mt19937 generator(99), replay(99);
    generation::applyOmbraTime(ramp, 44100, 30.0f, generator);
    auto expected = makeBuffer(1, frames, [](int, int i) { return (float) i; });
    for (int r = 0; r < 2; ++r) {
        const int length = draw(replay, 2205, 11025);
        const int start = draw(replay, 0, frames - length);
        // The slices may overlap, so the reversals have to be applied in the order they are drawn.
        std::reverse(expected.getWritePointer(0) + start, expected.getWritePointer(0) + start + length);
    }
    EXPECT_TRUE(identical(ramp, expected));

    // Amount 35 on a constant: every stutter writes the faded slice three times.
    auto flat = makeBuffer(1, frames, [](int, int) { return 1.0f; });
    std::mt19937 g2(5), r2(5);
    // Reversing a constant changes nothing, but the draws must still be consumed to bring the
    // replay to the first stutter.
    for (int r = 0; r < 2; ++r) {
        const int length = draw(r2, 2205, 11025);
        draw(r2, 0, frames - length);
    }
    generation::applyOmbraTime(flat, 44100, 35.0f, g2);
    // The last stutter is written last: three equal copies with faded ends.
    int length = 0, start = 0;
    for (int s = 0; s < 5; ++s) {
        length = draw(r2, 661, 3528);
        start = draw(r2, 0, frames - 3 * length);
    }
    // The fade is a quarter of the slice, capped at 200 frames: a length of 661 gives 165, and 800
    // or more gives 200.
    const int fade = std::min(length / 4, 200);
    for (int rep = 0; rep < 3; ++rep) {
        EXPECT_EQ(flat.getSample(0, start + rep * length), 0.0f);
        EXPECT_EQ(flat.getSample(0, start + rep * length + length - 1), 0.0f);
        // The fade runs from 0 to 1 inclusive over its frames, hence the divisor fade - 1: with
        // 200 frames the second sample is 1/199.
        EXPECT_FLOAT_EQ(flat.getSample(0, start + rep * length + 1), 1.0f / (float) (fade - 1));
        for (int k = 0; k < length; ++k)
            ASSERT_EQ(flat.getSample(0, start + rep * length + k), flat.getSample(0, start + k)) << rep << " " << k;
    }
}

TEST(OmbraEffect, SpaceIsOneEchoDrawnOnceForAllChannels)
{
    auto impulse = makeBuffer(2, 2000, [](int ch, int i) { return i == 10 ? (ch == 0 ? 1.0f : 0.5f) : 0.0f; });
    std::mt19937 generator(3), replay(3);
    generation::applyOmbraSpace(impulse, 100.0f, generator);
    // A single draw is replayed for both channels; a second draw for channel 1 would move its echo
    // away from this delay.
    const int delay = draw(replay, 80, 900);
    for (int ch = 0; ch < 2; ++ch) {
        const float scale = ch == 0 ? 1.0f : 0.5f;
        for (int i = 0; i < 2000; ++i) {
            // At full amount the dry sound keeps 0.55 and the echo adds 0.45, with no further
            // repeats. The latest echo, at frame 910, still fits in the buffer.
            const float expected = i == 10 ? 0.55f * scale : i == 10 + delay ? 0.45f * scale : 0.0f;
            ASSERT_FLOAT_EQ(impulse.getSample(ch, i), expected) << ch << " " << i;
        }
    }
    auto below = makeBuffer(1, 100, [](int, int i) { return (float) i; });
    const auto copy = below;
    std::mt19937 g(3);
    const auto fresh = g;
    generation::applyOmbraSpace(below, 59.0f, g);
    EXPECT_TRUE(identical(below, copy));
    EXPECT_TRUE(g == fresh);
}

TEST(OmbraEffect, TextureIsAFullyWetTanhDrive)
{
    // A slow sine, so the oversampling filters pass it nearly unchanged.
    auto buffer = gentest::sine(1, 8192, 44100, 50, 0.5f);
    const auto input = buffer;
    generation::applyOmbraTexture(buffer, 50.0f);
    // The ends are left out, where the oversampling filters lack full context. At an input of 0.5
    // the drive gives tanh(2), about 0.964; an even mix with the dry sound would give 0.732.
    for (int i = 500; i < 7500; i += 13)
        ASSERT_NEAR(buffer.getSample(0, i), std::tanh(4.0f * input.getSample(0, i)), 0.01f) << i;
    auto low = input;
    generation::applyOmbraTexture(low, 49.0f);
    EXPECT_TRUE(identical(low, input));
}

TEST(RenderSurpriseBuffer, AmountsOrderLimitAndLevel)
{
    const double rate = 8000;
    const auto input = makeBuffer(2, 800, [](int ch, int i) { return 0.3f * (float) std::sin(0.05 * i + ch); });

    auto unchanged = input;
    // With both amounts at or below zero the final limit and level are skipped too, so the quiet
    // input is not raised to 0.95.
    EXPECT_TRUE(generation::applyRenderSurpriseToBuffer(unchanged, rate, 0.0f, -5.0f, 0, 0));
    EXPECT_TRUE(identical(unchanged, input));

    // NaN Ombra: Vrenn alone, then limit and a peak of 0.95.
    auto vrennOnly = input;
    EXPECT_TRUE(generation::applyRenderSurpriseToBuffer(vrennOnly, rate, std::nanf(""), 40.0f, 0, 0));
    EXPECT_EQ(vrennOnly.getNumSamples(), 2080); // stretch 2.6
    EXPECT_EQ(peakOf(vrennOnly), 0.95f);

    // Ombra 21 and Vrenn are both deterministic, so the order shows.
    auto manual = [&](bool vrennFirst) {
        auto b = input;
        // The default seed does not matter, because Ombra at 21 draws nothing.
        std::mt19937 g;
        if (vrennFirst) {
            generation::applyVrennTimeline(b, rate, 100.0f, 0);
            generation::applyOmbraEffect(b, rate, 21.0f, g);
        } else {
            generation::applyOmbraEffect(b, rate, 21.0f, g);
            generation::applyVrennTimeline(b, rate, 100.0f, 0);
        }
        // The peak after clipping is the smaller of this peak and 0.97f, so it needs no second
        // pass. The limit is the float value widened to double, which keeps the result identical
        // to the last bit.
        const double peak = peakOf(b);
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                b.setSample(ch, i, (float) (std::clamp(b.getSample(ch, i), -0.97f, 0.97f) * (0.95 / std::min(peak, (double) 0.97f))));
        return b;
    };
    // Only order 1 runs Vrenn first; 0 and 2 both start with Ombra. Smoothing after the quantiser
    // blurs its steps, so the two results differ.
    for (int order : {0, 1, 2}) {
        auto b = input;
        EXPECT_TRUE(generation::applyRenderSurpriseToBuffer(b, rate, 21.0f, 100.0f, 0, order));
        EXPECT_TRUE(identical(b, manual(order == 1))) << "order " << order;
    }

    // Samples at +-2 are clipped to 0.97 first, then scaled to 0.95.
    auto loud = makeBuffer(1, 100, [](int, int i) { return i % 2 == 0 ? 2.0f : -0.5f; });
    // An amount this small still counts as active, so the limit and level run, yet the stretch is
    // too slight to add a frame to 100.
    EXPECT_TRUE(generation::applyRenderSurpriseToBuffer(loud, rate, 0.0f, 0.001f, 0, 0));
    ASSERT_EQ(loud.getNumSamples(), 100);
    EXPECT_EQ(loud.getSample(0, 0), 0.95f);
    // -0.5 is below the limit and only takes the common gain of 0.95/0.97, ending near -0.49.
    EXPECT_FLOAT_EQ(loud.getSample(0, 1), (float) (-0.5 * 0.95 / 0.97));

    juce::AudioBuffer<float> empty(1, 0);
    EXPECT_FALSE(generation::applyRenderSurpriseToBuffer(empty, rate, 50.0f, 50.0f, 0, 0));
    auto any = input;
    // A sample rate of zero is refused even though the buffer has sound.
    EXPECT_FALSE(generation::applyRenderSurpriseToBuffer(any, 0.0, 50.0f, 50.0f, 0, 0));
}

TEST(RenderSurpriseBuffer, FreshGeneratorsDiffer)
{
    auto a = generation::makeRenderRandom();
    auto b = generation::makeRenderRandom();
    EXPECT_FALSE(a == b);
}
