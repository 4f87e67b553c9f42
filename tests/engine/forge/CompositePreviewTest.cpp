// The composite preview forge through the real engine: step traces, the
// temporaries, the render cache's exact reuse, interleaved engine calls.
#include "CompositeTestSupport.h"

#include <atomic>
#include <thread>

using namespace forgetest;

namespace {

// Each test runs whole previews through the engine and reads three things afterwards: the return
// code, the step trace from stderr and the state of the render cache.
class PreviewTest : public CompositeTest {
protected:
    // Always asks for playback; a render-only test has to call the engine itself. The trace is
    // filled on failure too, which the failure cases rely on.
    int play(const KilnworthRecipe& r, std::vector<std::string>* trace = nullptr, bool loop = false)
    {
        testing::internal::CaptureStderr();
        const int code = engine().playCachedKilnworthPreview(r, true, loop);
        const auto lines = traceLines(testing::internal::GetCapturedStderr());
        if (trace != nullptr)
            *trace = lines;
        return code;
    }
    // Only the last line tells a hit, because steps 01 to 03 are traced before the cache is
    // consulted.
    static bool hit(const std::vector<std::string>& trace)
    {
        return !trace.empty() && trace.back() == "CACHE HIT completed clean preview reused";
    }
    // Builds the expected trace from step numbers. The empty first text lets a step serve as its
    // own index, and a negative number stands for the failure line, which has no number.
    static std::vector<std::string> numbered(std::initializer_list<int> steps)
    {
        static const char* texts[] = {"",
                                      "01 playCachedKilnworthPreview ENTER",
                                      "02 audition filters disabled",
                                      "03 audition character neutralised",
                                      "04 transient processed",
                                      "05 transient filters complete",
                                      "06 transient fade complete",
                                      "07 render sample rate acquired",
                                      "08 processing body",
                                      "09 body stage complete",
                                      "10 processing tail",
                                      "11 tail stage complete",
                                      "12 starting T->B morph",
                                      "13 T->B composite cached",
                                      "14 starting composite->Tail morph",
                                      "15 composite->Tail morph complete; overtone next",
                                      "16 overtone complete; finalise next",
                                      "17 finalise returned",
                                      "18 cleanup temporary caches",
                                      "19 playCachedKilnworthPreview EXIT"};
        std::vector<std::string> out;
        for (int s : steps)
            out.push_back(s < 0 ? "FAIL transient process" : texts[s]);
        return out;
    }
};

TEST_F(PreviewTest, FullRecipeRendersPlaysAndIsReusedBitForBit)
{
    const auto r = fullRecipe();
    std::vector<std::string> trace;
    // The first play loops and the second one below does not, yet the second is a hit. Looping is
    // therefore a property of playback and not part of what the cache compares.
    ASSERT_EQ(play(r, &trace, true), 0);
    EXPECT_EQ(trace, numbered({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}));
    EXPECT_FALSE(anyTemporaryLeft());
    EXPECT_TRUE(hasRenderCache());
    const auto first = preview();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0].size(), 43200u) << "900 ms at the transient's rate";
    {
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        EXPECT_TRUE(engine().deviceGraph.transportView().isPlaying());
        EXPECT_TRUE(engine().deviceGraph.previewLoops());
        EXPECT_DOUBLE_EQ(engine().forge.regionFilter().previewDuration.load(), 0.9);
        EXPECT_TRUE(engine().forge.regionFilter().loop.load());
        EXPECT_EQ(engine().deviceGraph.previewRate(), kRate);
    }

    ASSERT_EQ(play(r, &trace), 0);
    // Even a hit runs steps 02 and 03: the audition filters and character are reset whether or not
    // anything is rendered.
    EXPECT_EQ(trace, (std::vector<std::string>{numbered({1, 2, 3})[0], numbered({2})[0], numbered({3})[0],
                                               "CACHE HIT completed clean preview reused"}));
    EXPECT_EQ(preview(), first);
    std::lock_guard<std::mutex> lock(engine().mainMutex);
    EXPECT_TRUE(engine().deviceGraph.transportView().isPlaying());
    EXPECT_FALSE(engine().deviceGraph.previewLoops());
    EXPECT_EQ(engine().forge.stateLocked().renderCacheLocked()->cleanRender->getNumSamples(), 43200) << "a hit leaves the cache installed";
}

// Each change acts on a recipe that has just been shown to hit, so a miss can come only from that
// one change. The changes add up from row to row, which does no harm because every round first
// plays the recipe as it then stands.
TEST_F(PreviewTest, EveryKindOfChangeMisses)
{
    auto r = fullRecipe();
    ASSERT_EQ(play(r), 0);
    std::vector<std::string> trace;

    // The rows cover what the cache has to compare: recipe values, automation points, source audio
    // and sample ids. Volume differs by 0.001 and must still miss, as the comparison has no
    // tolerance.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"volume +0.001", [&] { r.bodyVolume += 0.001f; }},
        {"an automation point", [&] { setCurve(1, 1, {0.5f}, {0.25f}); }},
        {"one input sample recached with other audio",
         [&] {
             // The audio is edited in place, so id, length and buffer address stay the same. Only
             // a comparison of the samples themselves can notice one value moved by 1e-6.
             std::lock_guard<std::mutex> lock(engine().mainMutex);
             auto& b = *engine().findCachedSampleLocked(r.tailSampleId)->buffer;
             b.setSample(1, 20000, b.getSample(1, 20000) + 1e-6f);
         }},
        {"the same audio under another id", [&] { r.overtoneSampleId = engine().cloneCached(r.overtoneSampleId); }},
        {"a flag of the recipe", [&] { r.overtonePhaseInvert = true; }},
        {"the last recipe value", [&] { r.masterFadeOut = 21.0f; }},
    };
    for (const auto& [name, change] : changes) {
        ASSERT_EQ(play(r), 0) << name;
        ASSERT_EQ(play(r, &trace), 0);
        ASSERT_TRUE(hit(trace)) << name << ": unchanged, the recipe hits";
        change();
        ASSERT_EQ(play(r, &trace), 0) << name;
        EXPECT_FALSE(hit(trace)) << name;
        // A miss must run through to the last step, so a failure halfway does not pass for one.
        EXPECT_EQ(trace.back(), "19 playCachedKilnworthPreview EXIT") << name;
    }
}

TEST_F(PreviewTest, UncacheableRecipesRenderEveryTime)
{
    auto r = fullRecipe();
    std::vector<std::string> trace;

    auto withNan = r;
    // NaN is unequal to itself, so a stored key containing it could never be found again. The
    // render still succeeds.
    withNan.tailStartMs = NAN;
    ASSERT_EQ(play(withNan), 0);
    EXPECT_FALSE(hasRenderCache()) << "NaN never matches, not even at store time";

    int working = 0;
    // A positive result means the session is open, and its working id is written to the second
    // argument.
    ASSERT_GT(engine().beginProcessingEditSession(r.bodySampleId, &working), 0);
    auto edited = r;
    edited.bodySampleId = working;
    // The plain recipe is cached first on purpose: the check after the edited play then shows that
    // an older render is dropped as well, not merely that no new one is stored.
    ASSERT_EQ(play(r), 0);
    ASSERT_TRUE(hasRenderCache());
    ASSERT_EQ(play(edited, &trace), 0);
    EXPECT_FALSE(hit(trace));
    EXPECT_FALSE(hasRenderCache()) << "a working sample of an edit session is never cached";

    int spectralWorking = 0;
    float seconds = 0.0f;
    ASSERT_GT(tessarine_engine_begin_cqt_spectral_session(r.tailSampleId, &spectralWorking, &seconds), 0);
    auto painted = r;
    painted.tailSampleId = spectralWorking;
    ASSERT_EQ(play(painted), 0);
    EXPECT_FALSE(hasRenderCache()) << "nor is the working sample of a spectral session";

    // The original recipe can be cached even with both sessions open, because it names the source
    // samples and not their working copies.
    ASSERT_EQ(play(r), 0);
    ASSERT_TRUE(hasRenderCache());
    engine().clearCache();
    EXPECT_FALSE(hasRenderCache());
}

TEST_F(PreviewTest, FailuresTraceAndRemoveEveryTemporary)
{
    const auto full = fullRecipe();
    struct Case {
        const char* name;
        std::function<void(KilnworthRecipe&)> edit;
        int code;
        std::vector<std::string> trace;
    };
    const std::vector<Case> cases = {
        {"no transient", [](KilnworthRecipe& r) { r.transientSampleId = 0; }, 2, numbered({1, 2, 3, -1})},
        {"unknown body", [](KilnworthRecipe& r) { r.bodySampleId = 999999; }, 2, numbered({1, 2, 3, 4, 5, 6, 7, 8})},
        {"unknown tail", [](KilnworthRecipe& r) { r.tailSampleId = 999999; }, 2,
         numbered({1, 2, 3, 4, 5, 6, 7, 8, 9, 10})},
        {"unknown overtone", [](KilnworthRecipe& r) { r.overtoneSampleId = 999999; }, 2,
         numbered({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 18, 19})},
        {"start overflowing the join", [](KilnworthRecipe& r) { r.tailStartMs = 1e12f; }, 7,
         numbered({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 18, 19})},
    };
    for (const auto& c : cases) {
        // A fresh copy for each row, so that one fault does not carry over into the next.
        auto r = full;
        c.edit(r);
        std::vector<std::string> trace;
        EXPECT_EQ(play(r, &trace), c.code) << c.name;
        EXPECT_EQ(trace, c.trace) << c.name;
        EXPECT_FALSE(anyTemporaryLeft()) << c.name;
        EXPECT_FALSE(hasRenderCache()) << c.name;
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        EXPECT_FALSE(engine().deviceGraph.transportView().isPlaying()) << c.name;
    }
}

TEST_F(PreviewTest, PartialRecipesJoinWhatTheyHave)
{
    auto r = fullRecipe();
    // An id of 0 means the part is absent, which is no error except for the transient. An unknown
    // id, in contrast, fails with code 2.
    r.bodySampleId = 0;
    r.tailSampleId = 0;
    r.overtoneSampleId = 0;
    // A total duration of 0 sets no limit, so the length follows from the parts: 72000 frames are
    // 1.5 s at 48 kHz.
    r.totalDurationMs = 0;
    r.masterFadeOut = 0;
    std::vector<std::string> trace;
    ASSERT_EQ(play(r, &trace), 0);
    // Steps 08 and 10 appear only when there is a body or tail to process, while 09 and 11 are
    // traced regardless. Without a body the T->B lines are missing too.
    EXPECT_EQ(trace, numbered({1, 2, 3, 4, 5, 6, 7, 9, 11}));
    EXPECT_EQ(preview()[0].size(), 72000u) << "transient only: the natural length";

    r.tailSampleId = fullRecipe().tailSampleId;
    r.tailStartMs = 200;
    ASSERT_EQ(play(r, &trace), 0);
    EXPECT_EQ(trace, numbered({1, 2, 3, 4, 5, 6, 7, 9, 10, 11}));
    // The transient is cut where the tail starts: 200 ms are 9600 frames, and then the whole tail
    // follows.
    EXPECT_EQ(preview()[0].size(), 9600u + 72000u) << "transient into tail at 200 ms";
    EXPECT_FALSE(anyTemporaryLeft());
}

TEST_F(PreviewTest, MonoMaskSumsTheChosenRegions)
{
    auto r = fullRecipe();
    r.tailWidth = 0;
    // Every mask is a different recipe value and so is rendered anew. The channels are compared
    // exactly, as a summed region must feed the same samples to both.
    const auto channelsEqual = [&](int mask) {
        r.monoMask = mask;
        EXPECT_EQ(play(r), 0);
        const auto out = preview();
        return out.size() == 2 && out[0] == out[1];
    };
    EXPECT_TRUE(channelsEqual(15)) << "every region mono: so is the preview";
    // 7 is 1 + 2 + 4 and leaves out the overtone's bit, 8. In the next check 3 leaves out the
    // tail's bit, 4, as well.
    EXPECT_TRUE(channelsEqual(7)) << "the overtone source is mono anyway";
    EXPECT_FALSE(channelsEqual(3)) << "the tail stays stereo";
    EXPECT_FALSE(channelsEqual(8));
}

TEST_F(PreviewTest, RenderOnlyLeavesTheTransportButResetsTheAudition)
{
    const auto r = fullRecipe();
    // The character is set away from neutral first; otherwise the reset checked at the end could
    // not be told from a value that was never changed.
    ASSERT_EQ(engine().setKilnworthAuditionCharacter(5.0f, 50.0f, 1, 10, 10, 10, 1, 10, 10), 0);
    ASSERT_EQ(engine().playCached(r.tailSampleId, 0.0f, 100.0f), 0);
    juce::PositionableAudioSource* source = nullptr;
    {
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        source = engine().deviceGraph.memorySource();
    }
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine().playCachedKilnworthPreview(r, false, false), 0);
    testing::internal::GetCapturedStderr();
    std::lock_guard<std::mutex> lock(engine().mainMutex);
    EXPECT_EQ(engine().deviceGraph.memorySource(), source) << "the playing sample was not stopped";
    EXPECT_EQ(engine().deviceGraph.playingSampleId(), r.tailSampleId);
    EXPECT_EQ(engine().forge.auditionCharacter().level.load(), 1.0f);
    EXPECT_EQ(engine().forge.auditionCharacter().part.load(), 0);
    // The +5 semitones set above would give a ratio of about 1.335, so exactly 1 shows that the
    // pitch went back to neutral.
    EXPECT_DOUBLE_EQ(engine().deviceGraph.resampler().getResamplingRatio(), 1.0);
}

// Another thread edits automation or unloads a source while the forge runs
// between its steps: no deadlock, a correct code, and no stale store.
TEST_F(PreviewTest, InterleavedEngineCallsNeverStoreAStaleRender)
{
    const auto r = fullRecipe();
    const std::vector<std::pair<const char*, std::function<void()>>> interruptions = {
        {"automation edit", [&] { setCurve(2, 5, {0.2f, 0.8f}, {0.1f, 0.9f}); }},
        {"unload the tail source", [&] { engine().unloadCached(r.tailSampleId); }},
        {"recache the overtone audio", [&] {
             std::lock_guard<std::mutex> lock(engine().mainMutex);
             engine().findCachedSampleLocked(r.overtoneSampleId)->buffer->applyGain(0.5f);
         }},
    };
    for (const auto& [name, interrupt] : interruptions) {
        std::atomic<bool> done{false};
        // The second thread polls for the transient temporary and then makes its call once. If the
        // render is over before it is seen, `done` ends the wait and the call is left out.
        std::thread other([&, &interrupt = interrupt] { // clang 14 cannot capture a structured binding
            // Waits until the transient temporary exists: the render is between steps.
            while (!done.load() && !exists(-1000011))
                std::this_thread::yield();
            if (!done.load())
                interrupt();
        });
        testing::internal::CaptureStderr();
        const int code = engine().playCachedKilnworthPreview(r, true, false);
        testing::internal::GetCapturedStderr();
        // Must be set before the join below, or a thread that never saw the temporary would wait
        // for ever.
        done = true;
        other.join();
        // Which code comes back depends on where the call lands: a source removed before its step
        // gives 2, while a change that leaves every source usable gives 0. Neither may leave a
        // cached render behind.
        EXPECT_TRUE(code == 0 || code == 2) << name << ": " << code;
        EXPECT_FALSE(hasRenderCache()) << name;
        EXPECT_FALSE(anyTemporaryLeft()) << name;
    }
}

TEST(RenderCacheBudget, SnapshotsAndRendersStayWithin64MiB)
{
    using Cache = KilnworthPreviewRenderCache;
    // The buffer is cleared because juce::AudioBuffer does not initialise its samples, and the
    // cache compares them.
    const auto big = [](int frames) { auto b = std::make_unique<juce::AudioBuffer<float>>(2, frames); b->clear(); return b; };
    const std::vector<double> key{1.0, 2.0};

    // Four stereo inputs of 2.2 million frames: about 67 MB, over the budget.
    std::vector<std::unique_ptr<juce::AudioBuffer<float>>> four;
    // Each buffer takes 2200000 x 2 channels x 4 bytes = 17.6 million bytes, 70.4 million in all,
    // against a budget of 67108864. The vector owns them, and the inputs hold only plain pointers.
    for (int i = 0; i < 4; ++i)
        four.push_back(big(2200000));
    Cache cache;
    Cache::Inputs inputs;
    for (int i = 0; i < 4; ++i)
        inputs[(size_t) i] = {four[(size_t) i].get(), 48000.0};
    EXPECT_FALSE(cache.captureInputs(key, inputs));
    EXPECT_TRUE(cache.parameters.empty()) << "a refused capture changes nothing";

    // 60 MiB of input leaves no room for an 8 MiB render.
    auto sixty = big(60 * 1024 * 1024 / 8);
    Cache::Inputs one{};
    one[0] = {sixty.get(), 48000.0};
    ASSERT_TRUE(cache.captureInputs(key, one));
    EXPECT_EQ(cache.savedInputBytes, 60u * 1024u * 1024u);
    // 60 + 8 MiB is refused and 60 + 4 MiB accepted, so the limit itself still fits. The refused
    // store must leave the captured inputs in place, or the next one could not succeed.
    EXPECT_FALSE(cache.storeRender(*big(8 * 1024 * 1024 / 8), 48000.0));
    EXPECT_TRUE(cache.storeRender(*big(4 * 1024 * 1024 / 8), 48000.0)) << "exactly the budget";
    EXPECT_TRUE(cache.matchesInputs(key, one));
    // NaN in the place of a number has to count as a difference, as in the recipe test above.
    EXPECT_FALSE(cache.matchesInputs({1.0, NAN}, one));
    EXPECT_TRUE(cache.matchesInputs({1.0, 2.0}, one));
    // The audio is unchanged from here on; a different rate alone is enough to miss.
    one[0].sampleRate = 44100.0;
    EXPECT_FALSE(cache.matchesInputs(key, one));
    one[0] = {};
    EXPECT_FALSE(cache.matchesInputs(key, one)) << "an input that is gone";

    auto bad = big(10);
    // Ten frames are far below the budget, so it is the infinite or zero rate that gets these
    // captures refused.
    EXPECT_FALSE(cache.captureInputs(key, {Cache::Input{bad.get(), INFINITY}, {}, {}, {}}));
    EXPECT_FALSE(cache.captureInputs(key, {Cache::Input{bad.get(), 0.0}, {}, {}, {}}));
}

} // namespace
