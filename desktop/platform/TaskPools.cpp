#include "TaskPools.h"

#include <pthread.h>

#include <algorithm>

namespace tessarine::platform {

WorkerPool::WorkerPool(std::string name, std::size_t minThreads, std::size_t maxThreads)
    : name_(std::move(name)), maxThreads_(std::max<std::size_t>(1, std::max(minThreads, maxThreads))) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < minThreads; ++i) startWorkerLocked();
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::startWorkerLocked() {
    workers_.emplace_back([this] { workerLoop(); });
    std::string threadName = name_.substr(0, 15);
    pthread_setname_np(workers_.back().native_handle(), threadName.c_str());
}

bool WorkerPool::submit(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
    if (idle_ < queue_.size() && workers_.size() < maxThreads_) startWorkerLocked();
    wake_.notify_one();
    return true;
}

void WorkerPool::workerLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        ++idle_;
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        --idle_;
        if (queue_.empty()) return;  // stopping and drained
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job owns its answer; an escaped exception must not end the worker.
        }
        lock.lock();
    }
}

void WorkerPool::stop() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        workers.swap(workers_);
    }
    wake_.notify_all();
    for (auto& worker : workers) {
        if (worker.get_id() == std::this_thread::get_id()) {
            worker.detach();  // a job that stops its own pool
        } else if (worker.joinable()) {
            worker.join();
        }
    }
}

std::size_t WorkerPool::threadCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return workers_.size();
}

TaskPools TaskPools::createDefault() {
    const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
    TaskPools pools;
    pools.tasks = std::make_shared<WorkerPool>("tess-tasks", cores, cores);
    pools.blocking = std::make_shared<WorkerPool>("tess-blocking", 0, 64);
    return pools;
}

void TaskPools::stop() {
    // Tasks may wait for blocking calls, so the tasks go first.
    if (tasks) tasks->stop();
    if (blocking) blocking->stop();
}

}  // namespace tessarine::platform
