// Spectral changes that meet a failed allocation, and what a change allocates
// while the working copy plays, through the real engine on the JACK dummy
// device. This binary refuses chosen allocations of the test's own thread.
#include "MemoryPlaybackSource.h"
#include "SpectralTestSupport.h"
#include "cq/CqThreads.h"
#include "support/RefusingOperatorNew.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {

// The next allocations of exactly gRefusedSize bytes fail, after gLetThrough of them.
thread_local size_t gRefusedSize = 0;
thread_local int gLetThrough = 0;
// Allocations of at least gCountedSize bytes are counted (JUCE's buffers come
// from malloc itself), but not those of the parts of a job that this thread
// happens to take: they are the same whether the copy plays or not.
thread_local size_t gCountedSize = 0;
thread_local int gCounted = 0;

} // namespace

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SPECTRAL_FAILURE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(SPECTRAL_FAILURE_ASAN)
// The sanitizer owns the heap (a malloc of our own would run before it is set
// up), so allocations are not counted in that build.
#define SPECTRAL_FAILURE_COUNTS 0
#else
#define SPECTRAL_FAILURE_COUNTS 1
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* malloc(std::size_t size)
{
    if (gCountedSize != 0 && size >= gCountedSize && !cqthreads::inPart())
        ++gCounted;
    return __libc_malloc(size);
}
#endif

bool refuseAllocation(std::size_t size)
{
    if (gRefusedSize != 0 && size == gRefusedSize && gLetThrough-- == 0) {
        gRefusedSize = 0;
        return true;
    }
    return false;
}

using namespace spectraltest;

namespace {

constexpr size_t kFrames = 96000;

class SpectralFailure : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server"; }
    static void TearDownTestSuite() { tessarine_engine_shutdown(); }
    void TearDown() override { tessarine_engine_stop(); }

    static int source()
    {
        static const int id = cacheChannels({plus(sine(kFrames, 1000, 0.4f), noise(kFrames, 0.05f, 41)), noise(kFrames, 0.3f, 42)});
        return id;
    }
    static int stroke(const Session& s, int mode) { return strokeOne(s.id, 0.5f, bandPosition(1000.0), 0.02f, 0.02f, 1.0f, mode); }
};

bool playsTheWorkingCopy(const Session& s)
{
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    const auto* memory = dynamic_cast<const tessarine::MemoryPlaybackSource*>(gAudioEngine.currentMemorySource.get());
    const auto* working = gAudioEngine.findCachedSampleLocked(s.working);
    return memory != nullptr && working != nullptr && memory->readsFrom(working->buffer.get())
           && gAudioEngine.transport.isPlaying();
}

} // namespace

// A change while the copy plays makes no copy of the whole buffer that the
// same change makes without playback.
TEST_F(SpectralFailure, AChangeWhilePlayingCopiesNoMoreThanAQuietOne)
{
    if (!SPECTRAL_FAILURE_COUNTS)
        GTEST_SKIP() << "the sanitized build does not count allocations";
    const Session quiet = open(source()), playing = open(source());
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(playing.working, "{}", 100.0f, 1), 0);
    const char* tools[] = {"erase", "laser", "REDUCER", "OVERSEAM", "VOLUTE"};
    auto wholeCopies = [](auto&& change) {
        gCounted = 0;
        gCountedSize = 2 * kFrames * sizeof(float);
        const int result = change();
        gCountedSize = 0;
        EXPECT_GE(result, 1);
        return gCounted;
    };
    for (int mode = 0; mode <= 4; ++mode) {
        for (auto* op : {"stroke", "undo"}) {
            auto change = [&](const Session& s) {
                return wholeCopies([&] {
                    return std::string(op) == "stroke" ? stroke(s, mode) : tessarine_engine_undo_cqt_spectral_session(s.id);
                });
            };
            const int whileQuiet = change(quiet);
            EXPECT_EQ(change(playing), whileQuiet) << tools[mode] << " " << op;
            EXPECT_TRUE(playsTheWorkingCopy(playing)) << tools[mode] << " " << op;
        }
    }
    tessarine_engine_end_cqt_spectral_session(quiet.id);
    tessarine_engine_end_cqt_spectral_session(playing.id);
}

// An allocation that fails inside a stroke on the playing copy: the stroke
// fails, the device goes on with the copy (never with freed audio), the copy
// and the history are as they were and no constant-Q analysis stays behind.
TEST_F(SpectralFailure, AFailedAllocationLeavesTheCopyPlayingAndNothingBehind)
{
    struct Case {
        const char* name;
        int mode;
        int letThrough;
        bool regionalCopy; // the failing allocation is the stroke's region copy (else a whole channel of doubles)
    };
    const Case cases[] = {
        {"erase: the resynthesis", 0, 1, false}, // after the before-copy of the same size
        {"VOLUTE: the before-copy", 4, 0, false},
        {"laser: the before-copy", 1, 0, true},
        {"REDUCER: the before-copy", 2, 0, true},
    };
    for (const Case& test : cases) {
        size_t refused = kFrames * sizeof(double);
        if (test.regionalCopy) {
            const Session twin = open(source());
            ASSERT_EQ(stroke(twin, test.mode), twin.working) << test.name;
            refused = withSession(twin.id, [](CqtSpectralSession& r) {
                const auto& step = r.undoHistory.at(0);
                return (size_t) (step.channelCount * (step.regionEnd - step.regionStart)) * sizeof(float);
            });
            tessarine_engine_end_cqt_spectral_session(twin.id);
        }
        const Session s = open(source());
        ASSERT_EQ(tessarine_engine_play_cached_with_processing(s.working, "{}", 100.0f, 1), 0) << test.name;
        const auto before = cachedChannels(s.working);
        gRefusedSize = refused;
        gLetThrough = test.letThrough;
        EXPECT_EQ(stroke(s, test.mode), -5) << test.name;
        EXPECT_EQ(gRefusedSize, 0u) << test.name << ": the allocation was not made";
        gRefusedSize = 0;
        EXPECT_TRUE(playsTheWorkingCopy(s)) << test.name;
        EXPECT_EQ(pullPlayback(40000, 16000), slice(cachedChannels(s.working), 40000, 16000)) << test.name;
        EXPECT_EQ(cachedChannels(s.working), before) << test.name;
        EXPECT_EQ(undoDepth(s.id), 0u) << test.name;
        withSession(s.id, [&](CqtSpectralSession& r) {
            EXPECT_EQ(r.analyser, nullptr) << test.name;
            EXPECT_TRUE(r.channelCoefficients.empty()) << test.name;
        });
        // The next stroke works.
        EXPECT_EQ(stroke(s, test.mode), s.working) << test.name;
        tessarine_engine_end_cqt_spectral_session(s.id);
    }
}
