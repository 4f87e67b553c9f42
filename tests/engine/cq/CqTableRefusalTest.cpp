// The kit's parallel parts when memory runs out: allocations refused one at a
// time on one thread, through a job's offer to the engine-wide pool and
// through a table build that a second caller joins. A job whose parts read
// the caller's locals must be finished before the caller leaves, whatever
// failed. Run under ASan as well: a part left to a joiner after the builder
// returned reads freed memory.
#include "cq/CqAnalyser.h"
#include "cq/CqTables.h"
#include "threads/CqThreads.h"
#include "support/RefusingOperatorNew.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The armed thread refuses its n-th allocation from arming on.
thread_local long gRefuseAt = 0;
thread_local long gAllocations = 0;
thread_local bool gRefused = false;
// Called on the armed thread when it refuses (the second caller starts then).
thread_local void (*gOnRefusal)() = nullptr;

void arm(long n)
{
    gRefuseAt = n;
    gAllocations = 0;
    gRefused = false;
}

void disarm() { gRefuseAt = 0; }

} // namespace

bool refuseAllocation(std::size_t)
{
    if (gRefuseAt <= 0 || ++gAllocations != gRefuseAt)
        return false;
    gRefused = true;
    if (gOnRefusal != nullptr)
        gOnRefusal();
    return true;
}

namespace {

// First in this binary, so that the pool starts (its own allocations
// refused too) inside the offers under test.
TEST(CqThreadsRefusal, EveryPartRunsWhenTheOfferRunsOutOfMemory)
{
    constexpr int kParts = 6;
    bool reachedTheEnd = false;
    for (long n = 1; n <= 400 && !reachedTheEnd; ++n) {
        std::atomic<int> ran{0};
        auto job = std::make_shared<cqthreads::Job>(kParts, [&ran](int) { ran.fetch_add(1); });
        arm(n);
        try {
            cqthreads::run(job);
        } catch (const std::bad_alloc&) {
            // Refused on this thread; what matters is that the parts are done.
        }
        const bool refused = gRefused;
        disarm();
        EXPECT_EQ(ran.load(), kParts) << "allocation " << n << " refused";
        EXPECT_FALSE(job->unclaimed()) << "allocation " << n << " refused";
        reachedTheEnd = !refused;
    }
    EXPECT_TRUE(reachedTheEnd);
}

CqAnalyser sessionAnalyser() { return CqAnalyser({48.0, 20.0 / 48000.0, 440.0 / 48000.0}, {0.7, 1e-5}); }

std::mutex gStartMutex;
std::condition_variable gStartChanged;
bool gStart = false;

void startTheSecondCaller()
{
    std::lock_guard<std::mutex> lock(gStartMutex);
    gStart = true;
    gStartChanged.notify_all();
}

TEST(CqTablesRefusal, ABuildJoinedByASecondCallerSurvivesEachRefusedAllocation)
{
    const CqLogScale scale{48.0, 20.0 / 48000.0, 440.0 / 48000.0};
    const CqParameters parameters{0.7, 1e-5};
    const CqAnalyser analyser = sessionAnalyser();
    bool reachedTheEnd = false;
    for (long n = 1; n <= 400 && !reachedTheEnd; ++n) {
        // A size nobody built yet: a build with many window parts to join.
        const int64_t length = (int64_t(1) << 18) + 64 * n;
        {
            std::lock_guard<std::mutex> lock(gStartMutex);
            gStart = false;
        }
        bool builderRefused = false;
        std::shared_ptr<const CqTables> builderTables, joinerTables;
        std::thread builder([&] {
            gOnRefusal = startTheSecondCaller;
            arm(n);
            try {
                builderTables = cqTablesFor(analyser, scale, parameters, length);
            } catch (const std::bad_alloc&) {
            }
            builderRefused = gRefused;
            disarm();
            gOnRefusal = nullptr;
            startTheSecondCaller(); // when nothing was refused
        });
        std::thread joiner([&] {
            {
                std::unique_lock<std::mutex> lock(gStartMutex);
                gStartChanged.wait(lock, [] { return gStart; });
            }
            try {
                joinerTables = cqTablesFor(analyser, scale, parameters, length);
            } catch (const std::bad_alloc&) {
                // It took the builder's failure.
            }
        });
        builder.join();
        joiner.join();
        reachedTheEnd = !builderRefused;

        // The size builds whole afterwards, and whatever either caller got is whole too.
        const auto tables = cqTablesFor(analyser, scale, parameters, length);
        ASSERT_NE(tables, nullptr);
        ASSERT_EQ(tables->bands.size(), (size_t) analyser.bands());
        EXPECT_GT(tables->bytes, 0u);
        for (const auto& got : {builderTables, joinerTables}) {
            if (got == nullptr)
                continue;
            ASSERT_EQ(got->bands.size(), tables->bands.size()) << "allocation " << n;
            for (size_t b = 0; b < got->bands.size(); ++b) {
                const auto& x = got->bands[b];
                const auto& y = tables->bands[b];
                ASSERT_EQ(x.count, y.count);
                for (size_t i = 0; i < x.count; ++i) {
                    ASSERT_EQ(x.analysis[i], y.analysis[i]) << "allocation " << n << " band " << b;
                    ASSERT_EQ(x.dual[i], y.dual[i]) << "allocation " << n << " band " << b;
                }
            }
        }
    }
    EXPECT_TRUE(reachedTheEnd);
}

} // namespace
