/*
 * Asks once per device start, on the device's own thread, for real-time scheduling, then hands
 * each block to the base player or fills it with zeros. Starting the device re-arms the request
 * and lifts any silence; the first block makes the request and publishes the answer through
 * atomics. A control thread polls that answer for a bounded time, so the audio path never waits
 * for it.
 */
#include "playback/RealTimeSourcePlayer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#if defined(__linux__)
#include <sched.h>
#include <sys/resource.h>
#endif

namespace {

// Below a JACK server's own threads (which take 10 above their clients' 70
// by default), above anything ordinary.
constexpr int kDevicePriority = 70;

// 0 when the calling thread runs (or now runs) in a real-time class, else errno.
int askForRealTime()
{
#if defined(__linux__)
    const int policy = sched_getscheduler(0);
    if (policy == SCHED_FIFO || policy == SCHED_RR)
        return 0;
    int priority = kDevicePriority;
    rlimit limit{};
    // The request is capped at the process's own limit: with a limit of 50, min(70, 50) asks for
    // 50. A limit that is zero, infinite or unreadable leaves 70, and the kernel decides.
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur > 0)
        priority = std::min<int>(priority, (int) limit.rlim_cur);
    const sched_param param{priority};
    // On Linux this sets the calling thread only; children do not inherit it.
    return sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &param) == 0 ? 0 : errno;
#else
    return 0;
#endif
}

} // namespace

void RealTimeSourcePlayer::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    // The restarted device may call from a different thread, so the next block must ask again. The
    // previous answer stays readable until then.
    asked.store(false, std::memory_order_relaxed);
    silenced.store(false, std::memory_order_release);
    juce::AudioSourcePlayer::audioDeviceAboutToStart(device);
}

void RealTimeSourcePlayer::audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs,
                                                            float* const* outputs, int numOutputs, int numSamples,
                                                            const juce::AudioIODeviceCallbackContext& context)
{
    // One system call on the first block; nothing that allocates or locks.
    if (!asked.exchange(true, std::memory_order_relaxed)) {
        thread.store(pthread_self(), std::memory_order_relaxed);
        const int error = askForRealTime();
        refusedWith.store(error, std::memory_order_relaxed);
        // Stored last with release order: a reader that sees something other than Unknown through
        // the acquire load also sees the thread and errno stored above.
        scheduling.store(error == 0 ? DeviceThread::RealTime : DeviceThread::Refused, std::memory_order_release);
    }
    if (silenced.load(std::memory_order_acquire)) {
        // The base player is bypassed, so its source is not pulled while silenced.
        for (int channel = 0; channel < numOutputs; ++channel)
            if (outputs[channel] != nullptr)
                std::fill(outputs[channel], outputs[channel] + numSamples, 0.0f);
        return;
    }
    juce::AudioSourcePlayer::audioDeviceIOCallbackWithContext(inputs, numInputs, outputs, numOutputs, numSamples,
                                                              context);
}

void reportDeviceThreadScheduling(const RealTimeSourcePlayer& player)
{
    // Shared by all players in the process. It is set only after a refusal is seen, so a wait that
    // times out does not use up the one report.
    static std::atomic<bool> reported{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (player.deviceThread() == RealTimeSourcePlayer::DeviceThread::Unknown
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (player.deviceThread() != RealTimeSourcePlayer::DeviceThread::Refused || reported.exchange(true))
        return;
    std::fprintf(stderr,
                 "[ENGINE INIT] the device thread runs at ordinary priority: real-time scheduling refused (%s)\n",
                 std::strerror(player.refusal()));
    std::fflush(stderr);
}
