#include "threads/CqThreads.h"

#include <algorithm>
#include <deque>
#include <system_error>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace cqthreads {

Job::Job(int count, std::function<void(int)> part)
    : count(std::max(count, 0)), part(std::move(part)), failures((size_t) std::max(count, 0))
{
}

namespace {
thread_local int partsRunning = 0;
}

bool inPart() { return partsRunning > 0; }

bool Job::runOne()
{
    const int i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= count)
        return false;
    std::exception_ptr failure;
    ++partsRunning;
    try {
        part(i);
    } catch (...) {
        failure = std::current_exception();
    }
    --partsRunning;
    std::lock_guard<std::mutex> lock(mutex);
    failures[(size_t) i] = failure;
    if (++done == count)
        finished.notify_all();
    return true;
}

void Job::join()
{
    while (runOne()) {
    }
    std::unique_lock<std::mutex> lock(mutex);
    finished.wait(lock, [this] { return done == count; });
}

void Job::rethrowFirstFailure() const
{
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

namespace {

int usableCores()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        return std::max(1, CPU_COUNT(&set));
#endif
    return std::max(1, (int) std::thread::hardware_concurrency());
}

// Never freed, so that a static destructor that runs after the pool stopped
// at exit still finds its lock; the threads themselves are joined.
class Pool {
public:
    Pool() : limit(std::max(0, usableCores() - 2)) {}

    void stop()
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            jobs.clear();
        }
        wake.notify_all();
        for (auto& thread : threads)
            thread.join();
        threads.clear();
    }

    void offer(const std::shared_ptr<Job>& job, int parts)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (stopping)
                return;
            std::erase_if(jobs, [](const std::shared_ptr<Job>& j) { return !j->unclaimed(); });
            // The caller takes a part itself.
            const size_t wanted = (size_t) std::min(limit, parts - 1);
            try {
                while (threads.size() < wanted)
                    threads.emplace_back([this] { work(); });
            } catch (const std::exception&) {
                // Fewer helpers (no thread or no memory for one); the joining
                // threads run the rest.
            }
            if (threads.empty())
                return;
            jobs.push_back(job);
        }
        wake.notify_all();
    }

private:
    // The oldest job with a part left, dropping those without; null to stop.
    std::shared_ptr<Job> nextJob(std::unique_lock<std::mutex>& lock)
    {
        while (true) {
            while (!jobs.empty() && !jobs.front()->unclaimed())
                jobs.pop_front();
            if (stopping)
                return nullptr;
            if (!jobs.empty())
                return jobs.front();
            wake.wait(lock);
        }
    }

    void work()
    {
#if defined(__linux__)
        pthread_setname_np(pthread_self(), "tess-compute");
#endif
        std::unique_lock<std::mutex> lock(mutex);
        while (auto job = nextJob(lock)) {
            lock.unlock();
            job->runOne();
            job.reset();
            lock.lock();
        }
    }

    const int limit;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<Job>> jobs;
    std::vector<std::thread> threads;
    bool stopping = false;
};

struct StopAtExit {
    ~StopAtExit();
};

Pool& pool()
{
    static Pool* const instance = new Pool;
    // Built after the first caller's statics began, so destroyed after them.
    static StopAtExit stopper;
    return *instance;
}

StopAtExit::~StopAtExit() { pool().stop(); }

} // namespace

void offer(const std::shared_ptr<Job>& job)
{
    if (job->unclaimed())
        pool().offer(job, job->parts());
}

void run(const std::shared_ptr<Job>& job)
{
    // Others may already be taking the job's parts (a table being built is
    // joined by whoever wants it), and the parts may read the caller's
    // locals: whatever the offer does, the job is finished before we leave.
    try {
        offer(job);
    } catch (...) {
        // The pool takes none of it (no memory for its queue); we run them.
    }
    job->join();
    job->rethrowFirstFailure();
}

void startPool() { pool(); }

} // namespace cqthreads
