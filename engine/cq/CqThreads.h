#pragma once

// Work split over threads, for callers whose parts each read and write only
// their own data, so that the results are those of a plain loop.

#include <algorithm>
#include <exception>
#include <future>
#include <system_error>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace cqthreads {

// How much nicer than the thread that starts them the helpers run where the
// idle class is refused.
constexpr int kHelperNiceness = 10;

// The helpers yield to the audio device's threads (the engine's and every
// other client's of the server). A nicer thread is not enough: the
// scheduler lets a running thread finish its slice (a few milliseconds)
// before a woken one of higher weight, so the device missed a block while
// the tools computed, even with cores to spare. A thread of the idle class
// gives way at once to any other thread that wakes.
inline void yieldToTheDevice()
{
#if defined(__linux__)
    const sched_param none{};
    if (sched_setscheduler(0, SCHED_IDLE, &none) == 0)
        return;
    // On Linux a thread id names one thread; raising its niceness needs no privilege.
    const auto self = (id_t) syscall(SYS_gettid);
    setpriority(PRIO_PROCESS, self, std::min(getpriority(PRIO_PROCESS, self) + kHelperNiceness, 19));
#endif
}

// Runs f(i) for every i in [0, count), each on a helper thread of its own
// while the calling thread waits (a part whose thread cannot be started runs
// here). The caller's thread keeps its priority, so no part runs on it: a
// part computed there would keep the device from its block as before. Once
// all have finished, the first failure (in part order) is thrown again.
template <typename F>
void forEach(int count, F&& f)
{
    std::vector<std::future<void>> helpers((size_t) std::max(count, 0));
    std::vector<std::exception_ptr> failures((size_t) std::max(count, 0));
    for (int i = 0; i < count; ++i) {
        try {
            helpers[(size_t) i] = std::async(std::launch::async, [&f, i] {
                yieldToTheDevice();
                f(i);
            });
        } catch (const std::system_error&) {
            try {
                f(i);
            } catch (...) {
                failures[(size_t) i] = std::current_exception();
            }
        }
    }
    for (int i = 0; i < count; ++i) {
        try {
            if (helpers[(size_t) i].valid())
                helpers[(size_t) i].get();
        } catch (...) {
            failures[(size_t) i] = std::current_exception();
        }
    }
    for (const auto& failure : failures)
        if (failure)
            std::rethrow_exception(failure);
}

} // namespace cqthreads
