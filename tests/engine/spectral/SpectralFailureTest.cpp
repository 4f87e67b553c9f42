// Spectral changes that meet a failed allocation, and what a change allocates
// while the working copy plays, through the real engine on the JACK dummy
// device. This binary refuses chosen allocations of the test's own thread, or
// one by its order among those of the test's thread and the threads it starts.
#include "playback/MemoryPlaybackSource.h"
#include "SpectralTestSupport.h"
#include "cq/CqThreads.h"
#include "support/RefusingOperatorNew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <dlfcn.h>
#include <pthread.h>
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
// While set, the allocations of the test's thread and of the threads that
// it starts meanwhile (the change's helpers; not a worker that an earlier
// call started) are numbered from 0, and the one numbered gRefusedOrdinal fails.
std::atomic<bool> gNumbering{false};
thread_local bool gNumberedThread = false;
std::atomic<long> gOrdinal{0};
std::atomic<long> gRefusedOrdinal{-1};

struct ThreadStart {
    void* (*routine)(void*);
    void* argument;
};

void* startNumberedThread(void* p)
{
    const ThreadStart start = *static_cast<ThreadStart*>(p);
    std::free(p);
    gNumberedThread = true;
    return start.routine(start.argument);
}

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
    if (gNumbering.load() && gNumberedThread && gOrdinal.fetch_add(1) == gRefusedOrdinal.load())
        return true;
    if (gRefusedSize != 0 && size == gRefusedSize && gLetThrough-- == 0) {
        gRefusedSize = 0;
        return true;
    }
    return false;
}

// Threads started by a numbered thread while numbering are numbered too.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*routine)(void*), void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto create = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (!gNumbering.load() || !gNumberedThread)
        return create(thread, attributes, routine, argument);
    auto* start = static_cast<ThreadStart*>(std::malloc(sizeof(ThreadStart)));
    if (start == nullptr)
        return EAGAIN;
    *start = {routine, argument};
    const int result = create(thread, attributes, startNumberedThread, start);
    if (result != 0)
        std::free(start);
    return result;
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
        {"erase: the delta", 0, 1, false}, // after the before-copy of the same size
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

namespace {

// Runs f with the allocation numbered `refused` (-1: none) failing; gives
// f's result and how many allocations f made.
template <typename F>
std::pair<int, long> numberingAllocations(long refused, F&& f)
{
    gOrdinal = 0;
    gRefusedOrdinal = refused;
    gNumberedThread = true;
    gNumbering = true;
    const int result = f();
    gNumbering = false;
    gNumberedThread = false;
    gRefusedOrdinal = -1;
    return {result, gOrdinal.load()};
}

} // namespace

// SUBTLE KNIFE with each of its allocations refused in turn, on whichever
// thread makes it, quiet and while the copy plays: the stroke fails and
// leaves the copy, its history and its frames as they were (the same stroke
// then gives what it gives unhindered), or, where the refusal is absorbed,
// it completes as it does unhindered.
TEST_F(SpectralFailure, AKnifeStrokeWithAnyAllocationRefusedLeavesTheAudioAsItWas)
{
    Stroke knife;
    knife.add(0.3f, bandPosition(1000.0), 0.05f, 0.02f, 1.0f, 0);
    knife.add(0.5f, 0.2f, 0.2f, 0.05f, 0.8f, 0);
    knife.add(0.7f, bandPosition(1000.0), 0.05f, 0.1f, 1.0f, 0);
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "playing" : "quiet");
        auto start = [&] {
            const Session s = open(source());
            if (playing)
                EXPECT_EQ(tessarine_engine_play_cached_with_processing(s.working, "{}", 100.0f, 1), 0);
            return s;
        };
        // The first stroke of the run builds tables that later strokes reuse.
        const Session warm = start();
        ASSERT_EQ(knife.apply(warm.id), warm.working);
        tessarine_engine_end_cqt_spectral_session(warm.id);

        const Session twin = start();
        const auto before = cachedChannels(twin.working);
        const auto [twinResult, allocations] = numberingAllocations(-1, [&] { return knife.apply(twin.id); });
        ASSERT_EQ(twinResult, twin.working);
        const auto after = cachedChannels(twin.working);
        ASSERT_NE(after, before);
        tessarine_engine_end_cqt_spectral_session(twin.id);
        ASSERT_GT(allocations, 3);

        for (long refused = 0; refused < allocations; ++refused) {
            SCOPED_TRACE("allocation " + std::to_string(refused));
            const Session s = start();
            const auto [result, made] = numberingAllocations(refused, [&] { return knife.apply(s.id); });
            EXPECT_GT(made, refused) << "the allocation was not made";
            if (result == s.working) {
                EXPECT_EQ(cachedChannels(s.working), after);
                EXPECT_EQ(undoDepth(s.id), 1u);
            } else {
                EXPECT_EQ(result, -5);
                EXPECT_EQ(cachedChannels(s.working), before);
                EXPECT_EQ(undoDepth(s.id), 0u);
                if (playing) {
                    EXPECT_TRUE(playsTheWorkingCopy(s));
                    EXPECT_EQ(pullPlayback(40000, 16000), slice(before, 40000, 16000));
                }
                EXPECT_EQ(knife.apply(s.id), s.working);
                EXPECT_EQ(cachedChannels(s.working), after);
            }
            tessarine_engine_end_cqt_spectral_session(s.id);
            tessarine_engine_stop();
        }
    }
}
