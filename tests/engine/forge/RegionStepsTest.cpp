// Region steps of the forge on small fixtures with exact arithmetic.
#include "ForgeTestSupport.h"

#include <cmath>

using namespace forgetest;

namespace {

// The id the cuts write to. The cut stores its result under the id it is given, so repeated cases
// replace the same entry.
constexpr int kTarget = -1000011;

class RegionStepsTest : public EngineTest {};

// Each sample equals its own frame index, so an output value shows which source frame it came
// from. Floats hold these whole numbers exactly.
std::vector<float> ramp(int frames) { return generate(frames, [](int i) { return (float) i; }); }

struct CutCase {
    const char* name;
    float pitch, volume, startMs;
    std::vector<float> expected;
};

// Checks how a cut combines its start in milliseconds, pitch in semitones and volume in percent.
// The remaining frames are divided by the pitch ratio, then scaled by the volume.
TEST_F(RegionStepsTest, CutStartPitchAndVolume)
{
    // Ten frames 0..9 at 1000 Hz: one frame per millisecond.
    const int source = addSample({ramp(10)}, 1000.0);
    // Expected result at -24 semitones: ratio 0.25 turns 10 frames into 40, stepping by a quarter
    // with linear interpolation. From k = 36 on there is no further frame to blend towards, so the
    // last value, 9, is held.
    std::vector<float> slow;
    for (int k = 0; k < 40; ++k)
        slow.push_back(std::min(0.25f * (float) k, 9.0f));
    // A start past the end keeps the last frame: one frame at pitch 0, and 1 / 0.25 = 4 copies at
    // -24. The start of 1e30 ms does not fit an integer, so it has to be clamped before it is
    // converted. Volume is clamped to 0..100, unlike the live character level, which goes up to
    // 150.
    const CutCase cases[] = {
        {"whole", 0, 100, 0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"start rounds half away from zero", 0, 100, 2.5f, {3, 4, 5, 6, 7, 8, 9}},
        {"start rounds down below a half", 0, 100, 2.4f, {2, 3, 4, 5, 6, 7, 8, 9}},
        {"negative start is 0", 0, 100, -40, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"start past the end at pitch 0", 0, 100, 1000, {9}},
        {"start past the end at -24", -24, 100, 1e30f, {9, 9, 9, 9}},
        {"+12 halves the length", 12, 100, 0, {0, 2, 4, 6, 8}},
        {"-30 behaves like -24", -30, 100, 0, slow},
        {"volume 150 is 100", 0, 150, 6, {6, 7, 8, 9}},
        {"volume 50 halves", 0, 50, 6, {3, 3.5f, 4, 4.5f}},
        {"volume -5 is silence", 0, -5, 6, {0, 0, 0, 0}},
        {"NaN start and pitch change nothing", NAN, 100, NAN, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(engine().createProcessedKilnworthRegionCache(source, kTarget, c.pitch, c.volume, c.startMs), 0);
        const auto out = samples(kTarget);
        ASSERT_EQ(out.size(), 1u);
        // Exact comparison works because these results are whole numbers, halves or quarters.
        EXPECT_EQ(out[0], c.expected);
    }
}

TEST_F(RegionStepsTest, CutReplacesTheTargetAndKeepsChannelsRateAndLabel)
{
    const int source = addSample({{1, 2, 3}, {4, 5, 6}}, 22050.0);
    // The old target differs from the source in channels, length and rate, so anything left over
    // from it would show.
    putSample(kTarget, makeBuffer({{7}}), 8000.0);
    ASSERT_EQ(engine().createProcessedKilnworthRegionCache(source, kTarget, 0, 100, 0), 0);
    // Held while the entry is inspected, which is why this uses findCachedSampleLocked and not
    // samples(), which would lock the same mutex again.
    std::lock_guard<std::mutex> lock(engine().mainMutex);
    auto* sample = engine().findCachedSampleLocked(kTarget);
    ASSERT_NE(sample, nullptr);
    EXPECT_EQ(toChannels(*sample->buffer), (Channels{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(sample->sampleRate, 22050.0);
    // The cut gives the result its own fixed label and does not pass on the source's "forge-test".
    EXPECT_EQ(sample->label, "__kilnworth_processed_region__");
}

// The first cut creates the target and the second replaces it while it plays. Afterwards no sample
// id, memory source or running transport may remain, since playback would otherwise still be tied
// to the replaced buffer.
TEST_F(RegionStepsTest, CutOverThePlayingTargetStopsPlaybackFirst)
{
    const int source = addSample({constant(48000, 0.1f)}, 48000.0);
    ASSERT_EQ(engine().createProcessedKilnworthRegionCache(source, kTarget, 0, 100, 0), 0);
    ASSERT_EQ(engine().playCached(kTarget, 0, 100), 0);
    ASSERT_EQ(engine().createProcessedKilnworthRegionCache(source, kTarget, 12, 100, 0), 0);
    std::lock_guard<std::mutex> lock(engine().mainMutex);
    EXPECT_EQ(engine().deviceGraph.playingSampleId(), 0);
    EXPECT_EQ(engine().deviceGraph.memorySource(), nullptr);
    EXPECT_FALSE(engine().deviceGraph.transportView().isPlaying());
}

// Each source has one defect: 2 is an unknown id, 4 an entry without a buffer, 5 a rate that is
// not above 0, and 6 a buffer without frames. A refused cut must not create the target.
TEST_F(RegionStepsTest, CutCheckOrder)
{
    const int empty = addSample({{}}, 44100.0);
    const int badRate = addSample({{1}}, 0.0);
    const int noBufferId = -55;
    putSample(noBufferId, nullptr, 44100.0);
    EXPECT_EQ(engine().createProcessedKilnworthRegionCache(12345, kTarget, 0, 100, 0), 2);
    EXPECT_EQ(engine().createProcessedKilnworthRegionCache(noBufferId, kTarget, 0, 100, 0), 4);
    EXPECT_EQ(engine().createProcessedKilnworthRegionCache(badRate, kTarget, 0, 100, 0), 5);
    EXPECT_EQ(engine().createProcessedKilnworthRegionCache(empty, kTarget, 0, 100, 0), 6);
    EXPECT_FALSE(exists(kTarget));

    // Readiness comes before everything else.
    ASSERT_EQ(engine().shutdown(), 0);
    // The same unknown id gave 2 above; getting 1 now shows that readiness is checked before the
    // lookup.
    EXPECT_EQ(engine().createProcessedKilnworthRegionCache(12345, kTarget, 0, 100, 0), 1);
    ASSERT_EQ(engine().initialise(), 0);
}

// With both options off the step returns 0 without looking up the id, so even an unknown one
// passes. Mono writes the average of all channels to every channel, for example (3 + 6 + 0) / 3 =
// 3, and leaves a single channel alone.
TEST_F(RegionStepsTest, ChannelOptions)
{
    EXPECT_EQ(engine().applyKilnworthChannelOptionsToCache(999999, false, false), 0);
    EXPECT_EQ(engine().applyKilnworthChannelOptionsToCache(999999, true, false), 2);
    putSample(-56, nullptr, 44100.0);
    EXPECT_EQ(engine().applyKilnworthChannelOptionsToCache(-56, false, true), 4);

    struct Case {
        const char* name;
        Channels input;
        bool mono, invert;
        Channels expected;
    } cases[] = {
        {"mono", {{1, 3}, {3, 5}}, true, false, {{2, 4}, {2, 4}}},
        {"mono then invert", {{1, 3}, {3, 5}}, true, true, {{-2, -4}, {-2, -4}}},
        {"mono of three channels", {{3}, {6}, {0}}, true, false, {{3}, {3}, {3}}},
        {"invert one channel", {{1, -2}}, false, true, {{-1, 2}}},
        {"mono on one channel does nothing", {{1, -2}}, true, false, {{1, -2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = addSample(c.input, 44100.0);
        ASSERT_EQ(engine().applyKilnworthChannelOptionsToCache(id, c.mono, c.invert), 0);
        EXPECT_EQ(samples(id), c.expected);
    }
}

TEST_F(RegionStepsTest, RegionFades)
{
    // Negative percentages count as no fade, so this returns before the unknown id matters.
    EXPECT_EQ(engine().applyKilnworthRegionFadesToCache(999999, 0, -20), 0) << "no fade is checked before the lookup";
    EXPECT_EQ(engine().applyKilnworthRegionFadesToCache(999999, 10, 0), 2);

    // Both fades span all 1000 frames and multiply where they overlap. The fade-in gain is i /
    // 1000 and the fade-out gain (999 - i) / 1000, so frame 500 gets 0.5 * 0.499. The divisor is
    // the fade length, not the length minus one as in the micro fades.
    const int full = addSample({constant(1000, 1.0f)}, 44100.0);
    ASSERT_EQ(engine().applyKilnworthRegionFadesToCache(full, 100, 100), 0);
    auto out = samples(full)[0];
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[999], 0.0f);
    EXPECT_FLOAT_EQ(out[500], 0.5f * 0.499f);
    EXPECT_FLOAT_EQ(out[250], 0.25f * 0.749f);

    const int tiny = addSample({constant(1000, 1.0f)}, 44100.0);
    ASSERT_EQ(engine().applyKilnworthRegionFadesToCache(tiny, 0.04f, 0.04f), 0);
    EXPECT_EQ(samples(tiny)[0], constant(1000, 1.0f)) << "0.04 % of 1000 frames rounds to no fade";

    // 20 % of ten frames is a two-frame fade-in with gains 0 and 0.5, and the fade-out covers all
    // ten. Frame 1 is therefore 0.5 * 0.8 = 0.4, and from frame 2 on the fade-out acts alone.
    const int ten = addSample({constant(10, 1.0f)}, 44100.0);
    ASSERT_EQ(engine().applyKilnworthRegionFadesToCache(ten, 20, 500), 0) << "fade-out clamps to 100 %";
    EXPECT_EQ(samples(ten)[0], (std::vector<float>{0, 0.4f, 0.7f, 0.6f, 0.5f, 0.4f, 0.3f, 0.2f, 0.1f, 0}));

    // A buffer without channels is accepted here, while the micro fades answer 6 for it.
    const int noChannels = addSample({}, 44100.0);
    EXPECT_EQ(engine().applyKilnworthRegionFadesToCache(noChannels, 50, 50), 0);
}

TEST_F(RegionStepsTest, MicroFades)
{
    // 3 ms at 44100 Hz: 132-sample ramps at both ends.
    const int id = addSample({constant(1000, 1.0f)}, 44100.0);
    // 132.3 samples round to 132. Dividing by 131 makes the ramp start at 0 and reach exactly 1 on
    // its last sample, so frames 132 and 867 are the first untouched ones from either end.
    ASSERT_EQ(engine().applyKilnworthMicroFadesToCache(id, 3.0f), 0);
    const auto out = samples(id)[0];
    for (int k : {0, 1, 65, 131}) {
        EXPECT_FLOAT_EQ(out[(size_t) k], (float) k / 131.0f) << k;
        EXPECT_FLOAT_EQ(out[(size_t) (999 - k)], (float) k / 131.0f) << k;
    }
    EXPECT_EQ(out[132], 1.0f);
    EXPECT_EQ(out[867], 1.0f);

    // Shorter than both ramps: a sample in the overlap is scaled twice.
    const int shortId = addSample({constant(200, 1.0f)}, 44100.0);
    // Frame 100 is 100 samples from the start and 99 from the end of the 200, so both ramps apply
    // to it.
    ASSERT_EQ(engine().applyKilnworthMicroFadesToCache(shortId, 3.0f), 0);
    EXPECT_FLOAT_EQ(samples(shortId)[0][100], (100.0f / 131.0f) * (99.0f / 131.0f));

    // At 100 Hz, 3 ms rounds to 0 samples, raised to 1: only the end samples go.
    const int coarse = addSample({{1, 1, 1, 1}}, 100.0);
    ASSERT_EQ(engine().applyKilnworthMicroFadesToCache(coarse, 3.0f), 0);
    EXPECT_EQ(samples(coarse)[0], (std::vector<float>{0, 1, 1, 0}));

    // One fixture per code: no buffer is 4, a rate of 0 or below is 5, and no frames is 6.
    // makeBuffer gives a list without channels 0 frames, so it also ends in 6.
    const int empty = addSample({{}}, 44100.0);
    const int badRate = addSample({{1}}, -1.0);
    const int noChannels = addSample({}, 44100.0);
    putSample(-57, nullptr, 44100.0);
    EXPECT_EQ(engine().applyKilnworthMicroFadesToCache(999999, 3), 2);
    EXPECT_EQ(engine().applyKilnworthMicroFadesToCache(-57, 3), 4);
    EXPECT_EQ(engine().applyKilnworthMicroFadesToCache(badRate, 3), 5);
    EXPECT_EQ(engine().applyKilnworthMicroFadesToCache(empty, 3), 6);
    EXPECT_EQ(engine().applyKilnworthMicroFadesToCache(noChannels, 3), 6) << "no channels means no frames";
}

// One second of ramp at 44100 Hz. Attack 50 trims nothing, 75 trims 11025 frames and 100 trims
// 22050, and 250 is clamped to 100. The fade lasts 350 ms times (attack / 100)^1.15: 15435 frames
// at 100 and about 6955 at 50.
TEST_F(RegionStepsTest, AttackTrimAndExponentialFade)
{
    struct Case {
        float attack;
        int expectedFrames;
        int expectedFadeLength;
    } cases[] = {
        {100, 22050, 15435},
        {50, 44100, (int) std::llround(44100.0 * std::pow(0.5, 1.15) * 350.0 / 1000.0)},
        {75, 44100 - 11025, (int) std::llround(44100.0 * std::pow(0.75, 1.15) * 350.0 / 1000.0)},
        {250, 22050, 15435},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attack);
        const int id = addSample({ramp(44100)}, 44100.0);
        ASSERT_EQ(engine().applyKilnworthFadeInToCache(id, c.attack), 0);
        const auto out = samples(id)[0];
        ASSERT_EQ((int) out.size(), c.expectedFrames);
        // The trim comes off the front, so on a ramp an unfaded output frame i holds skip + i.
        const int skip = 44100 - c.expectedFrames;
        const int n = c.expectedFadeLength;
        EXPECT_EQ(out[0], 0.0f);
        const int k = n / 2;
        // The curve is 1 - exp(-1.5 t) with t from 0 to 1, divided by its value at t = 1 so that
        // it ends on full gain. It rises quickly at first: halfway through, the gain is already
        // about 0.68.
        const double gain = (1.0 - std::exp(-1.5 * k / (n - 1.0))) / 0.77686983;
        EXPECT_NEAR(out[(size_t) k], (skip + k) * gain, 1e-2);
        EXPECT_NEAR(out[(size_t) n - 1], (float) (skip + n - 1), 1e-2) << "the curve reaches 1 at its end";
        EXPECT_EQ(out[(size_t) n], (float) (skip + n)) << "after the fade the audio is unchanged";
    }

    const int zero = addSample({ramp(10)}, 44100.0);
    ASSERT_EQ(engine().applyKilnworthFadeInToCache(zero, -30), 0);
    EXPECT_EQ(samples(zero)[0], ramp(10));

    // The attack step's own order: unknown or bufferless 2, then rate or frames 5, then "no attack".
    putSample(-58, nullptr, 44100.0);
    const int badRate = addSample({{1}}, 0.0);
    const int empty = addSample({{}}, 44100.0);
    // Unlike the channel options, region fades and width, an attack of 0 does not skip the lookup,
    // so an unknown id still gives 2.
    EXPECT_EQ(engine().applyKilnworthFadeInToCache(999999, 0), 2);
    EXPECT_EQ(engine().applyKilnworthFadeInToCache(-58, 50), 2);
    EXPECT_EQ(engine().applyKilnworthFadeInToCache(badRate, 0), 5);
    EXPECT_EQ(engine().applyKilnworthFadeInToCache(empty, 50), 5);
}

TEST_F(RegionStepsTest, WidthAndWidener)
{
    EXPECT_EQ(engine().applyKilnworthWidthToCache(999999, 0.005f), 0) << "no width is checked before the lookup";
    EXPECT_EQ(engine().applyKilnworthWidthToCache(999999, 50), 2);

    // Width -100 removes the side and leaves the mid in both channels: (1 + 0) / 2 = 0.5 and (0.5
    // - 0.5) / 2 = 0.
    const int collapse = addSample({{1, 0.5f}, {0, -0.5f}}, 48000.0);
    ASSERT_EQ(engine().applyKilnworthWidthToCache(collapse, -100), 0);
    EXPECT_EQ(samples(collapse), (Channels{{0.5f, 0}, {0.5f, 0}}));

    const int wide = addSample({{1, 0.5f}, {0, -0.5f}, {7, 7}}, 48000.0);
    ASSERT_EQ(engine().applyKilnworthWidthToCache(wide, 300), 0) << "width clamps to +100 %";
    EXPECT_EQ(samples(wide), (Channels{{1.5f, 1.0f}, {-0.5f, -1.0f}, {7, 7}})) << "side doubled, third channel untouched";

    // One channel at 48000 Hz: an 18-sample delay and two channels.
    std::vector<float> impulse(40, 0.0f);
    // A single impulse shows the widener's gains and delay directly. The side signal is 0.42 times
    // the input minus its copy 18 samples later, added on the left and subtracted on the right.
    // Frame 5 becomes 1.42 and 0.58, and frame 23 becomes -0.42 and 0.42, so the sum of both
    // channels keeps just the original impulse.
    impulse[5] = 1.0f;
    const int mono = addSample({impulse}, 48000.0);
    ASSERT_EQ(engine().applyKilnworthWidthToCache(mono, 100), 0);
    const auto out = samples(mono);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_FLOAT_EQ(out[0][5], 1.42f);
    EXPECT_FLOAT_EQ(out[1][5], 0.58f);
    EXPECT_FLOAT_EQ(out[0][23], -0.42f);
    EXPECT_FLOAT_EQ(out[1][23], 0.42f);
    // Zeros on both sides of frame 23 show that the delay is a whole number of samples.
    EXPECT_EQ(out[0][22], 0.0f);
    EXPECT_EQ(out[0][24], 0.0f);

    // Negative width has no side to remove from one channel, so the sample stays mono and
    // unchanged.
    const int negative = addSample({impulse}, 48000.0);
    ASSERT_EQ(engine().applyKilnworthWidthToCache(negative, -100), 0);
    EXPECT_EQ(samples(negative), (Channels{impulse}));
}

// Widening turns the mono sample into two channels and full attack shortens it, so both need a new
// buffer. Playback must have let go of the sample by the time each step returns.
TEST_F(RegionStepsTest, StepsThatReplaceABufferDetachItFromPlaybackFirst)
{
    const int id = addSample({constant(48000, 0.1f)}, 48000.0);
    ASSERT_EQ(engine().playCached(id, 0, 100), 0);
    ASSERT_EQ(engine().applyKilnworthWidthToCache(id, 100), 0);
    {
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        EXPECT_EQ(engine().deviceGraph.memorySource(), nullptr);
        EXPECT_FALSE(engine().deviceGraph.transportView().isPlaying());
    }
    // The width step stopped playback, so the sample has to be started again to test the attack
    // step.
    ASSERT_EQ(engine().playCached(id, 0, 100), 0);
    ASSERT_EQ(engine().applyKilnworthFadeInToCache(id, 100), 0);
    std::lock_guard<std::mutex> lock(engine().mainMutex);
    EXPECT_EQ(engine().deviceGraph.memorySource(), nullptr);
}

} // namespace

namespace {

// Millisecond and percent inputs arrive unclamped: NaN counts as 0 and
// infinities clamp, so every step still answers with a defined result.
TEST_F(RegionStepsTest, NonFiniteInputsAreClampedNotConverted)
{
    const float inf = INFINITY;
    // The endless fade is cut to the five frames, with gains 0, 0.25, 0.5, 0.75 and 1 from each
    // end. Multiplied, they give 0.25 * 0.75 beside the ends and 0.5 * 0.5 = 0.25 in the middle.
    const int micro = addSample({constant(5, 1.0f)}, 1000.0);
    ASSERT_EQ(engine().applyKilnworthMicroFadesToCache(micro, inf), 0);
    EXPECT_EQ(samples(micro)[0], (std::vector<float>{0, 0.25f * 0.75f, 0.25f, 0.25f * 0.75f, 0}))
        << "an endless fade spans the whole region from both ends";
    // NaN becomes 0 ms, which is still raised to one sample, so the two end samples go to 0.
    const int microNan = addSample({constant(4, 1.0f)}, 1000.0);
    ASSERT_EQ(engine().applyKilnworthMicroFadesToCache(microNan, NAN), 0);
    EXPECT_EQ(samples(microNan)[0], (std::vector<float>{0, 1, 1, 0}));

    // The channels hold different levels, so any mixing, widening or gain from a NaN setting would
    // change them.
    const int steady = addSample({constant(8, 1.0f), constant(8, 0.5f)}, 1000.0);
    EXPECT_EQ(engine().applyKilnworthFadeInToCache(steady, NAN), 0);
    EXPECT_EQ(engine().applyKilnworthWidthToCache(steady, NAN), 0);
    EXPECT_EQ(engine().applyKilnworthRegionFadesToCache(steady, NAN, NAN), 0);
    EXPECT_EQ(engine().applyKilnworthDistortionToCache(steady, NAN, 0, true), 0);
    EXPECT_EQ(samples(steady), (Channels{constant(8, 1.0f), constant(8, 0.5f)}));

    const int attack = addSample({constant(1000, 1.0f)}, 1000.0);
    ASSERT_EQ(engine().applyKilnworthFadeInToCache(attack, inf), 0);
    EXPECT_EQ(samples(attack)[0].size(), 500u) << "an endless attack is full attack";

    // The curve rises from 0 to 1 across the span. Reaching 1 at frame 99 and not yet at 98 shows
    // that it is stretched over all 100 frames; a shorter span would have reached 1 earlier.
    setCurve(0, 1, {0, 1}, {0, 1});
    for (float span : {inf, NAN, -inf}) {
        const int id = addSample({constant(100, 1.0f)}, 1000.0);
        ASSERT_EQ(engine().applyKilnworthAutomationToCache(id, 0, 0, false, false, 0, 0, false, 0, 0, span), 0);
        EXPECT_FLOAT_EQ(samples(id)[0][99], 1.0f) << "the span is the whole region";
        EXPECT_LT(samples(id)[0][98], 1.0f);
    }

    setPreview({constant(100, 1.0f)}, 1000.0);
    // NaN settings leave the length at 100, and the closing fade shrinks to one sample: frame 98
    // keeps its level and frame 99 is 0.
    ASSERT_EQ(engine().finaliseKilnworthBuffer(1000.0, NAN, NAN, NAN, NAN, false, false, {}), 0);
    EXPECT_EQ(preview()[0].size(), 100u);
    EXPECT_EQ(preview()[0][98], 1.0f);
    EXPECT_EQ(preview()[0][99], 0.0f);
    // The finalise above rewrote the preview, so the next one needs a new buffer.
    setPreview({constant(100, 1.0f)}, 1000.0);
    ASSERT_EQ(engine().finaliseKilnworthBuffer(1000.0, 0, inf, -inf, inf, false, false, {}), 0);
    EXPECT_EQ(preview()[0].size(), 120u) << "pitch -inf clamps to -24 (400 frames), shorten +inf to 100 % (30 % kept)";
}

} // namespace
