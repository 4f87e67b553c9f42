// The pools commands run on, so that no command waits for another it has no
// business with: the asynchronous task pool (work that needs a core), the
// blocking-call pool (blocking network and disk calls; it grows on demand, so
// stalled calls never hold up the next one), and ordered lanes (one thread
// each: the commands of a lane run one at a time in the order they came).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessarine::platform {

class WorkerPool {
public:
    // minThreads start at once; more start on demand up to maxThreads. With
    // an idle limit, a worker beyond minThreads that waited that long for a
    // job ends.
    WorkerPool(std::string name, std::size_t minThreads, std::size_t maxThreads,
               std::chrono::milliseconds idleLimit = std::chrono::milliseconds::zero());
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False once the pool is stopping; the job is then not run.
    bool submit(std::function<void()> job);

    // Runs what is queued, then joins every worker. Safe to call twice.
    void stop();
    // Refuses new jobs and drops the queued ones (a dropped job's answer
    // refuses its call); running jobs go on.
    void abandon();
    // abandon(), then joins every worker if the running jobs end by
    // `deadline`; false when one still runs then (its workers are left).
    bool stopBy(std::chrono::steady_clock::time_point deadline);

    std::size_t threadCount() const;
    // True on one of this pool's own workers.
    bool runsThisThread() const;

private:
    void workerLoop();
    void startWorkerLocked();
    void retireLocked();

    std::string name_;
    std::size_t minThreads_;
    std::size_t maxThreads_;
    std::chrono::milliseconds idleLimit_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> workers_;
    std::vector<std::thread> retired_;  // ended workers, joined by the next submit or stop
    std::size_t idle_ = 0;
    std::size_t running_ = 0;
    std::condition_variable jobEnded_;
    bool stopping_ = false;
};

// Ordered lanes by name, each started on first use.
class OrderedLanes {
public:
    // Null once stopped.
    std::shared_ptr<WorkerPool> lane(const std::string& name);
    void stop();
    void abandon();
    bool stopBy(std::chrono::steady_clock::time_point deadline);

private:
    // The lanes, or with them taken out to be stopped.
    std::vector<std::shared_ptr<WorkerPool>> closeLanes();

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<WorkerPool>, std::less<>> lanes_;
    std::vector<std::shared_ptr<WorkerPool>> closed_;  // taken out by abandon, still to be joined
    bool stopped_ = false;
};

// The pools of the application, shared by every command.
struct TaskPools {
    // A burst of stalled exchanges may hold this many blocking workers;
    // each exchange is bounded by its own deadline.
    static constexpr std::size_t kMaxBlockingThreads = 1024;
    static constexpr std::chrono::seconds kBlockingIdleLimit{30};

    std::shared_ptr<WorkerPool> tasks;     // asynchronous commands
    std::shared_ptr<WorkerPool> blocking;  // blocking calls, and commands made of them
    std::shared_ptr<OrderedLanes> lanes;   // commands that keep their order

    static TaskPools createDefault();
    void stop();
    // At a quit: no queued job runs any more, and nothing waits for one.
    void abandon();
    // True when every worker has been joined by `deadline`.
    bool stopBy(std::chrono::steady_clock::time_point deadline);

    // Runs fn on the blocking pool and hands back its future; a stopped
    // pool answers with a broken promise.
    template <typename Fn>
    auto spawnBlocking(Fn fn) -> std::future<decltype(fn())> {
        using R = decltype(fn());
        auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
        auto future = task->get_future();
        blocking->submit([task] { (*task)(); });
        return future;
    }

    // Runs fn on the blocking pool and waits for its value or its exception.
    // A caller that is itself a blocking worker (a Blocking command) runs fn
    // there, so one request never holds two blocking threads. A stopped pool
    // throws std::future_error.
    template <typename Fn>
    auto runBlocking(Fn fn) -> decltype(fn()) {
        if (blocking->runsThisThread()) return fn();
        return spawnBlocking(std::move(fn)).get();
    }
};

}  // namespace tessarine::platform
