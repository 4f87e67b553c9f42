// A stroke's working memory does not grow with its width: a constant-Q
// stroke analyses, changes, resynthesises and drops the slices it needs in
// time order, and the VOLUTE carve sums its frames in a ring. Memory is read
// through this binary's operator new.
#include "SpectralTestSupport.h"
#include "support/HeapBytesCounted.h"
#include "support/SanitizedBuild.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

using namespace spectraltest;

class SpectralStrokeStream : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server"; }
    static void TearDownTestSuite() { tessarine_engine_shutdown(); }
};

namespace {

// The most held at once above what was held before the call.
long long peakOf(const std::function<void()>& call)
{
    const long long before = heapcount::live.load();
    heapcount::peak.store(before);
    call();
    return heapcount::peak.load() - before;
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

} // namespace

// A laser point, a hum line and a REDUCER box across six slices hold at most
// two slices' analysis of both channels; a VOLUTE dab over as much holds
// its sums for one frame's length, not for its region.
TEST_F(SpectralStrokeStream, AStrokeHoldsAtMostTwoSlicesAtAnyWidth)
{
    if (tessarine::testing::kSanitizedBuild)
        GTEST_SKIP() << "the sanitized build keeps freed memory in quarantine: memory is read in the release build";
    const auto analyser = tessarine::tessarineMakeCqtAnalyser(kRate, tessarine::kCqtMorphOverlap);
    const int64_t sliceLength = analyser.sliceFrames();
    const size_t frames = (size_t) (6 * sliceLength + 1000);
    const Channels audio{plus(sine(frames, 440.0, 0.3f), noise(frames, 0.05f, 3)),
                         plus(sine(frames, 1000.0, 0.2f), noise(frames, 0.05f, 4))};
    // One middle slice of both channels, as the kit gives it.
    const long long slice = peakOf([&] {
        std::vector<CqCoefficients> sets;
        for (const auto& channel : audio) {
            int64_t from = 0, to = 0;
            analyser.sliceReads((int64_t) frames, 3, from, to);
            sets.push_back(analyser.analyseSlice(channel.data() + from, (int64_t) frames, 3));
        }
    });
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
        int code = 0;
        testing::internal::CaptureStdout();
        const long long peak = peakOf([&] { code = tessarine_engine_apply_cqt_spectral_session_stroke(session, c.points, modes.data(), c.count); });
        testing::internal::GetCapturedStdout();
        ASSERT_GE(code, 1) << c.name;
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
