// The automation store (validation, merge, easing) and its rendering into a region.
#include "ForgeTestSupport.h"
#include "forge/KilnworthDriveCurves.h"

#include <cmath>

using namespace forgetest;

namespace {

// Checks automation curves from the store to the audio they change. A curve is stored per region
// and parameter, where it is validated, cleaned and counted by a generation number;
// applyKilnworthAutomationToCache then rewrites a cached sample in place with the curves of one
// region, and samples() reads the result. Curves must therefore be set before the apply call, and
// each apply needs a fresh sample. The accessors here take the main mutex themselves, which is not
// recursive, so they must not be called with it held.
class AutomationTest : public EngineTest {
protected:
    // Returns a copy made under the lock, so the caller can inspect it after the mutex is
    // released.
    KilnworthAutomationCurve curve(int region, int parameter)
    {
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        return engine().forge.stateLocked().automationCurveLocked(region, parameter);
    }
    uint64_t generation()
    {
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        return engine().forge.automationGenerationLocked();
    }
};

// A bad region or parameter is refused before the store is touched. Bad arrays are refused later:
// the old curve is already gone and the generation has moved by one when code 8 comes back. A
// count of zero or less is a valid way to clear, whatever the pointers are.
TEST_F(AutomationTest, SetterValidationOrder)
{
    const float t[] = {0.5f}, v[] = {0.5f};
    setCurve(1, 2, {0.5f}, {0.5f});
    const uint64_t before = generation();

    struct Case {
        const char* name;
        int region, parameter;
        const float *times, *values;
        int count, code;
        bool generationMoves, emptyAfter;
    } cases[] = {
        {"region 3", 3, 2, t, v, 1, 8, false, false},
        {"region -1", -1, 2, t, v, 1, 8, false, false},
        {"parameter 8", 1, 8, t, v, 1, 8, false, false},
        {"parameter -1", 1, -1, t, v, 1, 8, false, false},
        {"null times with points", 1, 2, nullptr, v, 1, 8, true, true},
        {"null values with points", 1, 2, t, nullptr, 1, 8, true, true},
        {"count 0 with null arrays clears", 1, 2, nullptr, nullptr, 0, 0, true, true},
        {"negative count clears", 1, 2, t, v, -4, 0, true, true},
    };
    uint64_t expected = before;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setCurve(1, 2, {0.5f}, {0.5f});
        // Read after the curve is put back, so that only the call under test can account for a
        // change.
        expected = generation();
        EXPECT_EQ(engine().setKilnworthAutomation(c.region, c.parameter, c.times, c.values, c.count), c.code);
        EXPECT_EQ(generation(), expected + (c.generationMoves ? 1 : 0));
        EXPECT_EQ(curve(1, 2).empty(), c.emptyAfter);
    }

    // One point over the limit of 1024. The times are about 0.001 apart, far more than the merging
    // distance, so the accepted call must keep all 1024.
    std::vector<float> times(1025), values(1025, 0.5f);
    for (size_t i = 0; i < times.size(); ++i)
        times[i] = (float) i / 1025.0f;
    EXPECT_EQ(tessarine_engine_set_kilnworth_automation(0, 1, times.data(), values.data(), 1025), 8);
    EXPECT_TRUE(curve(0, 1).empty()) << "a refused curve is left empty";
    EXPECT_EQ(tessarine_engine_set_kilnworth_automation(0, 1, times.data(), values.data(), 1024), 0);
    EXPECT_EQ(curve(0, 1).times.size(), 1024u);
}

// A merged point keeps the earlier time and takes the later value. In the clamping case (1.7, -3)
// becomes (1, 0) and (-2, 4) becomes (0, 1), and sorting then swaps them. An infinite value drops
// its whole point instead of being clamped to 1.
TEST_F(AutomationTest, PointsAreClampedSortedAndMerged)
{
    struct Case {
        const char* name;
        std::vector<float> times, values;
        std::vector<float> storedTimes, storedValues;
    } cases[] = {
        {"equal times: the later wins", {0.5f, 0.5f}, {0.2f, 0.9f}, {0.5f}, {0.9f}},
        {"closer than 0.00001 merges", {0.5f, 0.500005f}, {0.2f, 0.9f}, {0.5f}, {0.9f}},
        {"0.00002 apart stays", {0.5f, 0.50002f}, {0.2f, 0.9f}, {0.5f, 0.50002f}, {0.2f, 0.9f}},
        {"clamped into 0..1", {1.7f, -2.0f}, {-3.0f, 4.0f}, {0.0f, 1.0f}, {1.0f, 0.0f}},
        {"sorted, stable for equal times", {0.8f, 0.1f, 0.8f}, {0.3f, 0.6f, 0.7f}, {0.1f, 0.8f}, {0.6f, 0.7f}},
        {"non-finite points dropped", {NAN, 0.3f, 0.4f}, {0.1f, INFINITY, 0.6f}, {0.4f}, {0.6f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setCurve(2, 5, c.times, c.values);
        EXPECT_EQ(curve(2, 5).times, c.storedTimes);
        EXPECT_EQ(curve(2, 5).values, c.storedValues);
    }
}

TEST(AutomationCurve, EasedValues)
{
    auto make = [](std::vector<float> t, std::vector<float> v) {
        KilnworthAutomationCurve c;
        c.assign(t.data(), v.data(), (int) t.size());
        return c;
    };
    const auto single = make({0.4f}, {0.7f});
    for (double t : {0.0, 0.4, 0.9, 1.0})
        EXPECT_FLOAT_EQ((float) single.valueAt(t), 0.7f);
    // A curve without points yields 0 rather than failing.
    EXPECT_EQ(KilnworthAutomationCurve{}.valueAt(0.5), 0.0);

    // The first three cases sit a quarter of the way from 0.2 to 0.8, where a straight line gives
    // 0.35. A turn at the start lowers that by 0.0151875, a turn at the end raises it by
    // 0.0050625, and with both the two add up to 0.339875. A first or last point does not count as
    // a turn.
    struct Case {
        const char* name;
        KilnworthAutomationCurve curve;
        double t, expected;
    } cases[] = {
        {"dip then peak: both ends turn", make({0, 0.25f, 0.5f, 0.75f}, {0.8f, 0.2f, 0.8f, 0.2f}), 0.3125, 0.339875},
        {"only the start turns", make({0, 0.25f, 0.5f, 0.75f}, {0.8f, 0.2f, 0.8f, 0.9f}), 0.3125, 0.3348125},
        {"only the end turns", make({0, 0.25f, 0.5f}, {0.2f, 0.8f, 0.2f}), 0.0625, 0.3550625},
        {"straight run is linear", make({0, 0.5f, 1}, {0.2f, 0.5f, 0.8f}), 0.25, 0.35},
        {"before the first point", make({0.2f, 0.6f}, {0.3f, 0.9f}), 0.1, 0.3},
        {"after the last point", make({0.2f, 0.6f}, {0.3f, 0.9f}), 0.9, 0.9},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(c.curve.valueAt(c.t), c.expected, 1e-6) << c.name;
}

// Each sample holds its own index, so an output value tells which source position was read.
std::vector<float> ramp(int frames) { return generate(frames, [](int i) { return (float) i; }); }

// Runs region 0 with both filters off and no body drive. Its pitch curve takes effect too, which
// the pitch test relies on.
int applyVolumeOnly(TessarineAudioEngine& engine, int id, float spanMs)
{
    return engine.applyKilnworthAutomationToCache(id, 0, 0, false, false, 0, 0, false, 0, 0, spanMs);
}

TEST_F(AutomationTest, StepCodesAndNoCurve)
{
    // The sample id is unknown as well, so code 8 rather than 2 shows that the region is checked
    // first.
    EXPECT_EQ(engine().applyKilnworthAutomationToCache(999999, 3, 0, false, false, 0, 0, false, 0, 0, 0), 8);
    EXPECT_EQ(engine().applyKilnworthAutomationToCache(999999, -1, 0, false, false, 0, 0, false, 0, 0, 0), 8);
    putSample(-61, nullptr, 1000.0);
    const int badRate = addSample({{1}}, 0.0);
    const int empty = addSample({{}}, 1000.0);
    EXPECT_EQ(applyVolumeOnly(engine(), 999999, 0), 2);
    EXPECT_EQ(applyVolumeOnly(engine(), -61, 0), 4);
    EXPECT_EQ(applyVolumeOnly(engine(), badRate, 0), 5);
    EXPECT_EQ(applyVolumeOnly(engine(), empty, 0), 6);

    const int id = addSample({ramp(10)}, 1000.0);
    setCurve(1, 1, {0}, {0}); // another region's curve
    ASSERT_EQ(applyVolumeOnly(engine(), id, 0), 0);
    // Exact equality: without a curve the samples must not even pick up rounding from a resampling
    // or gain pass.
    EXPECT_EQ(samples(id)[0], ramp(10)) << "region 0 has no curve";
}

TEST_F(AutomationTest, PitchCurveAtDoubleSpeedEndsInSilence)
{
    // Output frame i reads source frame 2i, so frame 49 reads 98 and from frame 50 on the source
    // has run out. The length stays at 100 and the rest is filled with zeros.
    setCurve(0, 0, {0}, {0.75f});
    const int id = addSample({ramp(100), ramp(100)}, 1000.0);
    ASSERT_EQ(applyVolumeOnly(engine(), id, 0), 0);
    const auto out = samples(id);
    ASSERT_EQ(out[0].size(), 100u);
    EXPECT_EQ(out[0][10], 20.0f);
    EXPECT_EQ(out[1][49], 98.0f);
    for (int i = 50; i < 100; ++i)
        ASSERT_EQ(out[0][(size_t) i], 0.0f) << i;

    setCurve(0, 0, {0}, {0.25f}); // half speed: cut at the length
    const int slow = addSample({ramp(100)}, 1000.0);
    ASSERT_EQ(applyVolumeOnly(engine(), slow, 0), 0);
    // Half of 99 is 49.5, midway between two source samples, so this also checks the
    // interpolation.
    EXPECT_EQ(samples(slow)[0][99], 49.5f);
}

// The curve is linear in decibels: value v gives -60 * (1 - v) dB, so 0 is a gain of 0.001 and 1
// is unity.
TEST_F(AutomationTest, VolumeFloorAndSpan)
{
    setCurve(0, 1, {0}, {0});
    const int floorId = addSample({constant(10, 1.0f)}, 1000.0);
    ASSERT_EQ(applyVolumeOnly(engine(), floorId, 0), 0);
    EXPECT_FLOAT_EQ(samples(floorId)[0][5], 0.001f) << "-60 dB, not silence";

    // 0 -> 1 over the span; a third of the way is -40 dB.
    setCurve(0, 1, {0, 1}, {0, 1});
    // A span of 0 stretches the curve over the whole sample. Position is i / (n - 1): frame 333 of
    // 999 is exactly a third, and dividing by 1000 instead would miss the tolerance.
    const int whole = addSample({constant(1000, 1.0f)}, 1000.0);
    ASSERT_EQ(applyVolumeOnly(engine(), whole, 0), 0);
    auto out = samples(whole)[0];
    EXPECT_FLOAT_EQ(out[0], 0.001f);
    EXPECT_NEAR(out[333], 0.01f, 1e-6);
    EXPECT_FLOAT_EQ(out[999], 1.0f);

    // At 1000 Hz a span of 100 ms is 100 frames, so frame 33 of 99 is the same third as before.
    const int spanned = addSample({constant(1000, 1.0f)}, 1000.0);
    ASSERT_EQ(applyVolumeOnly(engine(), spanned, 100), 0);
    out = samples(spanned)[0];
    EXPECT_NEAR(out[33], 0.01f, 1e-6);
    EXPECT_FLOAT_EQ(out[99], 1.0f) << "the last value is reached at 100 ms";
    EXPECT_FLOAT_EQ(out[700], 1.0f) << "and held";
}

// Width 0 puts the mean of both channels, (1 + 0) / 2, into each; 0.5 is the neutral setting and
// must return the samples bit for bit.
TEST_F(AutomationTest, WidthCurve)
{
    setCurve(2, 5, {0}, {0});
    const int mono = addSample({{1, 0}, {0, 1}}, 1000.0);
    ASSERT_EQ(engine().applyKilnworthAutomationToCache(mono, 2, 0, false, false, 0, 0, false, 0, 0, 0), 0);
    EXPECT_EQ(samples(mono), (Channels{{0.5f, 0.5f}, {0.5f, 0.5f}}));

    setCurve(2, 5, {0}, {0.5f});
    const int kept = addSample({{1, 0}, {0, 1}}, 1000.0);
    ASSERT_EQ(engine().applyKilnworthAutomationToCache(kept, 2, 0, false, false, 0, 0, false, 0, 0, 0), 0);
    EXPECT_EQ(samples(kept), (Channels{{1, 0}, {0, 1}}));
}

TEST_F(AutomationTest, FilterAndDriveCurves)
{
    // Frame 6000 is about 136 ms in, late enough for the filters to settle on the steady input.
    // The lambda returns a value, so it has to use EXPECT, as ASSERT needs a void function. Each
    // group below uses a region of its own, so the curves do not stack.
    const auto run = [&](int region, int tailMode, bool body, bool hpOn, bool lpOn) {
        const int id = addSample({constant(8000, 0.5f)}, 44100.0);
        EXPECT_EQ(engine().applyKilnworthAutomationToCache(id, region, tailMode, body, hpOn, 20, 0, lpOn, 20000, 0, 0), 0);
        return samples(id)[0][6000];
    };
    // A high-pass curve at 20 kHz removes a steady level only when the high-pass is on.
    setCurve(0, 2, {0}, {1});
    EXPECT_NEAR(run(0, 0, false, true, false), 0.0f, 1e-4);
    EXPECT_EQ(run(0, 0, false, false, false), 0.5f);
    // A resonance curve alone automates the low-pass at its static frequency.
    setCurve(1, 7, {0}, {0});
    EXPECT_NEAR(run(1, 0, true, false, true), 0.5 / 1.014, 1e-4);
    // Drive through the body curve or the tail curve of the mode.
    setCurve(2, 4, {0}, {1});
    // Both calls use the same stored drive curve and tail mode 2; the body flag alone decides
    // which shape is applied.
    EXPECT_NEAR(run(2, 2, false, false, false), kilnworth::TailCurve(1, 2)(0.5f), 1e-4);
    EXPECT_NEAR(run(2, 2, true, false, false), kilnworth::BodyCurve(1)(0.5f), 1e-4);
}

} // namespace
