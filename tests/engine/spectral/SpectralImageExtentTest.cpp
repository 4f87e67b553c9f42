// The session images cost by what changed, not by the length of the sample:
// the whole image is computed in slices (its working memory does not grow
// with the length), and after a stroke, undo or redo only what the change
// reaches is analysed again, with the values a whole computation gives. A
// stroke's working memory does not grow with its width either: a constant-Q
// stroke analyses, changes, resynthesises and drops the slices it needs in
// time order, and the VOLUTE carve sums its frames in a ring.
// Memory is read through this binary's operator new (JUCE's audio buffers
// come from malloc and are not counted: they are the session's own data).
#include "SpectralTestSupport.h"
#include "support/EngineFixture.h"
#include "cq/CqTables.h"
#include "support/HeapBytesCounted.h"
#include "support/SanitizedBuild.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

using namespace spectraltest;

class SpectralImageExtent : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tessarine::testing::initWithoutDevice(), 0); }
    static void TearDownTestSuite() { tessarine_engine_shutdown(); }
};

namespace {

// What one call allocated: the most held at once above what was held before,
// and everything it asked for.
struct Cost {
    int code = 0;
    long long peak = 0, total = 0;
};

template <typename F>
Cost measure(F&& call)
{
    const long long before = heapcount::live.load();
    heapcount::peak.store(before);
    const long long totalBefore = heapcount::total.load();
    testing::internal::CaptureStdout();
    Cost cost;
    cost.code = call();
    testing::internal::GetCapturedStdout();
    cost.peak = heapcount::peak.load() - before;
    cost.total = heapcount::total.load() - totalBefore;
    return cost;
}

// Two slices and a bit of the kit's analysis, and twice that.
constexpr size_t kShort = (size_t(2) << 21) + 1000;
constexpr size_t kLong = 2 * kShort;

int cacheLong(size_t frames)
{
    auto tone = plus(sine(frames, 440.0, 0.3f), noise(frames, 0.05f, 3));
    return cacheChannels({tone, plus(sine(frames, 1000.0, 0.2f), noise(frames, 0.05f, 4))});
}

int openSession(int source)
{
    int working = 0;
    float duration = 0.0f;
    testing::internal::CaptureStdout();
    const int session = tessarine_engine_begin_cqt_spectral_session(source, &working, &duration);
    testing::internal::GetCapturedStdout();
    return session;
}

int image(int session, std::vector<float>& out, int w, int h)
{
    out.assign((size_t) w * h, -1.0f);
    return tessarine_engine_get_cqt_spectral_session_image(session, out.data(), w, h);
}

// A short REDUCER box at 30 % of the sample: inside one slice at both lengths.
const float kBox[5] = {0.3f, 0.5f, 0.002f, 0.1f, 1.0f};
const int kReducer[1] = {2};

struct Costs {
    Cost firstPrecision, firstStft, firstBounded, oneShot;
    Cost precisionAfter[3], stftAfter[3], boundedAfter[3]; // after the stroke, its undo and its redo
};

Costs sessionCosts(size_t frames)
{
    Costs costs;
    const int source = cacheLong(frames);
    const int session = openSession(source);
    EXPECT_GE(session, 1);
    std::vector<float> out;
    costs.firstPrecision = measure([&] { return image(session, out, 960, 385); });
    costs.firstStft = measure([&] { return image(session, out, 960, 384); });
    costs.firstBounded = measure([&] { return image(session, out, 961, 385); });
    const std::function<int()> changes[3] = {
        [&] { return tessarine_engine_apply_cqt_spectral_session_stroke(session, kBox, kReducer, 1); },
        [&] { return tessarine_engine_undo_cqt_spectral_session(session); },
        [&] { return tessarine_engine_redo_cqt_spectral_session(session); }};
    for (int i = 0; i < 3; ++i) {
        testing::internal::CaptureStdout();
        EXPECT_GE(changes[i](), 1);
        testing::internal::GetCapturedStdout();
        costs.stftAfter[i] = measure([&] { return image(session, out, 960, 384); });
        costs.precisionAfter[i] = measure([&] { return image(session, out, 960, 385); });
        costs.boundedAfter[i] = measure([&] { return image(session, out, 961, 385); });
    }
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(session), 0);
    std::vector<float> shot(960 * 384);
    float duration = 0.0f;
    costs.oneShot = measure([&] { return tessarine_engine_get_cqt_spectrogram(source, shot.data(), 960, 384, &duration); });
    tessarine_engine_unload_cached(source);
    return costs;
}

} // namespace

TEST_F(SpectralImageExtent, TwiceTheLengthNeedsNoMoreWorkingMemoryAndAChangeCostsByItsExtent)
{
    if (tessarine::testing::kSanitizedBuild)
        GTEST_SKIP() << "the sanitized build keeps freed memory in quarantine: memory is read in the release build";
    const Costs shorter = sessionCosts(kShort);
    const Costs longer = sessionCosts(kLong);
    struct Row {
        const char* what;
        const Cost& a;
        const Cost& b;
        bool byPeak; // else by everything allocated
    };
    const Row rows[] = {
        {"first precision image, held at once", shorter.firstPrecision, longer.firstPrecision, true},
        {"one-shot spectrogram, held at once", shorter.oneShot, longer.oneShot, true},
        {"bounded-Q display, held at once", shorter.firstBounded, longer.firstBounded, true},
        {"bounded-Q display after the stroke", shorter.boundedAfter[0], longer.boundedAfter[0], false},
        {"bounded-Q display after undo", shorter.boundedAfter[1], longer.boundedAfter[1], false},
        {"bounded-Q display after redo", shorter.boundedAfter[2], longer.boundedAfter[2], false},
        {"STFT view after the stroke", shorter.stftAfter[0], longer.stftAfter[0], false},
        {"STFT view after undo", shorter.stftAfter[1], longer.stftAfter[1], false},
        {"STFT view after redo", shorter.stftAfter[2], longer.stftAfter[2], false},
        {"precision image after the stroke", shorter.precisionAfter[0], longer.precisionAfter[0], false},
        {"precision image after undo", shorter.precisionAfter[1], longer.precisionAfter[1], false},
        {"precision image after redo", shorter.precisionAfter[2], longer.precisionAfter[2], false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.a.code, 0) << row.what;
        EXPECT_EQ(row.b.code, 0) << row.what;
        const double a = (double) (row.byPeak ? row.a.peak : row.a.total);
        const double b = (double) (row.byPeak ? row.b.peak : row.b.total);
        std::printf("%-40s %9.1f MB %9.1f MB\n", row.what, a / 1048576.0, b / 1048576.0);
        // A cost that followed the length would double.
        EXPECT_LT(b, 1.4 * std::max(a, 1.0)) << row.what << ": " << a / 1048576.0 << " MB on the shorter, " << b / 1048576.0
                                             << " MB on the longer";
    }
}

// The kept images, brought up to date after changes, equal the same images
// computed whole (a new size draws everything; going back draws whole again).
TEST_F(SpectralImageExtent, KeptImagesEqualWholeOnesAfterStrokesUndoAndRedo)
{
    const int source = cacheLong(kShort);
    const int session = openSession(source);
    ASSERT_GE(session, 1);
    std::vector<float> kept, whole, other;
    ASSERT_EQ(image(session, kept, 960, 385), 0);
    ASSERT_EQ(image(session, kept, 960, 384), 0);
    const float laser[5] = {0.8f, 0.9f, 0.001f, 0.0f, 1.0f};
    const int laserMode[1] = {1};
    const float carve[5] = {0.05f, 0.4f, 0.001f, 0.1f, 1.0f};
    const int carveMode[1] = {4};
    const std::function<int()> changes[] = {
        [&] { return tessarine_engine_apply_cqt_spectral_session_stroke(session, kBox, kReducer, 1); },
        [&] { return tessarine_engine_apply_cqt_spectral_session_stroke(session, laser, laserMode, 1); },
        [&] { return tessarine_engine_undo_cqt_spectral_session(session); },
        [&] { return tessarine_engine_apply_cqt_spectral_session_stroke(session, carve, carveMode, 1); },
        [&] { return tessarine_engine_undo_cqt_spectral_session(session); },
        [&] { return tessarine_engine_redo_cqt_spectral_session(session); }};
    int step = 0;
    for (const auto& change : changes) {
        ++step;
        testing::internal::CaptureStdout();
        ASSERT_GE(change(), 1) << "change " << step;
        for (const int h : {384, 385}) {
            ASSERT_EQ(image(session, kept, 960, h), 0);
            ASSERT_EQ(image(session, other, 959, h), 0);
            ASSERT_EQ(image(session, whole, 960, h), 0);
            size_t differing = 0;
            for (size_t i = 0; i < kept.size(); ++i)
                differing += std::memcmp(&kept[i], &whole[i], sizeof(float)) != 0 ? 1 : 0;
            EXPECT_EQ(differing, 0u) << "change " << step << ", " << h << " rows";
        }
        testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(session), 0);
    tessarine_engine_unload_cached(source);
}

// Every display kept by a session equals the one a new session draws whole
// on the same audio (a copy of the working sample), after strokes of each
// tool, undo and redo. The bounded-Q display's filters run over the whole
// sample, so its sample is a few of its blocks long.
TEST_F(SpectralImageExtent, KeptDisplaysEqualThoseOfANewSessionOnTheSameAudio)
{
    if (tessarine::testing::kSanitizedBuild)
        GTEST_SKIP() << "the bounded-Q display's filter runs take tens of minutes under the sanitizer: its values are compared in the release build";
    const size_t frames = 10 * 48000;
    const int source = cacheLong(frames);
    const int session = openSession(source);
    ASSERT_GE(session, 1);
    const int working = withSession(session, [](CqtSpectralSession& s) { return s.workingSampleId; });
    std::vector<float> kept, whole;
    struct Size {
        int w, h;
    };
    const Size sizes[] = {{961, 385}, {960, 384}};
    for (const Size& size : sizes)
        ASSERT_EQ(image(session, kept, size.w, size.h), 0);
    struct Change {
        float point[5];
        int mode; // -1 undo, -2 redo
    };
    // The history keeps at most the copy's bytes: the undo chain comes before
    // the low laser (almost half the copy) and the knife (all of it today).
    const Change changes[] = {{{0.3f, 0.5f, 0.004f, 0.1f, 1.0f}, 2}, {{0.2f, 0.4f, 0.003f, 0.1f, 1.0f}, 4},
                              {{}, -1},                             {{}, -1},
                              {{}, -2},                             {{0.6f, 0.9f, 0.002f, 0.0f, 1.0f}, 1},
                              {{0.5f, 0.5f, 0.004f, 0.1f, 1.0f}, 3}, {{0.7f, 0.5f, 0.01f, 0.05f, 1.0f}, 0},
                              {{}, -1}};
    int step = 0;
    for (const Change& change : changes) {
        ++step;
        const int result = change.mode == -1   ? tessarine_engine_undo_cqt_spectral_session(session)
                           : change.mode == -2 ? tessarine_engine_redo_cqt_spectral_session(session)
                                               : tessarine_engine_apply_cqt_spectral_session_stroke(session, change.point,
                                                                                                    &change.mode, 1);
        ASSERT_EQ(result, working) << "change " << step;
        const int copy = tessarine_engine_clone_cached(working);
        ASSERT_GE(copy, 1);
        const int fresh = openSession(copy);
        ASSERT_GE(fresh, 1);
        for (const Size& size : sizes) {
            ASSERT_EQ(image(session, kept, size.w, size.h), 0);
            ASSERT_EQ(image(fresh, whole, size.w, size.h), 0);
            size_t differing = 0;
            for (size_t i = 0; i < kept.size(); ++i)
                differing += std::memcmp(&kept[i], &whole[i], sizeof(float)) != 0 ? 1 : 0;
            EXPECT_EQ(differing, 0u) << "change " << step << ", " << size.w << " x " << size.h;
        }
        EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(fresh), 0);
        tessarine_engine_unload_cached(copy);
    }
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(session), 0);
    tessarine_engine_unload_cached(source);
}

// What a session used goes back to the system when it closes and its sample
// is let go: its transforms' frames are freed and the heap arenas give back
// the pages of what they kept.
TEST_F(SpectralImageExtent, ClosingASessionLeavesNoFreedMemoryInTheHeap)
{
    if (tessarine::testing::kSanitizedBuild)
        GTEST_SKIP() << "the sanitized build keeps freed memory in quarantine: memory is read in the release build";
    // Earlier tests in this process hold memory of their own: only what
    // this session adds to it counts.
    const long long residentBefore = residentAnonymousBytes();
    const long long tablesBefore = (long long) cqTableCacheBytes();
    ASSERT_GT(residentBefore, 0);
    const int source = cacheLong(kShort);
    const int session = openSession(source);
    ASSERT_GE(session, 1);
    std::vector<float> out;
    testing::internal::CaptureStdout();
    EXPECT_EQ(image(session, out, 960, 385), 0);
    EXPECT_EQ(image(session, out, 960, 384), 0);
    EXPECT_GE(tessarine_engine_apply_cqt_spectral_session_stroke(session, kBox, kReducer, 1), 1);
    EXPECT_EQ(image(session, out, 960, 385), 0);
    EXPECT_GE(tessarine_engine_undo_cqt_spectral_session(session), 1);
    EXPECT_EQ(image(session, out, 960, 385), 0);
    const long long residentOpen = residentAnonymousBytes();
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(session), 0);
    EXPECT_EQ(tessarine_engine_unload_cached(source), 0);
    testing::internal::GetCapturedStdout();
    // The window tables the kit keeps for later sessions (at most 256 MB) are not the session's.
    const long long tables = (long long) cqTableCacheBytes() - tablesBefore;
    const long long added = residentAnonymousBytes() - residentBefore - tables;
    std::printf("resident: %.1f MB with the session open; after closing %.1f MB of the session's and %.1f MB of kept window tables\n",
                (double) (residentOpen - residentBefore) / 1048576.0, (double) added / 1048576.0, (double) tables / 1048576.0);
    // The session's analyses were hundreds of MB.
    EXPECT_LT(added, 128ll << 20);
}

// A knife dab's undo step holds the samples under the dab's frames and the
// gain of its peak scaling, at any length. When the copy's peak lies
// elsewhere and is already at the scaling's level, the gain is exactly 1:
// nothing outside the dab changes, and the images after the dab and its
// undo are drawn by its extent.
TEST_F(SpectralImageExtent, AKnifeDabKeepsAndRedrawsItsSpanOnly)
{
    if (tessarine::testing::kSanitizedBuild)
        GTEST_SKIP() << "the sanitized build keeps freed memory in quarantine: memory is read in the release build";
    constexpr double kDabSamples = 2400.0;
    struct Case {
        const char* what;
        bool peakHeld; // a sample at the scaling's level far from the dab
    };
    for (const Case& c : {Case{"peak held", true}, Case{"peak rescaled", false}}) {
        struct Measured {
            size_t stepBytes = 0;
            float rescale = 0.0f;
            Cost precision[2]; // after the dab, after its undo
        } at[2];
        for (int l = 0; l < 2; ++l) {
            const size_t frames = l == 0 ? kShort : kLong;
            auto left = plus(sine(frames, 440.0, 0.3f), noise(frames, 0.05f, 3));
            auto right = plus(sine(frames, 1000.0, 0.2f), noise(frames, 0.05f, 4));
            if (c.peakHeld)
                left[100] = right[100] = 0.97f;
            const int source = cacheChannels({left, right});
            const int session = openSession(source);
            ASSERT_GE(session, 1);
            const int working = withSession(session, [](CqtSpectralSession& s) { return s.workingSampleId; });
            std::vector<float> out;
            testing::internal::CaptureStdout();
            ASSERT_EQ(image(session, out, 960, 385), 0);
            const float dab[5] = {0.5f, 0.5f, (float) (kDabSamples / (double) frames), 0.05f, 1.0f};
            const int knife[1] = {0};
            ASSERT_EQ(tessarine_engine_apply_cqt_spectral_session_stroke(session, dab, knife, 1), working);
            testing::internal::GetCapturedStdout();
            int64_t regionStart = 0, regionEnd = 0;
            withSession(session, [&](CqtSpectralSession& s) {
                at[l].stepBytes = s.undoHistory.back().audioDelta.size() * sizeof(float);
                at[l].rescale = s.undoHistory.back().rescale;
                regionStart = s.undoHistory.back().regionStart;
                regionEnd = s.undoHistory.back().regionEnd;
                return 0;
            });
            if (c.peakHeld) {
                // Outside the step's region every sample is the source's.
                const Channels copy = cachedChannels(working);
                size_t moved = 0;
                for (int ch = 0; ch < 2; ++ch) {
                    const auto& before = ch == 0 ? left : right;
                    for (size_t i = 0; i < frames; ++i)
                        if ((int64_t) i < regionStart || (int64_t) i >= regionEnd)
                            moved += std::memcmp(&copy[(size_t) ch][i], &before[i], sizeof(float)) != 0 ? 1 : 0;
                }
                EXPECT_EQ(moved, 0u) << c.what;
            }
            at[l].precision[0] = measure([&] { return image(session, out, 960, 385); });
            testing::internal::CaptureStdout();
            EXPECT_EQ(tessarine_engine_undo_cqt_spectral_session(session), working);
            testing::internal::GetCapturedStdout();
            at[l].precision[1] = measure([&] { return image(session, out, 960, 385); });
            EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(session), 0);
            tessarine_engine_unload_cached(source);
        }
        // The dab's frames reach a little over its width on either side.
        const double spanBytes = 2.0 * sizeof(float) * (2.0 * 1.1 * kDabSamples + 2.0 * CqtSpectralSession::kStftSize);
        for (int l = 0; l < 2; ++l)
            EXPECT_LT((double) at[l].stepBytes, spanBytes) << c.what << ", length " << l;
        EXPECT_EQ(at[0].rescale == 1.0f, c.peakHeld) << c.what;
        EXPECT_EQ(at[1].rescale == 1.0f, c.peakHeld) << c.what;
        if (!c.peakHeld)
            continue;
        const std::pair<const char*, const Cost*> rows[][2] = {
            {{"precision image after the dab", &at[0].precision[0]}, {nullptr, &at[1].precision[0]}},
            {{"precision image after its undo", &at[0].precision[1]}, {nullptr, &at[1].precision[1]}},
        };
        for (const auto& row : rows) {
            const Cost& a = *row[0].second;
            const Cost& b = *row[1].second;
            EXPECT_EQ(a.code, 0) << row[0].first;
            EXPECT_EQ(b.code, 0) << row[0].first;
            std::printf("%-40s %9.1f MB %9.1f MB\n", row[0].first, (double) a.total / 1048576.0, (double) b.total / 1048576.0);
            // A redraw of the whole image would double with the length.
            EXPECT_LT((double) b.total, 1.4 * std::max((double) a.total, 1.0)) << row[0].first;
        }
    }
}

// A laser point, a hum line and a REDUCER box across six slices hold at most
// two slices' analysis of both channels; a VOLUTE dab over as much holds
// its sums for one frame's length, not for its region.
TEST_F(SpectralImageExtent, AStrokeHoldsAtMostTwoSlicesAtAnyWidth)
{
    if (tessarine::testing::kSanitizedBuild)
        GTEST_SKIP() << "the sanitized build keeps freed memory in quarantine: memory is read in the release build";
    const auto analyser = tessarine::tessarineMakeCqtAnalyser(kRate, tessarine::kCqtMorphOverlap);
    const int64_t sliceLength = analyser.sliceFrames();
    const size_t frames = (size_t) (6 * sliceLength + 1000);
    const Channels audio{plus(sine(frames, 440.0, 0.3f), noise(frames, 0.05f, 3)),
                         plus(sine(frames, 1000.0, 0.2f), noise(frames, 0.05f, 4))};
    // One middle slice of both channels, as the kit gives it.
    const long long slice = measure([&] {
                                std::vector<CqCoefficients> sets;
                                for (const auto& channel : audio) {
                                    int64_t from = 0, to = 0;
                                    analyser.sliceReads((int64_t) frames, 3, from, to);
                                    sets.push_back(analyser.analyseSlice(channel.data() + from, (int64_t) frames, 3));
                                }
                                return 0;
                            }).peak;
    const int source = cacheChannels(audio);
    const int session = openSession(source);
    ASSERT_GE(session, 1);

    std::vector<float> hum;
    for (int i = 0; i < 40; ++i)
        hum.insert(hum.end(), {0.01f + 0.98f * (float) i / 39.0f, 0.3f, 0.02f, 0.01f, 1.0f});
    const float point[5] = {0.55f, 0.3f, 0.001f, 0.01f, 1.0f};
    const float box[5] = {0.5f, 0.5f, 0.45f, 0.1f, 1.0f};
    // Beside its region's audio (copies of it: the constant-Q strokes also
    // hold their resynthesis until it is written), a stroke holds at most
    // `slices` slices and a little for its points and parts.
    struct Case {
        const char* name;
        const float* points;
        int count, mode;
        int regionCopies, slices;
    };
    const Case cases[] = {{"a laser point", point, 1, 1, 3, 2},
                          {"a hum line across the width", hum.data(), (int) hum.size() / 5, 1, 3, 2},
                          {"a REDUCER box of nine tenths of the width", box, 1, 2, 3, 2},
                          {"a VOLUTE dab of nine tenths of the width", box, 1, 4, 2, 0}};
    for (const Case& c : cases) {
        const std::vector<int> modes((size_t) c.count, c.mode);
        const Cost stroke = measure([&] {
            return tessarine_engine_apply_cqt_spectral_session_stroke(session, c.points, modes.data(), c.count);
        });
        ASSERT_GE(stroke.code, 1) << c.name;
        const long long peak = stroke.peak;
        const long long regionBytes = withSession(session, [](CqtSpectralSession& s) {
            const auto& step = s.undoHistory.back();
            return (long long) ((step.regionEnd - step.regionStart) * step.channelCount * (int64_t) sizeof(float));
        });
        std::printf("%-30s peak %8.1f MB, region audio %8.1f MB, one slice %8.1f MB\n", c.name, peak / 1048576.0,
                    regionBytes / 1048576.0, slice / 1048576.0);
        EXPECT_LE(peak - c.regionCopies * regionBytes, c.slices * slice + slice / 20) << c.name;
        testing::internal::CaptureStdout();
        EXPECT_GE(tessarine_engine_undo_cqt_spectral_session(session), 1) << c.name;
        testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(session), 0);
    tessarine_engine_unload_cached(source);
}
