#pragma once

// Busy ordinary threads of the calling process, as a render, a compile or
// the web view beside the engine would be.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace tessarine::testing {

class BusyThreads {
public:
    explicit BusyThreads(int count) : count(std::max(count, 0)) { start(); }
    ~BusyThreads() { stop(); }
    BusyThreads(const BusyThreads&) = delete;
    BusyThreads& operator=(const BusyThreads&) = delete;

    void start()
    {
        if (!threads.empty())
            return;
        stopping.store(false);
        for (int i = 0; i < count; ++i)
            threads.emplace_back([this] {
                volatile double sink = 1.0;
                while (!stopping.load(std::memory_order_relaxed))
                    sink = sink * 1.0000001 + 1e-9;
            });
    }
    void stop()
    {
        stopping.store(true);
        for (auto& thread : threads)
            thread.join();
        threads.clear();
    }

    // As many as the process may use cores.
    static int cores() { return std::max(1, (int) std::thread::hardware_concurrency()); }

private:
    const int count;
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
};

} // namespace tessarine::testing
