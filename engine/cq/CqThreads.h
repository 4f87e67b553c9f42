#pragma once

// Work split over threads, for callers whose parts each read and write only
// their own data, so that the results are those of a plain loop.

#include <algorithm>
#include <exception>
#include <future>
#include <system_error>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace cqthreads {

// How much nicer than the thread that starts them the helpers run.
constexpr int kHelperNiceness = 10;

// The helpers yield to the audio device's thread: as many busy threads as
// cores at its own priority would keep it from running its block in time.
inline void yieldToTheDevice()
{
#if defined(__linux__)
    // On Linux a thread id names one thread; raising its niceness needs no privilege.
    const auto self = (id_t) syscall(SYS_gettid);
    setpriority(PRIO_PROCESS, self, std::min(getpriority(PRIO_PROCESS, self) + kHelperNiceness, 19));
#endif
}

// Runs f(i) for every i in [0, count): part 0 on the calling thread, the
// others on threads of their own (or here, when no thread can be started).
// Once all have finished, the first failure (in part order) is thrown again.
template <typename F>
void forEach(int count, F&& f)
{
    std::vector<std::future<void>> others;
    std::exception_ptr failure;
    for (int i = 1; i < count; ++i) {
        try {
            others.push_back(std::async(std::launch::async, [&f, i] {
                yieldToTheDevice();
                f(i);
            }));
        } catch (const std::system_error&) {
            try {
                f(i);
            } catch (...) {
                failure = failure ? failure : std::current_exception();
            }
        }
    }
    if (count > 0) {
        try {
            f(0);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    for (auto& other : others) {
        try {
            other.get();
        } catch (...) {
            failure = failure ? failure : std::current_exception();
        }
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace cqthreads
