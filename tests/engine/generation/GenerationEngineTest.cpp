// The render surprise, the Plexwell classic render and the partial morphs
// through their C functions on the real engine, with no output device.
#include "GenerationTestSupport.h"
#include "support/EngineFixture.h"
#include "TessarineAudioEngine.h"
#include "tessarine_engine.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <thread>
#include <vector>

namespace {

// Moves the buffer to the heap and stores it under mainMutex, which the store functions ending in
// Locked are called with throughout these tests. The label given here is the one a later test
// expects to find unchanged after the surprise has rewritten the sample.
int cacheBuffer(juce::AudioBuffer<float> buffer, double rate)
{
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    return gAudioEngine.insertCachedSampleLocked(std::make_unique<juce::AudioBuffer<float>>(std::move(buffer)), rate,
                                                 "generation-test");
}

int cacheConstant(int channels, int frames, float value, double rate = 44100)
{
    return cacheBuffer(gentest::makeBuffer(channels, frames, [=](int, int) { return value; }), rate);
}

// The copy is made while mainMutex is still held, so a test can keep it after the engine rewrites
// or drops the sample. An unknown id or an entry without a buffer gives an empty buffer and leaves
// rate and label untouched.
juce::AudioBuffer<float> copyCached(int id, double* rate = nullptr, std::string* label = nullptr)
{
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    auto* sample = gAudioEngine.findCachedSampleLocked(id);
    if (sample == nullptr || sample->buffer == nullptr)
        return {};
    if (rate != nullptr)
        *rate = sample->sampleRate;
    if (label != nullptr)
        *label = sample->label;
    return *sample->buffer;
}

// Tests take this count before and after refused calls to show that those calls stored nothing.
size_t cachedCount()
{
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    return gAudioEngine.sampleStore.sizeLocked();
}

// One engine without an output device serves the whole suite. Several tests insert entries under
// the same fixed ids, such as 900001, so the cache is cleared after each test rather than once at
// the end.
class GenerationEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tessarine::testing::initWithoutDevice(), 0); }
    static void TearDownTestSuite() { tessarine_engine_shutdown(); }
    void TearDown() override { tessarine_engine_clear_cache(); }
};

const int kOne[1] = {1};
const float kFull[1] = {1.0f};
const int kKickCategory[1] = {1};

} // namespace

// Declared first: these run before the engine starts.
TEST(GenerationBeforeStart, CodesOfANotReadyEngine)
{
    // Guards the order this test depends on: if the engine were already running, the calls below
    // would be answered by a ready engine and the codes would mean something else.
    ASSERT_FALSE(tessarine_engine_is_ready());
    // The surprise answers -2 here, the same code it gives for an unknown id on a running engine,
    // while the three create functions answer -1.
    EXPECT_EQ(tessarine_engine_apply_render_surprise(12345, 50, 50, 0, 0), -2);
    EXPECT_EQ(tessarine_engine_create_plexwell_classic(kOne, kFull, kKickCategory, 1, 0, 8, 0, 0, 0), -1);
    EXPECT_EQ(tessarine_engine_create_dravel_cqt_morph(1, 2, 50), -1);
    EXPECT_EQ(tessarine_engine_create_plexwell_cqt_morph(1, 2, 50, 5, 120, 20), -1);
}

TEST_F(GenerationEngine, RenderSurpriseCodesAndTheNoOp)
{
    EXPECT_EQ(tessarine_engine_apply_render_surprise(999999, 50, 50, 0, 0), -2);
    {
        // These entries go straight into the store because cacheBuffer always supplies a buffer.
        // The block has to end before the next helper call: cacheBuffer locks the same mutex, and
        // a std::mutex must not be locked twice by one thread.
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        gAudioEngine.sampleStore.insertAtLocked(900001, {nullptr, 44100.0, "empty"});
        gAudioEngine.sampleStore.insertAtLocked(900002,
                                                {std::make_unique<juce::AudioBuffer<float>>(1, 10), 0.0, "no rate"});
    }
    // An entry without a buffer gives -3, a sample rate of 0 gives -4, and a buffer with a channel
    // but no frames gives -5.
    EXPECT_EQ(tessarine_engine_apply_render_surprise(900001, 50, 50, 0, 0), -3);
    EXPECT_EQ(tessarine_engine_apply_render_surprise(900002, 50, 50, 0, 0), -4);
    const int silentFrames = cacheBuffer(juce::AudioBuffer<float>(1, 0), 44100);
    EXPECT_EQ(tessarine_engine_apply_render_surprise(silentFrames, 50, 50, 0, 0), -5);

    const int id = cacheBuffer(gentest::sine(2, 4410, 44100, 440, 0.3f), 44100);
    const auto before = copyCached(id);
    const auto automationGeneration = [] {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        return gAudioEngine.forge.automationGenerationLocked();
    };
    const uint64_t generation = automationGeneration();
    // With both amounts at 0 the call succeeds and leaves the samples the same to the bit, yet the
    // automation generation still goes up by exactly one.
    EXPECT_EQ(tessarine_engine_apply_render_surprise(id, 0, 0, 0, 1), 0);
    EXPECT_TRUE(gentest::identical(copyCached(id), before));
    EXPECT_EQ(automationGeneration(), generation + 1);
}

TEST_F(GenerationEngine, RenderSurpriseStretchesInPlaceAndStopsItsPlayback)
{
    const int id = cacheBuffer(gentest::sine(2, 44100, 44100, 220, 0.3f), 44100);
    ASSERT_EQ(tessarine_engine_play_cached(id, 0, 100), 0);
    // The sample lasts one second, so after 50 ms the surprise arrives while it should still be
    // playing.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(tessarine_engine_apply_render_surprise(id, 0, 100, 0, 1), 0);
    double position = 0, duration = 0;
    // Starts at 1 so that the check below passes only if the telemetry call really writes a 0.
    int playing = 1;
    tessarine_engine_get_playback_telemetry(&position, &duration, &playing);
    EXPECT_EQ(playing, 0);

    double rate = 0;
    std::string label;
    const auto after = copyCached(id, &rate, &label);
    // An amount of 100 for the stretch makes the sample five times as long, so 44100 frames become
    // 220500. The result sits under the same id with its rate and label kept, and its peak is set
    // to 0.95.
    EXPECT_EQ(after.getNumSamples(), 5 * 44100);
    EXPECT_EQ(rate, 44100);
    EXPECT_EQ(label, "generation-test");
    EXPECT_EQ(gentest::peakOf(after), 0.95f);

    // Both effects with Ombra first; the result is still levelled at 0.95.
    EXPECT_EQ(tessarine_engine_apply_render_surprise(id, 100, 10, 0, 0), 0);
    EXPECT_EQ(gentest::peakOf(copyCached(id)), 0.95f);
}

TEST_F(GenerationEngine, PlexwellClassicLengths)
{
    // Categories and frames run in parallel, one entry per layer. The two floats are passed on as
    // the requested length and the fixed length, both in seconds.
    struct Case {
        const char* what;
        std::vector<int> categories;
        std::vector<int> frames;
        float length, fixed;
        int expected;
    };
    // A fixed length above 0 wins and is held between 0.001 s and 60 s: 0.0005 s is raised to
    // 0.001 s, or 44 frames at 44100. A fixed length of 0, NaN or minus infinity is ignored. Then
    // a layer outside category 8 brings its own length, as with the 30000 frames that ignore the 8
    // s asked for. With only category 8 the requested length counts, held between 0.1 s and 60 s,
    // and NaN ends at the lower limit of 4410 frames.
    const Case cases[] = {
        {"kick root, 0.5 s", {1}, {22050}, 8.0f, 0.0f, 22050},
        {"one atmosphere, 12 s", {6}, {12 * 44100}, 8.0f, 0.0f, 12 * 44100},
        {"mid root and foley", {4, 8}, {30000, 1000}, 8.0f, 0.0f, 30000},
        {"two non-foley layers", {4, 2}, {30000, 1000}, 8.0f, 0.0f, 30000},
        {"bass root shorter than the length", {0, 7}, {10000, 1000}, 8.0f, 0.0f, 10000},
        {"only foley", {8, 8}, {1000, 3000}, 8.0f, 0.0f, 8 * 44100},
        {"only foley, short length", {8}, {1000}, 0.05f, 0.0f, 4410},
        {"only foley, 90 s", {8}, {1000}, 90.0f, 0.0f, 60 * 44100},
        {"only foley, NaN length", {8}, {1000}, std::nanf(""), 0.0f, 4410},
        {"only foley, +infinity", {8}, {1000}, INFINITY, 0.0f, 60 * 44100},
        {"only foley, -infinity", {8}, {1000}, -INFINITY, 0.0f, 4410},
        {"only foley, the largest float", {8}, {1000}, FLT_MAX, 0.0f, 60 * 44100},
        {"fixed 0.0005 s", {1}, {22050}, 8.0f, 0.0005f, 44},
        {"fixed 90 s", {1}, {22050}, 8.0f, 90.0f, 60 * 44100},
        {"fixed 1 s", {1}, {22050}, 8.0f, 1.0f, 44100},
        {"fixed +infinity", {1}, {22050}, 8.0f, INFINITY, 60 * 44100},
        {"fixed NaN: the length decides", {8}, {1000}, 2.0f, std::nanf(""), 2 * 44100},
        {"fixed -infinity: the length decides", {8}, {1000}, 2.0f, -INFINITY, 2 * 44100},
        {"both +infinity", {8}, {1000}, INFINITY, INFINITY, 60 * 44100},
    };
    for (const Case& c : cases) {
        std::vector<int> ids;
        std::vector<float> gains;
        for (size_t i = 0; i < c.categories.size(); ++i) {
            ids.push_back(cacheConstant(1, c.frames[i], 0.5f));
            gains.push_back(1.0f);
        }
        const int out = tessarine_engine_create_plexwell_classic(ids.data(), gains.data(), c.categories.data(),
                                                                 (int) ids.size(), 0, c.length, c.fixed, 0, 0);
        // A refused render stops the test here, since the checks below would otherwise run on an
        // empty copy.
        ASSERT_GT(out, 0) << c.what;
        double rate = 0;
        std::string label;
        const auto result = copyCached(out, &rate, &label);
        EXPECT_EQ(result.getNumSamples(), c.expected) << c.what;
        // The layers are mono, but the render has two channels. Its peak is brought to 0.977
        // whatever the layers or the length.
        EXPECT_EQ(result.getNumChannels(), 2) << c.what;
        EXPECT_EQ(rate, 44100.0);
        EXPECT_EQ(label, "__plexwell_classic__");
        EXPECT_FLOAT_EQ(gentest::peakOf(result), 0.977f) << c.what;
        // Clears inside the loop because the long rows are large: 60 s of stereo float at 44100
        // take about 21 MB each.
        tessarine_engine_clear_cache();
    }
}

TEST_F(GenerationEngine, PlexwellClassicLoopsFadesAndLevels)
{
    // A bass root of 20000 frames, a kick and a perc of 1000 frames at 0.25.
    const int bass = cacheConstant(2, 20000, 0.5f);
    const int kick = cacheConstant(1, 1000, 0.25f);
    const int perc = cacheConstant(1, 1000, 0.25f);
    const int ids[3] = {bass, kick, perc};
    const float gains[3] = {1, 1, 1};
    const int categories[3] = {0, 1, 7};
    // Only the mask and the gains vary between renders. The check inside is an EXPECT because the
    // ASSERT macros return without a value and so cannot be used in a lambda that returns a
    // buffer.
    auto render = [&](int mask, const float* layerGains) {
        const int out = tessarine_engine_create_plexwell_classic(ids, layerGains, categories, 3, 0, 8, 0, 1, mask);
        EXPECT_GT(out, 0);
        return copyCached(out);
    };
    // Mask 0: the kick plays once, the perc loops with 250-frame fades.
    const auto once = render(0, gains);
    ASSERT_EQ(once.getNumSamples(), 20000);
    // The final levelling divides by the mix's peak, so expected values are the plain sums times
    // this factor. At frame 500 the sum is 1.0 and the result 0.977; at frame 1500 the kick has
    // ended and 0.5 + 0.25 remain.
    const double scale = 0.977 / 1.0; // peak 0.5 + 0.25 + 0.25 at the kick's middle
    EXPECT_FLOAT_EQ(once.getSample(0, 500), (float) (1.0 * scale));
    EXPECT_FLOAT_EQ(once.getSample(1, 1500), (float) (0.75 * scale)); // perc repeated, kick over
    EXPECT_FLOAT_EQ(once.getSample(0, 1000), (float) (0.5 * scale)); // perc's repetition starts at weight 0
    // Frame 1100 is 100 frames into the perc's second pass. The 250-frame fade runs from 0 to 1
    // inclusive, so its weight is 100/249, about 0.402, and the sum before scaling is about 0.600.
    EXPECT_FLOAT_EQ(once.getSample(0, 1100), (float) ((0.5 + 0.25 * 100.0 / 249.0) * scale));
    // With the kick's mask bit it loops too.
    const auto looped = render(0b10, gains);
    // Frame 1500 is the middle of the kick's second pass, beyond its fades, so the sum is back at
    // 0.5 + 0.25 + 0.25, where mask 0 gave 0.75.
    EXPECT_FLOAT_EQ(looped.getSample(0, 1500), (float) (1.0 * scale));

    // Gains of -0.5 and 1.7 behave as 0 and 1.
    const float wild[3] = {1.7f, -0.5f, 1.0f};
    const float tame[3] = {1.0f, 0.0f, 1.0f};
    EXPECT_TRUE(gentest::identical(render(0, wild), render(0, tame)));
}

TEST_F(GenerationEngine, PlexwellClassicFoleyBusAndMainLevelFlag)
{
    const int kickId = cacheConstant(1, 4410, 0.5f);
    const int foleyId = cacheConstant(1, 4410, 0.25f);
    const int ids[2] = {kickId, foleyId};
    const float gains[2] = {1, 1};
    const int categories[2] = {1, 8};
    // With flag 0 the kick is first raised from 0.5 to 0.977 and the foley's 0.25 is added to
    // that, which gives a ratio of 0.977 / 1.227, about 0.796. With flag 1 the kick keeps its 0.5,
    // and the ratio is 0.5 / 0.75, about 0.667.
    for (int flag : {0, 1}) {
        const int out = tessarine_engine_create_plexwell_classic(ids, gains, categories, 2, 0, 8, 0, flag, 0);
        ASSERT_GT(out, 0);
        const auto r = copyCached(out);
        ASSERT_EQ(r.getNumSamples(), 4410);
        // Frame 0: the foley repetition's fade is at 0; frame 2000: full foley.
        const double expected = flag == 0 ? 0.977 / (0.977 + 0.25) : 0.5 / 0.75;
        // Dividing two samples of one render cancels the final levelling to 0.977, which would
        // otherwise hide the balance between the layers.
        EXPECT_NEAR(r.getSample(0, 0) / r.getSample(0, 2000), expected, 1e-6) << flag;
        EXPECT_FLOAT_EQ(gentest::peakOf(r), 0.977f);
    }
}

TEST_F(GenerationEngine, PlexwellClassicResamplesAndRejects)
{
    // A ramp makes the source position readable from the value. At half the engine's 44100, output
    // frame 3 falls on source position 1.5 and frame 1998 on 999, so their ratio is 1.5 / 999
    // whatever the final level.
    const int slow = cacheBuffer(gentest::makeBuffer(1, 1000, [](int, int i) { return (float) i / 1000.0f; }), 22050);
    const int atmosphere[1] = {6};
    const int id = tessarine_engine_create_plexwell_classic(&slow, kFull, atmosphere, 1, 0, 8, 0, 0, 0);
    ASSERT_GT(id, 0);
    const auto r = copyCached(id);
    ASSERT_EQ(r.getNumSamples(), 2000);
    // Frame 3 lies halfway between source frames 1 and 2.
    EXPECT_FLOAT_EQ(r.getSample(1, 3) / r.getSample(0, 999 * 2), 1.5f / 999.0f);

    const int good = cacheConstant(1, 100, 0.5f);
    std::vector<int> many(17, 777777); // unknown ids: the argument checks come first
    std::vector<float> gains(17, 1.0f);
    std::vector<int> cats(17, 1);
    const size_t before = cachedCount();
    // Each of these three calls breaks one argument rule: 17 layers, a 2 after the count when
    // there are two layers, and null gains. They must answer -2 rather than the -3 that the
    // unknown ids would give.
    EXPECT_EQ(tessarine_engine_create_plexwell_classic(many.data(), gains.data(), cats.data(), 17, 0, 8, 0, 0, 0), -2);
    EXPECT_EQ(tessarine_engine_create_plexwell_classic(many.data(), gains.data(), cats.data(), 2, 2, 8, 0, 0, 0), -2);
    EXPECT_EQ(tessarine_engine_create_plexwell_classic(many.data(), nullptr, cats.data(), 2, 0, 8, 0, 0, 0), -2);
    const int unknown[2] = {good, 777777};
    EXPECT_EQ(tessarine_engine_create_plexwell_classic(unknown, gains.data(), cats.data(), 2, 0, 8, 0, 0, 0), -3);
    {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        gAudioEngine.sampleStore.insertAtLocked(900001, {nullptr, 44100.0, "empty"});
        gAudioEngine.sampleStore.insertAtLocked(900002,
                                                {std::make_unique<juce::AudioBuffer<float>>(1, 10), -1.0, "no rate"});
        gAudioEngine.sampleStore.insertAtLocked(900003,
                                                {std::make_unique<juce::AudioBuffer<float>>(1, 0), 44100.0, "no frames"});
    }
    // The faulty layer comes second, after a good one, so the checks must go beyond the first
    // layer. The first entry names std::pair so that the type of the braced ones after it can be
    // deduced.
    for (auto [layer, code] : {std::pair{900001, -4}, {900002, -5}, {900003, -6}}) {
        const int pair[2] = {good, layer};
        EXPECT_EQ(tessarine_engine_create_plexwell_classic(pair, gains.data(), cats.data(), 2, 0, 8, 0, 0, 0), code);
    }
    // The three additional entries are the ones inserted by hand above, so none of the refused
    // calls left a result in the store.
    EXPECT_EQ(cachedCount(), before + 3);
}

TEST_F(GenerationEngine, PartialMorphCodesInTheirOrder)
{
    const int a = cacheBuffer(gentest::sine(1, 8000, 16000, 220, 0.5f), 16000);
    const int b = cacheBuffer(gentest::sine(2, 8000, 16000, 330, 0.5f), 16000);
    {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        gAudioEngine.sampleStore.insertAtLocked(900001, {nullptr, 44100.0, "empty"});
        gAudioEngine.sampleStore.insertAtLocked(900002,
                                                {std::make_unique<juce::AudioBuffer<float>>(1, 10), 0.0, "no rate"});
        gAudioEngine.sampleStore.insertAtLocked(900003,
                                                {std::make_unique<juce::AudioBuffer<float>>(0, 10), 44100.0, "no channels"});
    }
    const size_t before = cachedCount();
    struct Case {
        int a, b, mode, note, expected;
    };
    // Rows with several faults at once fix the order of the checks: the mode comes first (-8),
    // then the note (-9), then the ids of a (-2) and b (-3). The last three rows cover a null
    // buffer, a rate of 0 and a buffer without channels.
    const Case cases[] = {
        {-5, -6, 2, 15, -8}, {-5, -6, -1, 0, -8}, {-5, -6, 1, 15, -9}, {-5, -6, 0, -1, -9},
        {-5, b, 0, 1, -2},   {a, -6, 0, 1, -3},   {900001, b, 0, 1, -4}, {a, 900002, 0, 1, -5},
        {900003, b, 0, 1, -6},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tessarine_engine_create_plexwell_cqt_morph(c.a, c.b, 50, c.mode, 120, c.note), c.expected)
            << c.a << " " << c.b << " " << c.mode << " " << c.note;
    EXPECT_EQ(tessarine_engine_create_dravel_cqt_morph(-5, b, 50), -2);
    EXPECT_EQ(cachedCount(), before);

    // A mono a and a stereo b give a stereo result at the sources' own rate of 16000, not at the
    // 44100 of the classic render.
    for (int mode : {0, 1}) {
        const int id = tessarine_engine_create_plexwell_cqt_morph(a, b, 50, mode, 172, 6);
        ASSERT_GT(id, 0);
        double rate = 0;
        std::string label;
        const auto r = copyCached(id, &rate, &label);
        EXPECT_EQ(label, mode == 0 ? "__wrench_cqt_morph__" : "__plexwell_covalent_cqt_morph__");
        EXPECT_EQ(rate, 16000);
        EXPECT_EQ(r.getNumChannels(), 2);
        EXPECT_EQ(r.getNumSamples(), 8000);
    }
    // The Dravel function takes no mode, and its result carries the same label as mode 0 above.
    const int dravel = tessarine_engine_create_dravel_cqt_morph(a, b, 50);
    std::string label;
    copyCached(dravel, nullptr, &label);
    EXPECT_EQ(label, "__wrench_cqt_morph__");
    EXPECT_FLOAT_EQ(gentest::peakOf(copyCached(dravel)), 0.9942601f);
}
