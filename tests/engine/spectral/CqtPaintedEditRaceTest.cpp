// The painted edit renders outside the engine lock: what happens to the engine
// meanwhile decides whether its result is stored. Through the real engine,
// with no output device. This binary holds the edit's thread at its first
// large allocation (in the analysis: the sample copies come from malloc)
// until the test has changed the engine.
#include "TessarineAudioEngine.h"
#include "support/EngineFixture.h"
#include "support/RefusingOperatorNew.h"
#include "tessarine_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

// The analysis's coefficient rows are larger; nothing the edit allocates
// before it leaves the lock is.
constexpr size_t kLargeAllocation = 16 * 1024;

thread_local bool gEditThread = false;
std::atomic<bool> gHolding{false};
std::mutex gHoldMutex;
std::condition_variable gHoldChanged;
bool gHeld = false;
bool gReleased = false;

// The edit thread's first large allocation while holding waits for release
// (at most a minute, so a mistake cannot hang the run).
void holdTheRender(std::size_t size)
{
    bool holding = true;
    if (size < kLargeAllocation || !gEditThread || !gHolding.compare_exchange_strong(holding, false))
        return;
    std::unique_lock<std::mutex> lock(gHoldMutex);
    gHeld = true;
    gHoldChanged.notify_all();
    gHoldChanged.wait_for(lock, std::chrono::minutes(1), [] { return gReleased; });
}

} // namespace

// Refuses nothing: it only holds.
bool refuseAllocation(std::size_t size)
{
    holdTheRender(size);
    return false;
}

namespace {

constexpr double kRate = 48000.0;
const float kCentreErase[5] = {0.5f, 0.5f, 0.2f, 0.2f, 1.0f};
const int kEraseMode[1] = {0};

int cacheNoise(int frames)
{
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-0.5f, 0.5f);
    auto buffer = std::make_unique<juce::AudioBuffer<float>>(2, frames);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < frames; ++i)
            buffer->setSample(c, i, d(rng));
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    return gAudioEngine.insertCachedSampleLocked(std::move(buffer), kRate, "painted-edit-race");
}

int editsInTheStore()
{
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    int edits = 0;
    gAudioEngine.sampleStore.forEachLocked([&](int, const tessarine::CachedSample& sample) {
        edits += sample.label == "__native_cqt_spectral_edit__" ? 1 : 0;
    });
    return edits;
}

class CqtPaintedEditRace : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tessarine::testing::initWithoutDevice(), 0); }
    void TearDown() override { tessarine_engine_shutdown(); }
};

// An engine shut down and started again, or a cache emptied, while the edit
// renders gets nothing of it (the edit answers that the engine it was asked
// of is gone); with nothing meanwhile the held edit is stored as usual.
TEST_F(CqtPaintedEditRace, WhatTheEngineDidDuringTheRenderDecidesTheResult)
{
    struct Case {
        const char* name;
        std::function<void()> meanwhile;
        bool stored;
    };
    const Case cases[] = {
        {"nothing", [] {}, true},
        {"a shutdown and a new start",
         [] {
             ASSERT_EQ(gAudioEngine.shutdown(), 0);
             ASSERT_EQ(gAudioEngine.initialiseWithoutDevice(), 0);
         },
         false},
        {"the cache emptied", [] { ASSERT_EQ(tessarine_engine_clear_cache(), 0); }, false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const int source = cacheNoise(4 * (int) kRate);
        gHeld = gReleased = false;
        gHolding = true;
        int code = 0;
        std::thread edit([&] {
            gEditThread = true;
            code = tessarine_engine_create_cqt_spectral_edit(source, kCentreErase, kEraseMode, 1);
        });
        bool held = false;
        {
            std::unique_lock<std::mutex> lock(gHoldMutex);
            held = gHoldChanged.wait_for(lock, std::chrono::seconds(30), [] { return gHeld; });
        }
        if (held)
            test.meanwhile();
        {
            std::lock_guard<std::mutex> lock(gHoldMutex);
            gReleased = true;
        }
        gHoldChanged.notify_all();
        edit.join();
        gHolding = false;
        ASSERT_TRUE(held) << "the edit's render made no large allocation";
        if (test.stored) {
            EXPECT_GE(code, 1);
            EXPECT_EQ(editsInTheStore(), 1);
        } else {
            EXPECT_EQ(code, -3);
            EXPECT_EQ(editsInTheStore(), 0);
        }
        ASSERT_EQ(tessarine_engine_clear_cache(), 0);
    }
}

} // namespace
