#include "base/CBoundary.h"

#include "TessarineAudioEngine.h"
#include "threads/CqThreads.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tessarine {
namespace {

// Trivially destructible, so they outlive every exit handler.
std::atomic<int> callsUnderWay{0};
std::atomic<bool> exiting{false};
thread_local int callsOnThisThread = 0;

// How long an exit waits for the calls under way. A call may run for as long
// as the file it plays (minutes): past this, the process leaves without the
// teardown of what those calls still hold.
constexpr std::chrono::seconds kDrainDeadline{2};

void drainAtExit(int status)
{
    exiting.store(true);
    const auto deadline = std::chrono::steady_clock::now() + kDrainDeadline;
    // The exiting thread may itself be inside a call (a host quitting from
    // a callback): its own calls cannot leave while it waits here.
    while (callsUnderWay.load() > callsOnThisThread) {
        if (std::chrono::steady_clock::now() >= deadline) {
            // Every later exit handler would destroy something a call still
            // uses; the kernel closes the device and frees the rest. Output
            // is flushed without the stream's lock, as exit() itself does: a
            // call still under way may hold it.
#if defined(__GLIBC__)
            fflush_unlocked(stdout);
#else
            std::fflush(stdout);
#endif
            std::_Exit(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (callsOnThisThread == 0)
        gAudioEngine.shutdown(); // the device stops while what it pulls still exists
}

#if defined(__GLIBC__)
// glibc's handlers are given the status exit() was called with, so a drain
// that leaves early keeps it. The library is never unloaded (linked with
// nodelete), so the handler stays where it was registered.
void armDrain() noexcept
{
    // Refused (no room for a handler): the process exits as it did before.
    (void) on_exit([](int status, void*) { drainAtExit(status); }, nullptr);
}
#else
struct DrainAtExit {
    // The status is not known here; a drain that leaves early says it failed.
    ~DrainAtExit() { drainAtExit(EXIT_FAILURE); }
};

void armDrain() noexcept { static DrainAtExit drain; }
#endif

// Exit handlers run in the reverse order of their registration, so the
// drain is registered after the objects that calls use: the engine and the
// constant-Q kit's tables and background worker (built when the library
// loads), and the lazily built ones made here first: JUCE's pool of
// identifier names, which the settings parser reaches, JUCE's record of its
// threads, which every JUCE thread (a convolution's loader) reads as it
// starts, the file name JUCE keeps for the library, which the search for
// impulse responses asks for, and the compute pool, whose threads a call
// joins.
void armDrainOnce() noexcept
{
    static std::once_flag armed;
    try {
        std::call_once(armed, [] {
            (void) juce::StringPool::getGlobalPool();
            (void) juce::Thread::getCurrentThread();
            (void) juce::File::getSpecialLocation(juce::File::currentExecutableFile);
            cqthreads::startPool();
            armDrain();
        });
    } catch (...) {
        // Without a drain the process exits as it did before.
    }
}

} // namespace

bool CallGate::enter() noexcept
{
    armDrainOnce();
    callsUnderWay.fetch_add(1);
    if (exiting.load()) {
        callsUnderWay.fetch_sub(1);
        return false;
    }
    ++callsOnThisThread;
    return true;
}

void CallGate::leave() noexcept
{
    --callsOnThisThread;
    callsUnderWay.fetch_sub(1);
}

} // namespace tessarine
