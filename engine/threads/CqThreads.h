#pragma once

// Work split into parts, for callers whose parts each read and write only
// their own data, so that the results are those of a plain loop.
//
// One engine-wide pool of ordinary-priority threads takes parts, and so
// does every thread that waits for them: a job finishes even when the
// scheduler gives the pool no core, and nobody waits on a part that no
// running thread has claimed.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace cqthreads {

class Job {
public:
    Job(int count, std::function<void(int)> part);
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Runs one unclaimed part; false when none is left.
    bool runOne();
    bool unclaimed() const { return next.load(std::memory_order_relaxed) < count; }
    int parts() const { return count; }
    // Runs parts until none is left unclaimed, then waits for those that
    // other threads are running. Failures stay with the job.
    void join();
    // After join: the first failure in part order, thrown again.
    void rethrowFirstFailure() const;

private:
    const int count;
    const std::function<void(int)> part;
    std::atomic<int> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    int done = 0;
    std::vector<std::exception_ptr> failures;
};

// True on a thread while it runs a part of a job: a caller's own work can be
// told from the parts it takes for a job.
bool inPart();

// Lets the pool's threads take the job's parts. The pool runs at most
// (cores - 2) threads: with the caller, which computes too, one core stays
// for the device. Once the pool has stopped at exit it takes none, and the
// joining threads run them all.
void offer(const std::shared_ptr<Job>& job);

// Offers the job, joins it and throws its first failure.
void run(const std::shared_ptr<Job>& job);

// Starts the pool now, so that a static that calls this in its constructor
// is destroyed before the pool stops at exit.
void startPool();

// Runs f(i) for every i in [0, count), the caller taking parts too. Once
// all have finished, the first failure (in part order) is thrown again.
template <typename F>
void forEach(int count, F&& f)
{
    if (count <= 0)
        return;
    if (count == 1) {
        f(0);
        return;
    }
    run(std::make_shared<Job>(count, std::function<void(int)>([&f](int i) { f(i); })));
}

// The same with at most `atOnce` of the parts running at any time, for parts
// that each hold much memory: what they hold at once grows neither with the
// count nor with the machine's cores.
template <typename F>
void forEachAtMost(int count, int atOnce, F&& f)
{
    std::atomic<int> next{0};
    forEach(std::min(count, std::max(atOnce, 1)), [&](int) {
        for (int i = next.fetch_add(1); i < count; i = next.fetch_add(1))
            f(i);
    });
}

} // namespace cqthreads
