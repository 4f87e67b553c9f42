// Spectral changes that meet a failed allocation, and what a change allocates
// while the working copy plays, through the real engine on the JACK dummy
// device. This binary refuses chosen allocations of the test's own thread, or
// one by its order among those of the test's thread, the threads it starts
// and the parts of its jobs.
#include "playback/MemoryPlaybackSource.h"
#include "SpectralTestSupport.h"
#include "threads/CqThreads.h"
#include "support/RefusingOperatorNew.h"

#include <gtest/gtest.h>

#include <algorithm>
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
// While set, the allocations of the test's thread and of the threads that it
// starts meanwhile are numbered from 0 in one sequence, and those of every
// part of a job (on whichever thread runs it) in another; the one numbered
// gRefusedOrdinal, or gRefusedPartOrdinal among the parts, fails. Parts may
// run on any thread, so only their count, not their order, is fixed.
std::atomic<bool> gNumbering{false};
thread_local bool gNumberedThread = false;
std::atomic<long> gOrdinal{0};
std::atomic<long> gRefusedOrdinal{-1};
std::atomic<long> gPartOrdinal{0};
std::atomic<long> gRefusedPartOrdinal{-1};
// While set, the bytes asked of malloc on every thread are summed.
std::atomic<bool> gSummingBytes{false};
std::atomic<long long> gSummedBytes{0};

template <typename F>
long long bytesAllocatedBy(F&& f)
{
    gSummedBytes = 0;
    gSummingBytes = true;
    f();
    gSummingBytes = false;
    return gSummedBytes.load();
}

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
    if (gSummingBytes.load(std::memory_order_relaxed))
        gSummedBytes.fetch_add((long long) size, std::memory_order_relaxed);
    if (gCountedSize != 0 && size >= gCountedSize && !cqthreads::inPart())
        ++gCounted;
    return __libc_malloc(size);
}
#endif

bool refuseAllocation(std::size_t size)
{
    if (gNumbering.load()) {
        if (cqthreads::inPart()) {
            if (gPartOrdinal.fetch_add(1) == gRefusedPartOrdinal.load())
                return true;
        } else if (gNumberedThread && gOrdinal.fetch_add(1) == gRefusedOrdinal.load()) {
            return true;
        }
    }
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
constexpr size_t kShortFrames = 48000;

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
    // Long enough for every tool's region, short enough to run a stroke per allocation.
    static int shortSource()
    {
        static const int id = cacheChannels({plus(sine(kShortFrames, 1000, 0.4f), noise(kShortFrames, 0.05f, 43)),
                                             noise(kShortFrames, 0.3f, 44)});
        return id;
    }
    static int stroke(const Session& s, int mode) { return strokeOne(s.id, 0.5f, bandPosition(1000.0), 0.02f, 0.02f, 1.0f, mode); }
};

bool playsTheWorkingCopy(const Session& s)
{
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    const auto* memory = dynamic_cast<const tessarine::MemoryPlaybackSource*>(gAudioEngine.deviceGraph.memorySource());
    const auto* working = gAudioEngine.findCachedSampleLocked(s.working);
    return memory != nullptr && working != nullptr && memory->readsFrom(working->buffer.get())
           && gAudioEngine.deviceGraph.transportView().isPlaying();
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
        bool regionalCopy; // the failing allocation has the size of the stroke's region copy (else a whole channel of doubles)
    };
    const Case cases[] = {
        {"erase: the delta", 0, 2, true}, // after the before-copy and the resynthesis of the same size
        {"VOLUTE: the before-copy", 4, 0, true},
        {"VOLUTE: the delta", 4, 1, true}, // allocated with the before-copy's size before the carve writes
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

// Runs f with the allocation numbered `refused` (-1: none), or the part's
// allocation numbered `refusedPart`, failing; gives f's result and how many
// allocations f made outside parts and inside them.
struct Numbered {
    int result;
    long made, madeInParts;
};

template <typename F>
Numbered numberingAllocations(long refused, long refusedPart, F&& f)
{
    gOrdinal = 0;
    gPartOrdinal = 0;
    gRefusedOrdinal = refused;
    gRefusedPartOrdinal = refusedPart;
    gNumberedThread = true;
    gNumbering = true;
    const int result = f();
    gNumbering = false;
    gNumberedThread = false;
    gRefusedOrdinal = -1;
    gRefusedPartOrdinal = -1;
    return {result, gOrdinal.load(), gPartOrdinal.load()};
}

} // namespace

// Each tool with each of its allocations refused in turn, on whichever
// thread makes it, quiet and while the copy plays: the stroke fails and
// leaves the copy and its history as they were (the same stroke then gives
// what it gives unhindered), or, where the refusal is absorbed, it completes
// as it does unhindered; never is the copy changed without an undo step.
TEST_F(SpectralFailure, AStrokeWithAnyAllocationRefusedLeavesTheAudioAsItWas)
{
    const float partial = bandPosition(1000.0);
    Stroke knife, laser, reducer, overseam, volute;
    knife.add(0.3f, partial, 0.05f, 0.02f, 1.0f, 0);
    knife.add(0.5f, 0.2f, 0.2f, 0.05f, 0.8f, 0);
    knife.add(0.7f, partial, 0.05f, 0.1f, 1.0f, 0);
    laser.add(0.4f, partial, 0.01f, 0.0f, 1.0f, 1);
    laser.add(0.6f, 0.9f, 0.01f, 0.0f, 0.8f, 1);
    reducer.add(0.5f, partial, 0.02f, 0.02f, 1.0f, 2);
    overseam.add(0.5f, partial, 0.02f, 0.02f, 1.0f, 3);
    volute.add(0.3f, partial, 0.01f, 0.05f, 1.0f, 4);
    volute.add(0.6f, 0.5f, 0.02f, 0.05f, 1.0f, 4);
    const std::pair<const char*, const Stroke*> tools[] = {
        {"erase", &knife}, {"laser", &laser}, {"REDUCER", &reducer}, {"OVERSEAM", &overseam}, {"VOLUTE", &volute}};
    for (const auto& [name, tool] : tools) {
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(std::string(name) + (playing ? " playing" : " quiet"));
        const Stroke& stroke = *tool;
        const int sourceId = stroke.modes[0] == 0 ? source() : shortSource();
        auto start = [&] {
            const Session s = open(sourceId);
            if (playing)
                EXPECT_EQ(tessarine_engine_play_cached_with_processing(s.working, "{}", 100.0f, 1), 0);
            return s;
        };
        // The first stroke of the run builds tables that later strokes reuse.
        const Session warm = start();
        ASSERT_EQ(stroke.apply(warm.id), warm.working);
        tessarine_engine_end_cqt_spectral_session(warm.id);

        // A compute thread's first part makes what it keeps for later ones,
        // so the count in parts can fall by a few once every thread has run
        // one: their refusals go up to the smallest of a few unhindered counts.
        Channels before, after;
        long allocations = -1, inParts = -1;
        for (int run = 0; run < 3; ++run) {
            const Session twin = start();
            before = cachedChannels(twin.working);
            const Numbered unhindered = numberingAllocations(-1, -1, [&] { return stroke.apply(twin.id); });
            ASSERT_EQ(unhindered.result, twin.working);
            after = cachedChannels(twin.working);
            ASSERT_NE(after, before);
            tessarine_engine_end_cqt_spectral_session(twin.id);
            allocations = allocations < 0 ? unhindered.made : std::min(allocations, unhindered.made);
            inParts = inParts < 0 ? unhindered.madeInParts : std::min(inParts, unhindered.madeInParts);
        }
        ASSERT_GT(allocations, 3);

        // Every allocation of the stroke's own thread; of the parts' many
        // (one per band and channel in an analysis), about forty spread over
        // all of them, the first and the last among them.
        std::vector<std::pair<long, long>> refusals;
        for (long refused = 0; refused < allocations; ++refused)
            refusals.push_back({refused, -1});
        const long stride = std::max<long>(inParts / 40, 1);
        for (long refused = 0; refused < inParts; refused += stride)
            refusals.push_back({-1, refused});
        if (inParts > 0)
            refusals.push_back({-1, inParts - 1});
        for (const auto& [refused, refusedPart] : refusals) {
            SCOPED_TRACE("allocation " + std::to_string(refused) + ", in parts " + std::to_string(refusedPart));
            const Session s = start();
            const Numbered hindered = numberingAllocations(refused, refusedPart, [&] { return stroke.apply(s.id); });
            const int result = hindered.result;
            // A part refusal may go unmet when other work's parts (the tables
            // a session prepares when it opens) took numbers: then the stroke
            // completes as unhindered, which the checks below hold it to.
            if (refused >= 0)
                EXPECT_GT(hindered.made, refused) << "the allocation was not made";
            if (result == s.working) {
                EXPECT_EQ(cachedChannels(s.working), after);
                EXPECT_EQ(undoDepth(s.id), 1u);
            } else {
                EXPECT_TRUE(result == -5 || (result == -4 && stroke.modes[0] != 0)) << result;
                EXPECT_EQ(cachedChannels(s.working), before);
                EXPECT_EQ(undoDepth(s.id), 0u);
                if (playing) {
                    EXPECT_TRUE(playsTheWorkingCopy(s));
                    const size_t from = before[0].size() / 4;
                    EXPECT_EQ(pullPlayback((int64_t) from, 16000), slice(before, from, 16000));
                }
                EXPECT_EQ(stroke.apply(s.id), s.working);
                EXPECT_EQ(cachedChannels(s.working), after);
            }
            tessarine_engine_end_cqt_spectral_session(s.id);
            tessarine_engine_stop();
        }
    }
}
}

// A laser or region-gain stroke on a copy of several analysis blocks
// allocates for the blocks its change reaches, not for the whole copy: no
// more than twice what analysing one block of both channels takes.
TEST_F(SpectralFailure, PrecisionStrokesOnALongCopyAllocateForTheBlocksTheyReach)
{
    if (!SPECTRAL_FAILURE_COUNTS)
        GTEST_SKIP() << "the sanitized build does not count allocations";
    const size_t block = size_t(1) << 21, n = 2 * block + 500000;
    const auto left = plus(sine(n, 1000, 0.4f), noise(n, 0.05f, 71)), right = noise(n, 0.3f, 72);
    const int source = cacheChannels({left, right});
    const auto analyser = tessarine::tessarineMakeCqtAnalyser(kRate, tessarine::kCqtMorphOverlap);
    auto analyseBlock = [&] {
        for (const auto* channel : {&left, &right})
            analyser.analyse(channel->data(), (int64_t) block);
    };
    analyseBlock(); // its tables
    const long long oneBlock = bytesAllocatedBy(analyseBlock);
    ASSERT_GT(oneBlock, 0);
    const float partial = bandPosition(1000.0);
    for (int mode : {1, 2, 3}) {
        for (float x : {0.1f, 0.67f}) { // each far enough inside one block
            const Session s = open(source);
            // The first stroke on a span of its length builds its tables.
            ASSERT_EQ(strokeOne(s.id, x, partial, 0.002f, 0.02f, 1.0f, mode), s.working);
            ASSERT_EQ(tessarine_engine_undo_cqt_spectral_session(s.id), s.working);
            int result = 0;
            const long long stroke = bytesAllocatedBy([&] { result = strokeOne(s.id, x, partial, 0.002f, 0.02f, 1.0f, mode); });
            EXPECT_EQ(result, s.working);
            EXPECT_LT(stroke, 2 * oneBlock) << "mode " << mode << " at " << x << ": " << stroke << " bytes, one block "
                                            << oneBlock;
            tessarine_engine_end_cqt_spectral_session(s.id);
        }
    }
}
