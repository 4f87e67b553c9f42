// While what plays is started, stopped, replaced, refreshed and polled, the
// device thread never waits for a lock another thread holds. Every mutex the
// device thread takes is tried first here: one that was held elsewhere at
// that moment counts as a wait. The telemetry poll used to hold the
// transport's lock against the device's pulls, and refreshes and timeline
// starts held the device's callback lock for their whole swap.
#include "TessarineAudioEngine.h"
#include "tessarine_engine.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> deviceLocks{0};
std::atomic<long> deviceWaits{0};

using LockFunction = int (*)(pthread_mutex_t*);
LockFunction realLock = nullptr;
LockFunction realTryLock = nullptr;

} // namespace

extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    if (realLock == nullptr) {
        realTryLock = (LockFunction) dlsym(RTLD_NEXT, "pthread_mutex_trylock");
        realLock = (LockFunction) dlsym(RTLD_NEXT, "pthread_mutex_lock");
    }
    if (counting.load(std::memory_order_relaxed) && gAudioEngine.deviceGraph.onDeviceThread()) {
        deviceLocks.fetch_add(1, std::memory_order_relaxed);
        if (realTryLock(mutex) == 0)
            return 0;
        deviceWaits.fetch_add(1, std::memory_order_relaxed);
    }
    return realLock(mutex);
}

namespace {

int cacheNoise(double seconds)
{
    constexpr double kRate = 48000.0;
    auto noise = std::make_unique<juce::AudioBuffer<float>>(2, (int) (kRate * seconds));
    std::minstd_rand random(7);
    std::uniform_real_distribution<float> level(-0.3f, 0.3f);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < noise->getNumSamples(); ++i)
            noise->setSample(c, i, level(random));
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    return gAudioEngine.insertCachedSampleLocked(std::move(noise), kRate, "device thread waits test");
}

std::string refreshing(int playingId)
{
    return R"({"deEssEnabled":true,"filterMode":"LP","filterFreq":200,"spectroPreviewRefreshCacheId":)"
           + std::to_string(playingId) + "}";
}

} // namespace

TEST(DeviceThread, WaitsForNoLockThroughStartsStopsRefreshesTimelineStartsAndPolls)
{
    ASSERT_EQ(tessarine_engine_init(), 0) << "the JACK dummy device must be running";
    const int first = cacheNoise(1.0);
    const int sameLength = cacheNoise(1.0);
    const int longer = cacheNoise(1.2);
    ASSERT_GT(first, 0);
    ASSERT_GT(sameLength, 0);
    ASSERT_GT(longer, 0);
    constexpr const char* kLowPass = R"({"deEssEnabled":true,"filterMode":"LP","filterFreq":200})";

    std::atomic<bool> polling{true};
    std::atomic<long> polls{0};
    std::thread poller([&] {
        while (polling.load()) {
            double position = 0.0, duration = 0.0;
            int playing = 0;
            tessarine_engine_get_playback_telemetry(&position, &duration, &playing);
            polls.fetch_add(1);
        }
    });
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(40)); };
    counting = true;
    for (int round = 0; round < 8; ++round) {
        EXPECT_EQ(tessarine_engine_play_cached(first, 0.0f, 80.0f), 0);
        pause();
        // A processed start (a timeline start), a refresh with a copy of the
        // same length (the timeline moves) and one of another length (it starts anew).
        EXPECT_EQ(tessarine_engine_play_cached_with_processing(first, kLowPass, 100.0f, 1), 0);
        pause();
        EXPECT_EQ(tessarine_engine_play_cached_with_processing(sameLength, refreshing(first).c_str(), 90.0f, 1), 0);
        pause();
        EXPECT_EQ(tessarine_engine_play_cached_with_processing(longer, refreshing(sameLength).c_str(), 90.0f, 1), 0);
        pause();
        EXPECT_EQ(tessarine_engine_update_processing_rack(kLowPass), 0);
        EXPECT_EQ(tessarine_engine_stop(), 0);
        pause();
    }
    counting = false;
    polling = false;
    poller.join();
    std::printf("device thread: %ld locks, %ld of them waited; %ld telemetry polls\n", deviceLocks.load(),
                deviceWaits.load(), polls.load());
    EXPECT_GT(deviceLocks.load(), 0) << "the device thread was not seen";
    EXPECT_GT(polls.load(), 1000);
    EXPECT_EQ(deviceWaits.load(), 0);
    tessarine_engine_shutdown();
}
