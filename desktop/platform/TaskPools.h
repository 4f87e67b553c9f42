// The asynchronous task pool (commands that answer later) and the separate
// blocking-call pool (their blocking network and disk calls), so a blocking
// call can never starve the tasks that wait for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessarine::platform {

class WorkerPool {
public:
    // minThreads start at once; more start on demand up to maxThreads.
    WorkerPool(std::string name, std::size_t minThreads, std::size_t maxThreads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // False once the pool is stopping; the job is then not run.
    bool submit(std::function<void()> job);

    // Runs what is queued, then joins every worker. Safe to call twice.
    void stop();

    std::size_t threadCount() const;

private:
    void workerLoop();
    void startWorkerLocked();

    std::string name_;
    std::size_t maxThreads_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool stopping_ = false;
};

// The two pools of the application, shared by every command.
struct TaskPools {
    std::shared_ptr<WorkerPool> tasks;     // asynchronous commands
    std::shared_ptr<WorkerPool> blocking;  // blocking calls made by those commands

    static TaskPools createDefault();
    void stop();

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
};

}  // namespace tessarine::platform
