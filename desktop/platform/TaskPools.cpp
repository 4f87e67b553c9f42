/*
 * Runs queued jobs on named worker threads, with one mutex per pool guarding its queue, thread
 * lists and counters. submit() queues a job and may start a worker; workerLoop takes jobs in order
 * until the pool stops or the worker has idled too long. OrderedLanes builds lanes from
 * single-thread pools, and TaskPools groups the pools and shuts them down in dependency order.
 * stop() drains the queue, abandon() empties it without waiting, and stopBy() abandons and then
 * waits up to a deadline.
 */
#include "TaskPools.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

namespace tessarine::platform {

namespace {
thread_local const WorkerPool* currentPool = nullptr;  // the pool this worker thread belongs to
}

// The ceiling is raised to at least minThreads and at least 1: (0, 0) gives 1 and (4, 2) gives 4.
// Workers started here wait on the mutex until the constructor lets it go.
WorkerPool::WorkerPool(std::string name, std::size_t minThreads, std::size_t maxThreads,
                       std::chrono::milliseconds idleLimit)
    : name_(std::move(name)), minThreads_(minThreads),
      maxThreads_(std::max<std::size_t>(1, std::max(minThreads, maxThreads))), idleLimit_(idleLimit) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = 0; i < minThreads; ++i) startWorkerLocked();
}

WorkerPool::~WorkerPool() { stop(); }

void WorkerPool::startWorkerLocked() {
    workers_.emplace_back([this] { workerLoop(); });
    // Linux allows 15 bytes plus the NUL and rejects a longer name outright, so it is cut here.
    std::string threadName = name_.substr(0, 15);
    pthread_setname_np(workers_.back().native_handle(), threadName.c_str());
}

bool WorkerPool::submit(std::function<void()> job) {
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return false;
        queue_.push_back(std::move(job));
        // Compares waiting workers with all queued jobs, because a notified worker counts as idle
        // until it wakes. With one idle worker, the first job starts no thread (1 < 1 fails), but
        // a second one queued before that worker wakes does (1 < 2).
        if (idle_ < queue_.size() && workers_.size() < maxThreads_) {
            try {
                startWorkerLocked();
            } catch (const std::system_error&) {
                // Out of threads: the job waits for a running worker, if any.
                if (workers_.empty()) {
                    queue_.pop_back();
                    throw;
                }
            }
        }
        wake_.notify_one();
        ended.swap(retired_);
    }
    // Joined outside the lock, so waiting for a thread to exit does not hold up the pool's other
    // users.
    for (auto& worker : ended) worker.join();
    return true;
}

void WorkerPool::retireLocked() {
    const auto self = std::this_thread::get_id();
    auto it = std::find_if(workers_.begin(), workers_.end(), [self](const std::thread& t) { return t.get_id() == self; });
    if (it == workers_.end()) return;
    // A thread cannot join itself, so its handle is left for someone else to join.
    retired_.push_back(std::move(*it));
    workers_.erase(it);
}

void WorkerPool::workerLoop() {
    currentPool = this;
    std::unique_lock<std::mutex> lock(mutex_);
    const auto ready = [this] { return stopping_ || !queue_.empty(); };
    for (;;) {
        ++idle_;
        bool woken = true;
        if (idleLimit_.count() > 0) {
            woken = wake_.wait_for(lock, idleLimit_, ready);
        } else {
            wake_.wait(lock, ready);
        }
        --idle_;
        if (!woken) {
            // Checked under the lock, so workers timing out together cannot shrink the pool below
            // minThreads_: with two workers and a minimum of 1, the first retires and the second
            // waits again.
            if (workers_.size() <= minThreads_) continue;
            retireLocked();
            return;
        }
        if (queue_.empty()) return;  // stopping and drained
        auto job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        lock.unlock();
        try {
            job();
        } catch (...) {
            // A job owns its answer; an escaped exception must not end the worker.
        }
        // Done while unlocked, so destructors of captured objects may use this pool, and before
        // running_ drops, so stopBy() counts the job until its captures are gone.
        job = nullptr;  // what the job held goes before the next wait
        lock.lock();
        --running_;
        jobEnded_.notify_all();
    }
}

void WorkerPool::stop() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Taking the handles out lets a second call find nothing to join. The joins need the lock
        // free, since workers take it to finish.
        workers.swap(workers_);
        for (auto& worker : retired_) workers.push_back(std::move(worker));
        retired_.clear();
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

void WorkerPool::abandon() {
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        dropped.swap(queue_);
    }
    wake_.notify_all();
    // Outside the lock: a dropped job's answer may post to the main thread.
    dropped.clear();
}

bool WorkerPool::stopBy(std::chrono::steady_clock::time_point deadline) {
    abandon();
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // A job that stops its own pool waits only for the others.
        const std::size_t own = runsThisThread() ? 1 : 0;
        // The queue is empty and submit() refuses by now, so running_ can only fall. On a timeout
        // the handles stay in workers_, where a later stop() still finds them.
        if (!jobEnded_.wait_until(lock, deadline, [this, own] { return running_ <= own; })) return false;
    }
    stop();
    return true;
}

std::size_t WorkerPool::threadCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return workers_.size();
}

bool WorkerPool::runsThisThread() const { return currentPool == this; }

std::shared_ptr<WorkerPool> OrderedLanes::lane(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return nullptr;
    auto& lane = lanes_[name];
    // A single thread is what keeps the jobs of a lane in order.
    if (!lane) lane = std::make_shared<WorkerPool>("tess-" + name, 1, 1);
    return lane;
}

std::vector<std::shared_ptr<WorkerPool>> OrderedLanes::closeLanes() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    for (auto& [name, lane] : lanes_) closed_.push_back(std::move(lane));
    lanes_.clear();
    // Returns a copy and keeps closed_, so a stopBy() after abandon() still reaches the same
    // lanes. Callers stop them after the mutex is released.
    return closed_;
}

void OrderedLanes::stop() {
    for (auto& lane : closeLanes()) lane->stop();
}

void OrderedLanes::abandon() {
    for (auto& lane : closeLanes()) lane->abandon();
}

bool OrderedLanes::stopBy(std::chrono::steady_clock::time_point deadline) {
    bool joined = true;
    // The call stands left of &&, so a lane that missed the deadline does not keep the rest from
    // being stopped. The deadline is a fixed point in time, shared by all lanes rather than
    // granted to each.
    for (auto& lane : closeLanes()) joined = lane->stopBy(deadline) && joined;
    return joined;
}

TaskPools TaskPools::createDefault() {
    // hardware_concurrency() may return 0 when the count is unknown; the floor of 2 covers that
    // too.
    const std::size_t cores = std::max(2u, std::thread::hardware_concurrency());
    TaskPools pools;
    pools.tasks = std::make_shared<WorkerPool>("tess-tasks", cores, cores);
    pools.blocking = std::make_shared<WorkerPool>("tess-blocking", 0, kMaxBlockingThreads, kBlockingIdleLimit);
    pools.lanes = std::make_shared<OrderedLanes>();
    return pools;
}

void TaskPools::stop() {
    // Tasks and lanes may wait for blocking calls, so they go first.
    if (tasks) tasks->stop();
    if (lanes) lanes->stop();
    if (blocking) blocking->stop();
}

// Dropping a queued spawnBlocking job destroys its packaged_task, so a task or lane waiting on the
// future gets a broken promise instead of waiting on.
void TaskPools::abandon() {
    if (tasks) tasks->abandon();
    if (lanes) lanes->abandon();
    if (blocking) blocking->abandon();
}

bool TaskPools::stopBy(std::chrono::steady_clock::time_point deadline) {
    bool joined = true;
    if (tasks) joined = tasks->stopBy(deadline) && joined;
    if (lanes) joined = lanes->stopBy(deadline) && joined;
    if (blocking) joined = blocking->stopBy(deadline) && joined;
    return joined;
}

}  // namespace tessarine::platform
