#include "base/CBoundary.h"

#include "TessarineAudioEngine.h"
#include "threads/CqThreads.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace tessarine {
namespace {

// Trivially destructible, so they outlive every exit handler.
std::atomic<int> callsUnderWay{0};
std::atomic<bool> exiting{false};
thread_local int callsOnThisThread = 0;

void drainAtExit()
{
    exiting.store(true);
    // The exiting thread may itself be inside a call (a host quitting from
    // a callback): its own calls cannot leave while it waits here.
    while (callsUnderWay.load() > callsOnThisThread)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (callsOnThisThread == 0)
        gAudioEngine.shutdown(); // the device stops while what it pulls still exists
}

struct DrainAtExit {
    ~DrainAtExit() { drainAtExit(); }
};

// Exit handlers run in the reverse order of their registration, so the
// drain is registered after the objects that calls use: the engine and the
// constant-Q kit's tables (built when the library loads), and the lazily
// built ones made here first (JUCE's pool of identifier names, which the
// settings parser reaches, and the compute pool, whose threads a call joins).
void armDrainOnce() noexcept
{
    static std::once_flag armed;
    try {
        std::call_once(armed, [] {
            (void) juce::StringPool::getGlobalPool();
            cqthreads::startPool();
            static DrainAtExit drain;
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
