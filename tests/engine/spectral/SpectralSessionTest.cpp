// Spectral editing sessions through the real engine on the JACK dummy device:
// opening, the stroke codes, exact undo and redo, the 48-step limit, the
// tools' footprints, changes while the copy plays, playback resume and closing.
#include "playback/MemoryPlaybackSource.h"
#include "SpectralTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <complex>
#include <functional>
#include <thread>
#include <utility>
#include <vector>

using namespace spectraltest;

// No fixture here, so nothing in this test starts the engine. It counts on running while no suite
// has it initialised, which declaration order gives.
TEST(SpectralSessionBeforeStart, OpeningNeedsAReadyEngine)
{
    // Without this stop, an engine already running would turn the codes below into results of real
    // lookups.
    ASSERT_FALSE(tessarine_engine_is_ready());
    // The value -7 is neither an id nor a code expected here, so line by line it shows whether a
    // refused opening wrote to its output.
    int working = -7;
    float duration = -7;
    // The missing output pointer is reported ahead of the engine not being ready: -1 here, -2 once
    // both pointers are given.
    EXPECT_EQ(tessarine_engine_begin_cqt_spectral_session(1, nullptr, &duration), -1);
    EXPECT_EQ(tessarine_engine_begin_cqt_spectral_session(1, &working, &duration), -2);
    // Only the opening checks readiness.
    EXPECT_EQ(tessarine_engine_undo_cqt_spectral_session(1), -1);
    // Ending an id that names no session gives 1, a positive code, while undo on the same id gives
    // -1. Callers must not test the two results alike.
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(1), 1);
    EXPECT_EQ(working, -7);
}

// One engine serves the whole suite, and after each test only playback is stopped. Cached samples
// and sessions left open carry over to the next test, so tests compare ids with each other and not
// with fixed numbers.
class SpectralSession : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server"; }
    static void TearDownTestSuite() { tessarine_engine_shutdown(); }
    void TearDown() override { tessarine_engine_stop(); }
};

// An id names one session only: not again after it ended, nor after the
// cache was emptied.
TEST_F(SpectralSession, IdsAreNeverGivenTwice)
{
    const int sampleId = cacheChannels({noise(4800, 0.5f, 6)});
    const Session first = open(sampleId);
    ASSERT_GE(first.id, 1);
    ASSERT_EQ(tessarine_engine_end_cqt_spectral_session(first.id), 0);
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(first.id), 1) << "an ended session is gone";
    const Session second = open(sampleId);
    EXPECT_GT(second.id, first.id);
    // The second session is still open here, so this covers ending by way of the cache and not by
    // an end call.
    ASSERT_EQ(tessarine_engine_clear_cache(), 0);
    EXPECT_EQ(tessarine_engine_undo_cqt_spectral_session(second.id), -1) << "emptying the cache ends every session";
    const Session third = open(cacheChannels({noise(4800, 0.5f, 7)}));
    // The new id is still above the old ones, so the id counter does not start over when the cache
    // is emptied.
    EXPECT_GT(third.id, second.id);
}

// Others ask the sessions whether a sample is an open session's working
// copy (it changes in place, so nothing may keep a render of it).
TEST_F(SpectralSession, KnowsTheWorkingCopiesOfOpenSessionsOnly)
{
    // The query needs mainMutex held by its caller. The guard lives only as long as one call, so
    // the lock is free again before the test goes back to the engine.
    const auto isWorking = [](int sampleId) {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        return gAudioEngine.spectralSessions.hasWorkingSampleLocked(sampleId);
    };
    const int sampleId = cacheChannels({noise(4800, 0.5f, 8)});
    const Session first = open(sampleId);
    // Two sessions on one source must each have a copy of their own; otherwise ending the first
    // would also change the answer for the second below.
    const Session second = open(sampleId);
    ASSERT_GE(first.id, 1);
    ASSERT_GE(second.id, 1);
    EXPECT_TRUE(isWorking(first.working));
    EXPECT_TRUE(isWorking(second.working));
    EXPECT_FALSE(isWorking(sampleId)) << "the source is not a working copy";
    ASSERT_EQ(tessarine_engine_end_cqt_spectral_session(first.id), 0);
    EXPECT_FALSE(isWorking(first.working));
    EXPECT_TRUE(isWorking(second.working));
    ASSERT_EQ(tessarine_engine_end_cqt_spectral_session(second.id), 0);
    EXPECT_FALSE(isWorking(second.working));
}

TEST_F(SpectralSession, OpeningCopiesTwoChannelsAndAnalyses)
{
    // 4800 samples at 48000 per second make the 0.1 s expected below. A mono source fills both
    // channels of the working copy with the same samples, and the source itself stays as it was.
    const auto mono = noise(4800, 0.5f, 1);
    const int monoId = cacheChannels({mono});
    const Session a = open(monoId);
    ASSERT_GE(a.id, 1);
    EXPECT_FLOAT_EQ(a.duration, 0.1f);
    const auto working = cachedChannels(a.working);
    ASSERT_EQ(working.size(), 2u);
    EXPECT_EQ(working[0], mono);
    EXPECT_EQ(working[1], mono);
    EXPECT_EQ(cachedChannels(monoId)[0], mono);

    // Of three channels the copy keeps the first two in order and drops the third.
    const Channels three = {noise(4800, 0.5f, 2), noise(4800, 0.5f, 3), noise(4800, 0.5f, 4)};
    const Session b = open(cacheChannels(three));
    // Holds because no other session is opened between the two; ids go up by one per opening.
    EXPECT_EQ(b.id, a.id + 1);
    const auto kept = cachedChannels(b.working);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0], three[0]);
    EXPECT_EQ(kept[1], three[1]);

    // The frame count is frames / 174 + 1 in whole numbers: 173 gives 0 + 1, 174 gives 1 + 1 and
    // 1740 gives 10 + 1. Each channel stores its frames in one flat array of 513 bins per frame.
    for (auto [frames, stft] : {std::pair{173, 1}, {174, 2}, {1740, 11}}) {
        const Session s = open(cacheChannels({noise((size_t) frames, 0.1f, 5)}));
        // Names from a structured binding cannot be captured by a plain [&] before C++20, so the
        // init-captures copy them into the lambda.
        withSession(s.id, [&, frames = frames, stft = stft](CqtSpectralSession& r) {
            EXPECT_EQ(r.stftFrameCount, stft) << frames;
            EXPECT_EQ(r.stftFrames.size(), 2u);
            EXPECT_EQ(r.stftFrames[0].size(), (size_t) stft * 513);
        });
    }

    int w = 0;
    float d = 0;
    EXPECT_EQ(tessarine_engine_begin_cqt_spectral_session(999999, &w, &d), -3);
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(a.id), 0);
    // Ending the session takes its working copy out of the cache, so the id of the copy must not
    // be used afterwards.
    EXPECT_TRUE(cachedChannels(a.working).empty());
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(a.id), 1);
}

// The codes follow a fixed order of checks: missing or empty input, then too many points, then the
// session lookup, then the contents of the points. None of these refusals may touch the audio or
// either history stack.
TEST_F(SpectralSession, StrokeEntryRefusesBadStrokesWithoutHistory)
{
    const Session s = open(cacheChannels({sine(9600, 1000, 0.5f)}));
    ASSERT_GE(s.id, 1);
    const auto before = cachedChannels(s.working);
    // A point is five floats: x, y, the radius in x, the radius in y and the strength. Its mode
    // travels in a separate int array.
    const float point[5] = {0.5f, 0.5f, 0.1f, 0.1f, 1.0f};
    const int laser[1] = {1};
    std::vector<float> many(20001 * 5, 0.5f);
    std::vector<int> manyModes(20001, 1);
    EXPECT_EQ(tessarine_engine_apply_cqt_spectral_session_stroke(s.id, nullptr, laser, 1), -1);
    EXPECT_EQ(tessarine_engine_apply_cqt_spectral_session_stroke(s.id, point, laser, 0), -1);
    // The session id is unknown too, yet the answer is -2 and not -3, which shows the size is
    // checked before the session is looked up.
    EXPECT_EQ(tessarine_engine_apply_cqt_spectral_session_stroke(999999, many.data(), manyModes.data(), 20001), -2);
    EXPECT_EQ(tessarine_engine_apply_cqt_spectral_session_stroke(999999, point, laser, 1), -3);

    // Each point is valid by itself; the stroke is refused because one stroke may hold only one
    // mode.
    Stroke mixed;
    mixed.add(0.5f, 0.5f, 0.1f, 0.1f, 1.0f, 1);
    mixed.add(0.5f, 0.5f, 0.1f, 0.1f, 1.0f, 2);
    EXPECT_EQ(mixed.apply(s.id), -6);
    // The tools are modes 0 to 4, so 5 and -1 are the nearest values on either side of the range.
    EXPECT_EQ(strokeOne(s.id, 0.5f, 0.5f, 0.1f, 0.1f, 1.0f, 5), -6);
    EXPECT_EQ(strokeOne(s.id, 0.5f, 0.5f, 0.1f, 0.1f, 1.0f, -1), -6);
    // NaN makes every ordered comparison false, so a range test alone could let it pass; the
    // infinities check the other values that are not finite.
    for (float bad : {NAN, INFINITY, -INFINITY})
        EXPECT_EQ(strokeOne(s.id, 0.5f, bad, 0.1f, 0.1f, 1.0f, 0), -6);
    EXPECT_EQ(undoDepth(s.id), 0u);
    // On an open session with an empty stack undo and redo give -2, apart from the -1 that undo
    // gives for an unknown session.
    EXPECT_EQ(tessarine_engine_undo_cqt_spectral_session(s.id), -2);
    EXPECT_EQ(tessarine_engine_redo_cqt_spectral_session(s.id), -2);
    EXPECT_EQ(cachedChannels(s.working), before);
    tessarine_engine_end_cqt_spectral_session(s.id);
}

// Each tool runs on the audio the former one left, and ends redone, so the strokes pile up on one
// history. Undo is compared with the audio before the stroke and redo with the audio after it,
// sample by sample, with one unit in the last place allowed for rounding.
TEST_F(SpectralSession, EveryToolUndoesAndRedoesWithinOneUlp)
{
    const auto x = plus(sine(24000, 1000, 0.3f), noise(24000, 0.05f, 7));
    const Session s = open(cacheChannels({x, noise(24000, 0.2f, 8)}));
    const float low = bandPosition(200.0);
    std::vector<size_t> stepBytes;
    for (int mode = 0; mode < 5; ++mode) {
        const auto before = cachedChannels(s.working);
        // The erase reads y on another vertical scale than the constant-Q tools, so it gets a
        // plain position while the others aim at the 200 Hz band.
        ASSERT_EQ(strokeOne(s.id, 0.5f, mode == 0 ? 0.7f : low, 0.05f, 0.05f, 1.0f, mode), s.working) << mode;
        // The size is read right after the stroke, while its step is the newest and surely still
        // held; a later stroke may push it out.
        stepBytes.push_back(withSession(s.id, [](CqtSpectralSession& r) { return r.undoHistory.back().heldBytes(); }));
        const auto after = cachedChannels(s.working);
        // Without a real change the undo and redo checks would pass trivially.
        ASSERT_NE(after, before) << mode;
        // Each change redoes only the frames its region reaches (the STFT
        // tool keeps the frames it edited).
        if (mode != 0)
            EXPECT_TRUE(framesMatchTheAudio(s.id)) << "mode " << mode << " stroke";
        ASSERT_EQ(tessarine_engine_undo_cqt_spectral_session(s.id), s.working);
        const auto undone = cachedChannels(s.working);
        EXPECT_TRUE(framesMatchTheAudio(s.id)) << "mode " << mode << " undo";
        ASSERT_EQ(tessarine_engine_redo_cqt_spectral_session(s.id), s.working);
        const auto redone = cachedChannels(s.working);
        EXPECT_TRUE(framesMatchTheAudio(s.id)) << "mode " << mode << " redo";
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < before[0].size(); ++i) {
                ASSERT_TRUE(withinUlp(undone[c][i], before[c][i], before[c][i], after[c][i])) << "mode " << mode << " undo at " << i;
                ASSERT_TRUE(withinUlp(redone[c][i], after[c][i], before[c][i], after[c][i])) << "mode " << mode << " redo at " << i;
            }
    }
    // The newest steps that fit the history's budget together (the newest one always).
    const size_t budget = withSession(s.id, [](CqtSpectralSession& r) { return r.historyBudgetBytes(); });
    // This repeats the history's rule from the newest step backwards. With sizes 100, 60 and 50
    // and a budget of 120 it takes 50, then 60 for 110, and stops at 100, so two are kept. The
    // test for kept == 0 accepts the newest step even when it alone is over the budget.
    size_t kept = 0, bytes = 0;
    while (kept < stepBytes.size() && (kept == 0 || bytes + stepBytes[stepBytes.size() - 1 - kept] <= budget))
        bytes += stepBytes[stepBytes.size() - 1 - kept++];
    EXPECT_EQ(undoDepth(s.id), kept);
    // Undo, then a new stroke: nothing left to redo.
    ASSERT_EQ(tessarine_engine_undo_cqt_spectral_session(s.id), s.working);
    // The undo above left one step to redo. The new stroke must clear it, since that step
    // describes a change to audio that no longer exists.
    ASSERT_EQ(strokeOne(s.id, 0.3f, low, 0.05f, 0.05f, 1.0f, 2), s.working);
    EXPECT_EQ(tessarine_engine_redo_cqt_spectral_session(s.id), -2);
    tessarine_engine_end_cqt_spectral_session(s.id);
}

// Laser lines at the top of two seconds of noise: each step is about a
// thousand samples, so the count bounds the history before its budget does.
TEST_F(SpectralSession, KeepsTheNewest48Strokes)
{
    const Session s = open(cacheChannels({noise(96000, 0.5f, 9)}));
    // The strokes lie at x = 0.01, 0.03 and so on up to 0.97, each at a place no other stroke is
    // centred on, and the noise has energy at all of them. So each one changes samples and records
    // a step.
    for (int i = 0; i < 49; ++i)
        ASSERT_EQ(strokeOne(s.id, 0.01f + (float) i / 50.0f, 0.05f, 0.0005f, 0.01f, 1.0f, 1), s.working) << i;
    // Proves which limit is at work: the bytes are still below the budget, so the loss of the
    // first stroke comes from the count.
    EXPECT_LT(withSession(s.id, [](CqtSpectralSession& r) { return r.historyBytes(); }),
              withSession(s.id, [](CqtSpectralSession& r) { return r.historyBudgetBytes(); }));
    EXPECT_EQ(undoDepth(s.id), 48u);
    for (int i = 0; i < 48; ++i)
        ASSERT_EQ(tessarine_engine_undo_cqt_spectral_session(s.id), s.working) << i;
    // 49 strokes were made but only 48 can be undone; the oldest step is gone for good.
    EXPECT_EQ(tessarine_engine_undo_cqt_spectral_session(s.id), -2);
    tessarine_engine_end_cqt_spectral_session(s.id);
}

// The history holds at most the working copy's bytes, dropping its oldest
// steps first, and says how deep it is: carves of a third of the copy each
// leave room for two steps.
TEST_F(SpectralSession, TheHistoryKeepsItsNewestStepsWithinTheWorkingCopysBytes)
{
    const size_t n = 48000;
    const Session s = open(cacheChannels({plus(sine(n, 300, 0.3f), noise(n, 0.05f, 13))}));
    const size_t budget = withSession(s.id, [](CqtSpectralSession& r) { return r.historyBudgetBytes(); });
    // 48000 frames of two float channels make 384000 bytes.
    EXPECT_EQ(budget, n * 2 * sizeof(float));
    // Both counts start at -1, so a call that gave 0 without writing them would fail the
    // comparisons.
    auto history = [&] {
        int undo = -1, redo = -1;
        EXPECT_EQ(tessarine_engine_get_cqt_spectral_session_history(s.id, &undo, &redo), 0);
        return std::array<int, 2>{undo, redo};
    };
    EXPECT_EQ(history(), (std::array<int, 2>{0, 0}));
    std::vector<int64_t> starts;
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(strokeOne(s.id, 0.2f + 0.15f * (float) i, 0.5f, 0.15f, 0.2f, 1.0f, 4), s.working) << i;
        // The strokes move right from x = 0.2 to 0.8, so each step starts at a different sample
        // and its start serves to tell it from the others.
        starts.push_back(withSession(s.id, [](CqtSpectralSession& r) { return r.undoHistory.back().regionStart; }));
        // The lambda copies the starts out, because the steps belong to the session and the next
        // stroke may drop them.
        const auto [bytes, kept] = withSession(s.id, [](CqtSpectralSession& r) {
            std::vector<int64_t> kept;
            for (const auto& step : r.undoHistory)
                kept.push_back(step.regionStart);
            return std::make_pair(r.historyBytes(), kept);
        });
        EXPECT_LE(bytes, budget) << i;
        // The newest ones, in order.
        ASSERT_LE(kept.size(), starts.size());
        // What is kept must be the tail of all the starts so far. After the strokes with starts a,
        // b and c, two kept steps have to be b and c in that order.
        EXPECT_EQ(kept, std::vector<int64_t>(starts.end() - (ptrdiff_t) kept.size(), starts.end())) << i;
        EXPECT_EQ(history()[0], (int) kept.size()) << i;
        // A carve spans 0.3 of the copy, 14400 frames, and up to about 4096 more through its
        // transform frames. Two such steps take at most about 37000 of the 48000 frames' worth of
        // bytes, and three take more than there is even without the extra.
        if (i >= 2)
            EXPECT_EQ(kept.size(), 2u) << "a third step would pass the budget";
    }
    // Undo and redo move steps between the two stacks: the sum stays within the budget.
    ASSERT_EQ(tessarine_engine_undo_cqt_spectral_session(s.id), s.working);
    EXPECT_EQ(history(), (std::array<int, 2>{1, 1}));
    ASSERT_EQ(tessarine_engine_undo_cqt_spectral_session(s.id), s.working);
    EXPECT_EQ(tessarine_engine_undo_cqt_spectral_session(s.id), -2);
    EXPECT_EQ(history(), (std::array<int, 2>{0, 2}));
    // Both steps now sit on the redo stack, so this catches a byte count that looks at the undo
    // stack alone.
    EXPECT_LE(withSession(s.id, [](CqtSpectralSession& r) { return r.historyBytes(); }), budget);
    ASSERT_EQ(tessarine_engine_redo_cqt_spectral_session(s.id), s.working);
    EXPECT_EQ(history(), (std::array<int, 2>{1, 1}));
    int undo = 0, redo = 0;
    // In this call a missing output gives -1 and an unknown session -2, other meanings than the
    // same codes have for undo.
    EXPECT_EQ(tessarine_engine_get_cqt_spectral_session_history(s.id, nullptr, &redo), -1);
    EXPECT_EQ(tessarine_engine_get_cqt_spectral_session_history(s.id + 1000, &undo, &redo), -2);
    tessarine_engine_end_cqt_spectral_session(s.id);
}

// The budget is the working copy's size up to a gigabyte.
TEST(SpectralHistoryBudget, IsTheWorkingCopyUpToAGigabyte)
{
    struct Case {
        int32_t frames;
        size_t budget;
    };
    // With two float channels a frame takes 8 bytes, so 134217728 frames are exactly 2^30 bytes.
    // One frame more must give the same number, and an hour at 48000 per second, 1382400000 bytes,
    // is cut to it as well. An empty copy has a budget of 0.
    const Case cases[] = {{1, 8}, {48000, 384000}, {134217728, size_t(1) << 30}, {134217729, size_t(1) << 30},
                          {172800000, size_t(1) << 30}, {0, 0}};
    for (const Case& c : cases) {
        // A bare record is enough, with no engine running: the budget follows from the frame and
        // channel counts alone.
        CqtSpectralSession session;
        session.frameCount = c.frames;
        session.channelCount = 2;
        EXPECT_EQ(session.historyBudgetBytes(), c.budget) << c.frames;
    }
}

TEST_F(SpectralSession, EraseChangesOnlyTheBinsUnderThePoint)
{
    // The gain one bin beside the centre. 0.5^1.9 is about 0.268, half of that is 0.134, and (1 -
    // 0.134)^2 gives about 0.75. Full weight in the centre bin gives (1 - 0.5)^2 = 0.25 by the
    // same formula.
    const double neighbour = std::pow(1.0 - 0.5 * std::pow(0.5, 1.9), 2.0);
    struct Case {
        float y;
        std::vector<std::pair<int, double>> bins; // changed bins of the centre frame and their gains
    };
    // y = 0.5: p = 0.0625 from both formulas, centre bin 32. y = 0: centre bin
    // 513, one past the last, so only bin 512 is touched.
    for (const Case& c : {Case{0.5f, {{31, neighbour}, {32, 0.25}, {33, neighbour}}}, Case{0.0f, {{512, neighbour}}}}) {
        // 17400 samples give 101 frames, so x = 0.5 falls on frame 50, which is F / 2 below. With
        // both radii 0 the stroke still has its smallest footprint: one frame, and one bin on each
        // side of the centre.
        const Session s = open(cacheChannels({noise(17400, 0.2f, 10)}));
        // A copy of the frames is needed, because the erase edits the stored ones in place.
        const auto frames = withSession(s.id, [](CqtSpectralSession& r) { return r.stftFrames; });
        const int F = (int) (frames[0].size() / 513);
        ASSERT_EQ(strokeOne(s.id, 0.5f, c.y, 0.0f, 0.0f, 1.0f, 0), s.working);
        const auto edited = withSession(s.id, [](CqtSpectralSession& r) { return r.stftFrames; });
        const auto audio = cachedChannels(s.working);
        float peak = 0;
        for (const auto& ch : audio)
            for (float v : ch)
                peak = std::max(peak, std::fabs(v));
        EXPECT_NEAR(peak, 0.97f, 1e-6f) << "a 0.2 peak is raised to 0.97";

        // Every bin carries the output scale; only the listed ones carry the stroke too.
        const float scale = std::abs(edited[0][5] / frames[0][5]);
        for (int ch = 0; ch < 2; ++ch)
            for (int f = 0; f < F; ++f)
                for (int b = 0; b < 513; ++b) {
                    const size_t i = (size_t) f * 513 + b;
                    // In a bin this close to zero the ratio would be mostly rounding error, so it
                    // is left out.
                    if (std::abs(frames[ch][i]) < 1e-9f)
                        continue;
                    double expected = 1.0;
                    for (auto [bin, gain] : c.bins)
                        if (f == F / 2 && b == bin)
                            expected = gain;
                    ASSERT_NEAR(std::abs(edited[ch][i] / frames[ch][i]) / scale, expected, 1e-5)
                        << "y " << c.y << " channel " << ch << " frame " << f << " bin " << b;
                }

        // Strength 0 changes nothing and records nothing.
        EXPECT_EQ(strokeOne(s.id, 0.5f, 0.5f, 0.2f, 0.2f, 0.0f, 0), s.working);
        EXPECT_EQ(undoDepth(s.id), 1u);
        tessarine_engine_end_cqt_spectral_session(s.id);
    }
}

TEST_F(SpectralSession, LaserDimsThePartialAndLeavesEverythingOutsideItsRegion)
{
    const size_t n = 96000;
    const auto x = plus(sine(n, 1000, 0.4f), noise(n, 0.05f, 11));
    const Session s = open(cacheChannels({x}));
    // The laser edits bands around the point's y, so the stroke has to sit on the band of the 1000
    // Hz tone; its y radius can then be 0.
    const float y = bandPosition(1000.0);
    const auto before = cachedChannels(s.working);
    ASSERT_EQ(strokeOne(s.id, 0.5f, y, 0.05f, 0.0f, 1.0f, 1), s.working);
    const auto after = cachedChannels(s.working);

    // One band of a partial that spreads over its neighbours: well over half
    // its level goes under the stroke, outside it the level stays.
    EXPECT_LT(toneAmplitude(after[0], 46000, 50000, 1000), 0.4 * toneAmplitude(before[0], 46000, 50000, 1000));
    // Samples 4000 to 8000 lie well before the stroke, which covers 43200 to 52800.
    EXPECT_NEAR(toneAmplitude(after[0], 4000, 8000, 1000), toneAmplitude(before[0], 4000, 8000, 1000), 1e-6);

    // The end is exclusive: the first sample that must keep its bits on the right is regionEnd
    // itself.
    const auto region = withSession(s.id, [](CqtSpectralSession& r) {
        return std::pair{r.undoHistory.back().regionStart, r.undoHistory.back().regionEnd};
    });
    EXPECT_GT(region.first, 0);
    EXPECT_LT(region.second, (int64_t) n);
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < n; ++i)
            if ((int64_t) i < region.first || (int64_t) i >= region.second)
                ASSERT_EQ(after[c][i], before[c][i]) << "outside the region at " << i;
    // The region covers the stroke's span (x 0.45..0.55).
    EXPECT_LT(region.first, (int64_t) (0.45 * n));
    EXPECT_GT(region.second, (int64_t) (0.55 * n));

    // Strength 0 records nothing.
    EXPECT_EQ(strokeOne(s.id, 0.5f, y, 0.05f, 0.0f, 0.0f, 1), s.working);
    EXPECT_EQ(undoDepth(s.id), 1u);
    tessarine_engine_end_cqt_spectral_session(s.id);
}

TEST_F(SpectralSession, LaserSpreadsLowStrokesOverFiveBands)
{
    // Larger y means lower frequency. The 60 Hz and 9000 Hz tones put energy at both ends of the
    // scale, so the low and the high stroke each find something to change.
    const Session s = open(cacheChannels({plus(sine(24000, 60, 0.4f), sine(24000, 9000, 0.3f))}));
    for (auto [y, bands] : {std::pair{0.9f, 5}, {0.7f, 3}, {0.1f, 1}}) {
        ASSERT_EQ(strokeOne(s.id, 0.5f, y, 0.2f, 0.0f, 0.8f, 1), s.working) << y;
        withSession(s.id, [y = y, bands = bands](CqtSpectralSession& r) {
            const auto& marks = r.undoHistory.back().laserMarks;
            // Inside the lambda a failed ASSERT only leaves the lambda; it protects the indexing
            // of marks below, and the loop over the cases goes on.
            ASSERT_EQ((int) marks.size(), bands) << y;
            const int centre = marks[(size_t) bands / 2].band;
            const float expected[5] = {0.65f, 0.88f, 1.0f, 0.88f, 0.65f};
            for (int i = 0; i < bands; ++i) {
                EXPECT_EQ(marks[(size_t) i].band, centre - bands / 2 + i);
                // The index shift lines up the middle of the table with the centre band. Three
                // bands use entries 1 to 3, giving 0.704, 0.8 and 0.704 for a strength of 0.8; a
                // single band uses entry 2 and keeps the full 0.8.
                EXPECT_FLOAT_EQ(marks[(size_t) i].strength, 0.8f * expected[i + (5 - bands) / 2]);
            }
        });
    }
    tessarine_engine_end_cqt_spectral_session(s.id);
}

TEST_F(SpectralSession, RegionGainCountsOverlappingBoxesOnce)
{
    const auto x = sine(48000, 440, 0.5f);
    const float y = bandPosition(440.0);
    // Each run opens a fresh session on the same tone, so the results differ only by the stroke
    // and can be compared bit for bit.
    auto run = [&](int boxes, int mode) {
        const Session s = open(cacheChannels({x}));
        Stroke stroke;
        for (int i = 0; i < boxes; ++i)
            stroke.add(0.5f, y, 0.2f, 0.05f, 1.0f, mode);
        EXPECT_EQ(stroke.apply(s.id), s.working);
        auto out = cachedChannels(s.working)[0];
        tessarine_engine_end_cqt_spectral_session(s.id);
        return out;
    };
    const auto once = run(1, 2);
    EXPECT_EQ(run(2, 2), once);
    // The box covers samples 14400 to 33600, so the measured stretch lies well inside it. One pass
    // takes the level of 0.5 to 0.35; multiplying per box would give 0.245.
    EXPECT_NEAR(toneAmplitude(once, 22000, 26000, 440), 0.7 * 0.5, 0.01) << "0.7, not 0.49";
    EXPECT_NEAR(toneAmplitude(run(1, 3), 22000, 26000, 440), std::min(1.3 * 0.5, 0.999), 0.01);
    EXPECT_NEAR(toneAmplitude(once, 1000, 4000, 440), 0.5, 1e-4) << "outside the box";
}

TEST_F(SpectralSession, CarveCutsAHoleAroundThePoint)
{
    const size_t n = 48000;
    const auto x = plus(sine(n, 300, 0.3f), sine(n, 5000, 0.3f));
    const Session s = open(cacheChannels({x}));
    // The carve places y by the logarithm of frequency, from band 0 at the top (y = 0) to the last
    // bandpass band at the bottom (y = 1). bandFrequency gives a fraction of the sample rate,
    // hence the multiplication.
    const float y = withSession(s.id, [](CqtSpectralSession& r) {
        const auto analyser = tessarine::tessarineMakeCqtAnalyser(r.sampleRate, tessarine::kCqtMorphOverlap);
        const double top = analyser.bandFrequency(0) * r.sampleRate;
        const double bottom = analyser.bandFrequency(analyser.bandpassBands() - 1) * r.sampleRate;
        return (float) ((std::log(300.0) - std::log(top)) / (std::log(bottom) - std::log(top)));
    });
    ASSERT_EQ(strokeOne(s.id, 0.5f, y, 0.1f, 0.05f, 1.0f, 4), s.working);
    const auto out = cachedChannels(s.working)[0];
    // The stroke covers samples 19200 to 28800, so this measures inside the hole, where less than
    // a tenth of the 0.3 may remain.
    EXPECT_LT(toneAmplitude(out, 22000, 26000, 300), 0.1 * 0.3);
    EXPECT_NEAR(toneAmplitude(out, 22000, 26000, 5000), 0.3, 0.01) << "other frequencies stay";
    EXPECT_NEAR(toneAmplitude(out, 2000, 8000, 300), 0.3, 0.01) << "other times stay";
    tessarine_engine_end_cqt_spectral_session(s.id);
}

TEST_F(SpectralSession, UnloadedWorkingCopyKeepsTheHistory)
{
    const Session s = open(cacheChannels({sine(9600, 1000, 0.5f)}));
    ASSERT_EQ(strokeOne(s.id, 0.5f, 0.5f, 0.1f, 0.1f, 1.0f, 2), s.working);
    ASSERT_EQ(tessarine_engine_unload_cached(s.working), 0);
    // With its audio gone the session still exists, so the codes differ from those for an unknown
    // id: -4 for the constant-Q tools and the image, -5 for the erase and -3 for undo.
    EXPECT_EQ(strokeOne(s.id, 0.5f, 0.5f, 0.1f, 0.1f, 1.0f, 1), -4);
    EXPECT_EQ(strokeOne(s.id, 0.5f, 0.5f, 0.1f, 0.1f, 1.0f, 4), -4);
    EXPECT_EQ(strokeOne(s.id, 0.5f, 0.5f, 0.1f, 0.1f, 1.0f, 0), -5);
    std::vector<float> image(64 * 64);
    EXPECT_EQ(tessarine_engine_get_cqt_spectral_session_image(s.id, image.data(), 64, 64), -4);
    EXPECT_EQ(tessarine_engine_undo_cqt_spectral_session(s.id), -3);
    EXPECT_EQ(undoDepth(s.id), 1u) << "a failed restore keeps its step";
    // Ending must succeed even though there is no working copy left to remove.
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(s.id), 0);
}

// A change while the working copy loops through the rack preview: the device
// goes on with the same source, never stopped or restarted, and the audio is
// exactly what the same change makes while nothing plays.
TEST_F(SpectralSession, ChangesWhilePlayingKeepTheSoundGoing)
{
    const int source = cacheChannels({plus(sine(48000, 1000, 0.4f), noise(48000, 0.05f, 11)), noise(48000, 0.3f, 12)});
    // Both sessions start from the same samples and get the same strokes. The quiet one is the
    // reference for what the playing one should hold after each change.
    const Session quiet = open(source), playing = open(source);
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(playing.working, "{}", 100.0f, 1), 0);
    // Collects three facts under one lock: which source object the device has, whether it reads
    // the working copy's present buffer, and whether the transport runs. The pointer is handed out
    // as const void* since it serves only to be compared.
    auto playback = [&] {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        const auto* memory = dynamic_cast<const tessarine::MemoryPlaybackSource*>(gAudioEngine.deviceGraph.memorySource());
        const auto* working = gAudioEngine.findCachedSampleLocked(playing.working);
        const bool reads = memory != nullptr && working != nullptr && memory->readsFrom(working->buffer.get());
        return std::tuple{static_cast<const void*>(memory), reads, gAudioEngine.deviceGraph.transportView().isPlaying()};
    };
    // The starting state has to be right first; the later comparisons say only that nothing has
    // changed since.
    const auto [started, reads, isPlaying] = playback();
    ASSERT_TRUE(reads && isPlaying);
    const char* tools[] = {"web STFT", "laser", "REDUCER", "OVERSEAM", "VOLUTE"};
    for (int mode = 0; mode <= 4; ++mode) {
        for (const Session& s : {quiet, playing})
            ASSERT_EQ(strokeOne(s.id, 0.4f, 0.45f, 0.05f, 0.05f, 1.0f, mode), s.working) << tools[mode];
        EXPECT_EQ(cachedChannels(playing.working), cachedChannels(quiet.working)) << tools[mode];
        // The same address as at the start means the device kept its source object, and reads
        // being true means that source follows the copy's buffer and not an old one.
        EXPECT_EQ(playback(), std::tuple(started, true, true)) << tools[mode];
        for (const Session& s : {quiet, playing})
            ASSERT_EQ(tessarine_engine_undo_cqt_spectral_session(s.id), s.working) << tools[mode];
        EXPECT_EQ(cachedChannels(playing.working), cachedChannels(quiet.working)) << tools[mode] << " undone";
        EXPECT_EQ(playback(), std::tuple(started, true, true)) << tools[mode] << " undone";
    }
    tessarine_engine_end_cqt_spectral_session(quiet.id);
    tessarine_engine_end_cqt_spectral_session(playing.id);
}

// Every preview the stage plays (looping or once, with or without a Space
// tail, with or without the rack) goes on with each stroke, undo and redo at
// once: the source the device reads gives the changed working copy.
TEST_F(SpectralSession, EveryPreviewHearsEveryChange)
{
    struct Preview {
        const char* name;
        const char* settings; // null: without the rack
        bool loop;
    };
    const Preview previews[] = {
        {"looping", "{}", true},
        {"looping with Space", R"({"spaceEnabled": true})", true},
        {"once", "{}", false},
        {"once with a Space tail", R"({"spaceEnabled": true})", false},
        {"without the rack", nullptr, false},
    };
    const int source = cacheChannels({plus(sine(144000, 1000, 0.4f), noise(144000, 0.05f, 21)), noise(144000, 0.3f, 22)});
    // The strokes are centred on sample 72000 and reach from 64800 to 79200, so the samples 68000
    // to 76000 heard here lie fully inside them.
    constexpr size_t kFrom = 68000, kFrames = 8000;
    for (const Preview& p : previews) {
        const Session s = open(source);
        ASSERT_EQ(p.settings != nullptr ? tessarine_engine_play_cached_with_processing(s.working, p.settings, 100.0f, p.loop)
                                        : tessarine_engine_play_cached(s.working, 0.0f, 100.0f),
                  0)
            << p.name;
        const auto original = slice(cachedChannels(s.working), kFrom, kFrames);
        // Pulls the stretch from the source the device reads and asks for the working copy's exact
        // samples, also where the rack is in the path. It returns the copy's stretch, so the
        // caller can check that the change really altered it.
        auto expectHeard = [&](const char* change) {
            const auto working = slice(cachedChannels(s.working), kFrom, kFrames);
            EXPECT_EQ(pullPlayback((int64_t) kFrom, (int) kFrames), working) << p.name << ", " << change;
            EXPECT_TRUE(gAudioEngine.deviceGraph.transportView().isPlaying()) << p.name << ", " << change;
            return working;
        };
        ASSERT_EQ(strokeOne(s.id, 0.5f, 0.45f, 0.05f, 0.05f, 1.0f, 2), s.working) << p.name;
        EXPECT_NE(expectHeard("stroke"), original) << p.name;
        ASSERT_EQ(tessarine_engine_undo_cqt_spectral_session(s.id), s.working) << p.name;
        // The undone audio is compared with the working copy but not with the original, because an
        // undo may differ from it by rounding.
        expectHeard("undo");
        ASSERT_EQ(tessarine_engine_redo_cqt_spectral_session(s.id), s.working) << p.name;
        EXPECT_NE(expectHeard("redo"), original) << p.name;
        if (p.settings != nullptr && !p.loop && std::string(p.settings) != "{}") {
            double position = 0, duration = 0;
            int playing = 0;
            tessarine_engine_get_playback_telemetry(&position, &duration, &playing);
            // 144000 samples last 3 s; the other 10 s are the Space tail, which must survive the
            // changes.
            EXPECT_NEAR(duration, 13.0, 1e-6) << "the tail still follows the sample";
        }
        tessarine_engine_end_cqt_spectral_session(s.id);
    }
}

// After a constant-Q stroke, an undo or a redo the STFT frames are a whole
// analysis of the copy again (an erase leaves its own edited frames), so a
// later erase changes the audio only where it paints: also next to a frame an
// earlier erase edited just past the constant-Q change's region.
TEST_F(SpectralSession, EraseAfterOtherChangesChangesOnlyWhereItPaints)
{
    constexpr size_t kFrames = 96000;
    // 96000 / 174 + 1 gives 552 frames.
    constexpr int kStftFrames = kFrames / 174 + 1;
    const int source = cacheChannels({plus(sine(kFrames, 1000, 0.4f), noise(kFrames, 0.05f, 31)), noise(kFrames, 0.3f, 32)});
    const float partial = bandPosition(1000.0);
    auto constantQ = [&](int sessionId, int mode) { return strokeOne(sessionId, 0.5f, partial, 0.004f, 0.004f, 1.0f, mode); };
    // One erased frame, wide in frequency, 600 samples past the end of the region the tool changes.
    auto frameErase = [&](int sessionId, int mode) {
        const Session twin = open(source);
        constantQ(twin.id, mode);
        const int64_t end = withSession(twin.id, [](CqtSpectralSession& r) { return r.undoHistory.at(0).regionEnd; });
        tessarine_engine_end_cqt_spectral_session(twin.id);
        return strokeOne(sessionId, (float) ((double) (end + 600) / 174.0 / kStftFrames) + 1e-5f, 0.45f, 0.0001f, 0.05f, 1.0f, 0);
    };
    // Undo and redo ignore the mode; they take it so that all changes share one signature and can
    // stand in one list.
    auto undo = [](int sessionId, int) { return tessarine_engine_undo_cqt_spectral_session(sessionId); };
    auto redo = [](int sessionId, int) { return tessarine_engine_redo_cqt_spectral_session(sessionId); };
    using Change = std::function<int(int, int)>;
    struct Case {
        const char* name;
        int mode; // of the constant-Q change
        std::vector<Change> changes;
    };
    // The changes run from left to right, and each case ends with something other than an erase,
    // so the stored frames must match the audio when the last erase comes.
    const Case cases[] = {
        {"a laser", 1, {frameErase, constantQ}},
        {"a REDUCER box", 2, {frameErase, constantQ}},
        {"an undone laser", 1, {frameErase, constantQ, undo}},
        {"a redone OVERSEAM box", 3, {frameErase, constantQ, undo, redo}},
        {"a laser, then an erase undone", 1, {constantQ, frameErase, undo}},
    };
    for (const Case& test : cases) {
        const Session s = open(source);
        for (const Change& change : test.changes)
            ASSERT_EQ(change(s.id, test.mode), s.working) << test.name;
        EXPECT_TRUE(framesMatchTheAudio(s.id)) << test.name;

        const auto before = cachedChannels(s.working);
        // This erase sits at x = 0.8, sample 76800, far from the earlier changes around the
        // middle. Stale frames there would show up as differences outside its own reach.
        ASSERT_EQ(strokeOne(s.id, 0.8f, partial, 0.01f, 0.05f, 1.0f, 0), s.working) << test.name;
        const auto after = cachedChannels(s.working);
        // The erase's frames reach [75352, 77942); its peak scaling is one gain.
        auto outside = [](size_t i) { return i < 74000 || i >= 79500; };
        double ab = 0, bb = 0, peak = 0;
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < kFrames; ++i)
                if (outside(i)) {
                    ab += (double) after[c][i] * before[c][i];
                    bb += (double) before[c][i] * before[c][i];
                    peak = std::max(peak, (double) std::fabs(before[c][i]));
                }
        // The least-squares gain that best maps the audio before the erase onto the audio after
        // it, taken over the outside samples of both channels. What is left once this gain is
        // removed is change that peak scaling cannot explain.
        const double gain = ab / bb;
        double worst = 0;
        size_t at = 0;
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < kFrames; ++i)
                if (outside(i) && std::fabs(after[c][i] - gain * before[c][i]) > worst) {
                    worst = std::fabs(after[c][i] - gain * before[c][i]);
                    at = i;
                }
        // -120 dB is a millionth of the peak. The floor of 1e-30 keeps the logarithm finite when
        // nothing differs at all.
        EXPECT_LT(20.0 * std::log10(std::max(worst, 1e-30) / peak), -120.0) << test.name << ", worst at " << at;
        tessarine_engine_end_cqt_spectral_session(s.id);
    }
}

TEST_F(SpectralSession, ResumeKeepsThePositionAndLoopMode)
{
    const Session s = open(cacheChannels({sine(96000, 220, 0.2f)}));
    // The session record, the stop and the resume all need mainMutex, so one guard covers them and
    // the state read afterwards.
    auto resume = [&](double position, bool loop) {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        auto& session = sessionRecordLocked(s.id);
        gAudioEngine.stopPlaybackUnlocked();
        gAudioEngine.resumeHybridSpectralPlayback(session, true, position, 0.5f, loop, false);
        const auto& graph = gAudioEngine.deviceGraph;
        return std::tuple{graph.transportView().getCurrentPosition(), graph.playsLooping(), graph.playingSampleId(),
                          graph.transportView().getGain()};
    };
    // The copy lasts 2 s. Looping wraps 3.2 s to 1.2 s, while a single pass is held at the end,
    // 2.0 s.
    auto [looped, loopFlag, playing, gain] = resume(3.2, true);
    EXPECT_NEAR(looped, 1.2, 0.02);
    EXPECT_TRUE(loopFlag);
    EXPECT_EQ(playing, s.working);
    EXPECT_FLOAT_EQ(gain, 0.5f);
    EXPECT_NEAR(std::get<0>(resume(3.2, false)), 2.0, 0.02);

    // A change made while the copy is not playing starts nothing.
    tessarine_engine_stop();
    ASSERT_EQ(strokeOne(s.id, 0.5f, 0.5f, 0.1f, 0.1f, 1.0f, 2), s.working);
    double position = 0, duration = 0;
    // Starts at 1, so the 0 expected below must have been written by the telemetry call.
    int isPlaying = 1;
    tessarine_engine_get_playback_telemetry(&position, &duration, &isPlaying);
    EXPECT_EQ(isPlaying, 0);

    // A stroke while it plays continues from about where it was.
    ASSERT_EQ(tessarine_engine_play_cached(s.working, 0.0f, 50.0f), 0);
    // Real time has to pass on the device. After 300 ms a position above 0.2 s shows that the
    // stroke did not send playback back to the start.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(strokeOne(s.id, 0.5f, 0.5f, 0.1f, 0.1f, 1.0f, 3), s.working);
    tessarine_engine_get_playback_telemetry(&position, &duration, &isPlaying);
    EXPECT_EQ(isPlaying, 1);
    EXPECT_GT(position, 0.2);
    EXPECT_EQ(gAudioEngine.deviceGraph.playingSampleId(), s.working);

    // Closing the session stops its playback.
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(s.id), 0);
    tessarine_engine_get_playback_telemetry(&position, &duration, &isPlaying);
    EXPECT_EQ(isPlaying, 0);
}

namespace {

// The VOLUTE carve of a whole copy by one overlap-add over every frame, as a
// reference for the tool (which transforms only the frames it changes).
Channels wholeCopyCarve(const Channels& in, double rate, const std::vector<std::array<double, 4>>& points)
{
    constexpr int N = 4096, hop = 256, buckets = 256;
    const auto analyser = tessarine::tessarineMakeCqtAnalyser(rate, tessarine::kCqtMorphOverlap);
    const double top = std::max(analyser.bandFrequency(0) * rate, 1.0);
    const double bottom = std::max(analyser.bandFrequency(analyser.bandpassBands() - 1) * rate, 1.0);
    const int64_t n = (int64_t) in[0].size();
    std::vector<std::vector<int>> bucketPoints(buckets);
    for (size_t i = 0; i < points.size(); ++i) {
        const auto& p = points[i];
        // Each point is listed in every time bucket it touches, so a frame tests only points near
        // it. x = 0.5 with radius 0.02 spans 122.88 to 133.12 and goes into buckets 122 to 133.
        // Clamping hi from below by lo gives even the narrowest point one bucket.
        const int lo = std::clamp((int) std::floor((p[0] - p[2]) * buckets), 0, buckets - 1);
        const int hi = std::clamp((int) std::floor((p[0] + p[2]) * buckets), lo, buckets - 1);
        for (int b = lo; b <= hi; ++b)
            bucketPoints[(size_t) b].push_back((int) i);
    }
    std::vector<float> w(N);
    for (int k = 0; k < N; ++k)
        w[(size_t) k] = (float) (0.5 - 0.5 * std::cos(2.0 * kPi * k / N));
    // Gain by distance from the centre, where 1 is the ellipse's edge: silent up to 6/7, rising to
    // 0.05 at 53/56 and to 0.1 at the edge. A distance of 0.9 gives 0.05 * 0.48 = 0.024. Beyond
    // the edge the caller keeps a gain of 1.
    auto hole = [](double d) {
        if (d <= 6.0 / 7.0)
            return 0.0;
        if (d <= 53.0 / 56.0)
            return 0.05 * std::min((d - 6.0 / 7.0) / (5.0 / 56.0), 1.0);
        return 0.05 + 0.05 * std::min((d - 53.0 / 56.0) / (3.0 / 56.0), 1.0);
    };
    Channels out = in;
    for (size_t c = 0; c < in.size(); ++c) {
        std::vector<double> num((size_t) n), den((size_t) n);
        std::vector<std::complex<float>> x(N);
        for (int64_t f = 0; f <= n / hop; ++f) {
            // Frames are centred on multiples of the hop, so the first one begins at -2048.
            // Positions outside the copy are read as silence.
            const int64_t first = hop * f - N / 2;
            for (int k = 0; k < N; ++k) {
                const int64_t t = first + k;
                x[(size_t) k] = {t >= 0 && t < n ? in[c][(size_t) t] * w[(size_t) k] : 0.0f, 0.0f};
            }
            tessarineSpectralFft(x, false);
            // Time runs from 0 at the first sample to 1 at the last; the guard avoids dividing by
            // 0 for a copy of a single sample.
            const double tn = n <= 1 ? 0.0 : std::min((double) (hop * f) / (double) (n - 1), 1.0);
            const auto& bucket = bucketPoints[(size_t) std::min((int) std::floor(tn * buckets), buckets - 1)];
            for (int k = 0; k <= N / 2 && !bucket.empty(); ++k) {
                const double fk = rate * k / N;
                // Bins outside the analyser's bandpass range have no y position and pass
                // unchanged.
                if (fk < bottom || fk > top)
                    continue;
                const double yk = std::clamp((std::log(std::max(fk, 1.0)) - std::log(top)) / (std::log(bottom) - std::log(top)), 0.0, 1.0);
                double g = 1.0;
                // Overlapping points give the lowest of their gains, not the product, so painting
                // a place twice carves it no deeper. At 0 no other point can matter, which ends
                // the loop.
                for (int i : bucket) {
                    const auto& p = points[(size_t) i];
                    const double u = (tn - p[0]) / p[2], v = (yk - p[1]) / p[3];
                    if (u * u + v * v < 1.0)
                        g = std::min(g, hole(std::sqrt(u * u + v * v)));
                    if (g <= 0.0)
                        break;
                }
                if (g < 0.999999)
                    x[(size_t) k] *= (float) g;
            }
            // Only the lower half was changed, so the upper half is rebuilt as its mirrored
            // conjugate; without that the inverse transform would not be real. Bins 0 and N / 2
            // have no partner.
            for (int k = 1; k < N / 2; ++k)
                x[(size_t) (N - k)] = std::conj(x[(size_t) k]);
            tessarineSpectralFft(x, true);
            // The window is applied a second time on the way out, and den sums its squares.
            // Dividing num by den thus returns the input wherever no gain was applied.
            for (int64_t t = std::max<int64_t>(first, 0); t < std::min<int64_t>(first + N, n); ++t) {
                num[(size_t) t] += (double) w[(size_t) (t - first)] * x[(size_t) (t - first)].real();
                den[(size_t) t] += (double) w[(size_t) (t - first)] * w[(size_t) (t - first)];
            }
        }
        for (int64_t t = 0; t < n; ++t)
            if (den[(size_t) t] > 1e-8)
                out[c][(size_t) t] = (float) (num[(size_t) t] / den[(size_t) t]);
    }
    return out;
}

// The largest difference between a and b as dB of b's peak.
double worstDifferenceDb(const Channels& a, const Channels& b)
{
    double worst = 0, peak = 0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size(); ++i) {
            worst = std::max(worst, (double) std::fabs(a[c][i] - b[c][i]));
            peak = std::max(peak, (double) std::fabs(b[c][i]));
        }
    return 20.0 * std::log10(std::max(worst, 1e-30) / peak);
}

} // namespace

// Every tool changes only the samples that what it changed reaches: its step
// covers them, and every other sample keeps its bits (the erase's output
// scaling aside, one gain over the whole copy). What changes is today's
// whole-copy computation within float rounding.
TEST_F(SpectralSession, EveryToolChangesOnlyTheSamplesItsStrokeReaches)
{
    const size_t n = 96000;
    auto loud = plus(sine(n, 1000, 0.4f), noise(n, 0.05f, 51));
    // The rest of this channel stays near 0.45, so this sample sets the peak and no stroke reaches
    // it. That fixes the erase's output gain in advance at 0.97 / 0.9.
    loud[10000] = 0.9f; // the copy's peak, far from every stroke
    const int source = cacheChannels({loud, noise(n, 0.2f, 52)});
    const float partial = bandPosition(1000.0);
    struct Case {
        const char* name;
        int mode;
        float x, y, rx, ry;
        double changedFrom, changedTo; // every changed sample lies in [changedFrom, changedTo) x n
    };
    const Case cases[] = {
        {"erase", 0, 0.7f, 0.3f, 0.01f, 0.05f, 0.66, 0.74},
        {"laser", 1, 0.5f, partial, 0.05f, 0.0f, 0.3, 0.7},
        {"REDUCER", 2, 0.5f, partial, 0.05f, 0.05f, 0.3, 0.7},
        {"OVERSEAM", 3, 0.5f, partial, 0.05f, 0.05f, 0.3, 0.7},
        {"VOLUTE", 4, 0.5f, partial, 0.02f, 0.05f, 0.45, 0.55},
    };
    for (const Case& test : cases) {
        const Session s = open(source);
        const auto before = cachedChannels(s.working);
        ASSERT_EQ(strokeOne(s.id, test.x, test.y, test.rx, test.ry, 1.0f, test.mode), s.working) << test.name;
        const auto after = cachedChannels(s.working);
        const auto [regionStart, regionEnd] = withSession(s.id, [](CqtSpectralSession& r) {
            return std::pair{r.undoHistory.back().regionStart, r.undoHistory.back().regionEnd};
        });
        const int64_t from = (int64_t) (test.changedFrom * n), to = (int64_t) (test.changedTo * n);
        // The erase's step covers the whole copy, which its scaling changes.
        const int64_t changedFrom = test.mode == 0 ? from : regionStart, changedTo = test.mode == 0 ? to : regionEnd;
        EXPECT_GE(changedFrom, from) << test.name;
        EXPECT_LE(changedTo, to) << test.name;
        // The other tools must leave the samples bit for bit, so their factor is exactly 1.
        const float scale = test.mode == 0 ? 0.97f / 0.9f : 1.0f;
        // Keeps the first sample that moved, and both loops stop comparing once one is found, so a
        // failure names one position.
        int64_t moved = -1;
        for (int c = 0; c < 2; ++c)
            for (int64_t i = 0; i < (int64_t) n && moved < 0; ++i)
                if ((i < changedFrom || i >= changedTo) && after[c][(size_t) i] != before[c][(size_t) i] * scale)
                    moved = i;
        EXPECT_EQ(moved, -1) << test.name << ": a sample outside what the stroke reaches moved";
        EXPECT_TRUE(framesMatchTheAudio(s.id) || test.mode == 0) << test.name;

        // Against the whole-copy computation.
        Channels reference;
        if (test.mode == 0) {
            // Every stored frame resynthesised, as one pass over the copy.
            reference = withSession(s.id, [](CqtSpectralSession& r) {
                auto* buffer = gAudioEngine.spectralSessions.spectralWorkingBufferLocked(r);
                juce::AudioBuffer<float> kept(*buffer);
                gAudioEngine.renderStftSpectralSessionRegion(r, 0, r.frameCount);
                Channels whole;
                for (int c = 0; c < 2; ++c) {
                    whole.emplace_back(buffer->getReadPointer(c), buffer->getReadPointer(c) + r.frameCount);
                    buffer->copyFrom(c, 0, kept, c, 0, r.frameCount);
                }
                return whole;
            });
        } else if (test.mode == 4) {
            reference = wholeCopyCarve(before, kRate, {{test.x, test.y, test.rx, test.ry}});
        }
        // The laser and the two region gains have no reference here; the next test holds them to a
        // whole-copy analysis.
        if (!reference.empty())
            EXPECT_LT(worstDifferenceDb(after, reference), -120.0) << test.name;
        tessarine_engine_end_cqt_spectral_session(s.id);
    }
}

// On a copy of several analysis blocks the laser and the region gains give
// bit for bit what changing a whole-copy analysis gives.
TEST_F(SpectralSession, PrecisionStrokesOnALongCopyMatchTheWholeCopyAnalysis)
{
    // 4694304 samples: two blocks of 2^21 and a shorter third. The cases place strokes near the
    // start, on the first block edge, in the last block and close to the end.
    const size_t n = (size_t(1) << 21) * 2 + 500000;
    const int source = cacheChannels({plus(sine(n, 1000, 0.4f), noise(n, 0.05f, 61)), noise(n, 0.2f, 62)});
    const auto analyser = tessarine::tessarineMakeCqtAnalyser(kRate, tessarine::kCqtMorphOverlap);
    const int nb = analyser.bandpassBands();
    const float partial = bandPosition(1000.0);
    struct Case {
        const char* name;
        int mode;
        float x, y, rx, ry;
    };
    const Case cases[] = {
        {"laser near the start", 1, 0.1f, partial, 0.002f, 0.0f},
        {"laser across a block edge", 1, (float) ((1 << 21) / (double) n), bandPosition(300.0), 0.001f, 0.0f},
        {"REDUCER in the last block", 2, 0.9f, partial, 0.002f, 0.03f},
        {"OVERSEAM near the end", 3, 0.999f, bandPosition(100.0), 0.002f, 0.03f},
    };
    for (const Case& test : cases) {
        const Session s = open(source);
        const auto before = cachedChannels(s.working);
        ASSERT_EQ(strokeOne(s.id, test.x, test.y, test.rx, test.ry, 1.0f, test.mode), s.working) << test.name;
        const auto after = cachedChannels(s.working);

        // The rule of each tool applied to a whole-copy analysis.
        const double frames = (double) n, last = frames - 1;
        const double x = test.x;
        int bandLow, bandHigh;
        double xLow, xHigh;
        float gain;
        int64_t snapped = -1;
        if (test.mode == 1) {
            bandLow = bandHigh = (int) std::lround(test.y * (nb - 1));
            xLow = x - test.rx;
            xHigh = x + test.rx;
            // Written as a subtraction because the float result differs in its last bits from the
            // literal 0.05f, and the comparison below is bit for bit.
            gain = 1.0f - 0.95f;
            // A band has one coefficient every 2^exponent samples. The one nearest to the point is
            // always hit, even when the radius falls between two of them: on a grid of 1024 the
            // position 9000 snaps to 9216.
            const int64_t grid = int64_t(1) << analyser.bandExponent(bandLow);
            snapped = std::llround(x * last / (double) grid) * grid;
        } else {
            const double y = test.y, ry = test.ry, rx = test.rx;
            // Floor and ceil widen the box to whole bands, so a band it only partly covers is
            // included.
            bandLow = (int) std::floor(std::clamp(y - ry, 0.0, 1.0) * (nb - 1));
            bandHigh = (int) std::ceil(std::clamp(y + ry, 0.0, 1.0) * (nb - 1));
            // The boxes keep their edges as floats.
            xLow = (float) std::max(x - rx, 0.0);
            xHigh = (float) std::min(x + rx, 1.0);
            gain = test.mode == 2 ? 0.7f : 1.3f;
        }
        // An empty range to begin with, start at the far end and end at 0, so the first changed
        // coefficient sets both.
        int64_t start = (int64_t) n, end = 0;
        std::vector<CqCoefficients> sets;
        for (int c = 0; c < 2; ++c) {
            sets.push_back(analyser.analyse(before[(size_t) c].data(), (int64_t) n));
            // The visit's upper band is exclusive, hence the + 1. The callback gets each
            // coefficient by reference, so assigning z edits the analysis in place.
            analyser.visit(sets.back(), bandLow, bandHigh + 1, 0, (int64_t) n, [&](int b, int64_t t, std::complex<float>& z) {
                const double xn = (double) t / last;
                const bool hit = test.mode == 1 ? t == snapped || std::fabs(xn - x) <= test.rx : xn >= xLow && xn <= xHigh;
                if (!hit)
                    return;
                const std::complex<float> changed = gain * z;
                // A coefficient that hardly moves does not widen the region, though it is still
                // written.
                if (std::abs(changed - z) > 1e-12f) {
                    // A coefficient is heard for its support on both sides. At t = 1000 with a
                    // support of 300.2, rounded up to 301, the region is 699 to 1302 with the end
                    // exclusive. It is cut to the copy's length.
                    const int64_t support = (int64_t) std::ceil(analyser.bandSupport(b));
                    start = std::min(start, std::max<int64_t>(t - support, 0));
                    end = std::max(end, std::min<int64_t>(t + support + 1, (int64_t) n));
                }
                z = changed;
            });
        }
        ASSERT_LT(start, end) << test.name;
        const auto region = withSession(s.id, [](CqtSpectralSession& r) {
            return std::pair{r.undoHistory.back().regionStart, r.undoHistory.back().regionEnd};
        });
        EXPECT_EQ(region, std::pair(start, end)) << test.name;
        // Starting from the audio before the stroke makes the final comparison also demand
        // unchanged bits outside the region.
        Channels expected = before;
        std::vector<float> synthesised((size_t) (end - start));
        for (int c = 0; c < 2; ++c) {
            analyser.synthesise(sets[(size_t) c], start, end, synthesised.data());
            // The tools limit what they write to 0.999 either way, so the expected samples need
            // the same limit to match exactly.
            for (int64_t t = start; t < end; ++t)
                expected[(size_t) c][(size_t) t] = std::clamp(synthesised[(size_t) (t - start)], -0.999f, 0.999f);
        }
        EXPECT_TRUE(after == expected) << test.name;
        tessarine_engine_end_cqt_spectral_session(s.id);
    }
}
