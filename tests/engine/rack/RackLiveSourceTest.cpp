// The live rack in the real engine's device graph, on the JACK dummy device.
#include "RackTestSupport.h"

#include "TessarineAudioEngine.h"
#include "playback/MemoryPlaybackSource.h"
#include "tessarine_engine.h"

#include <chrono>
#include <thread>
#include <vector>

using namespace racktest;

namespace {

constexpr double kRate = 48000.0;
constexpr int kScope = 4096;

struct Scope {
    std::vector<float> left = std::vector<float>(kScope);
    std::vector<float> right = std::vector<float>(kScope);
    float peak() const
    {
        float p = 0.0f;
        for (int i = 0; i < kScope; ++i)
            p = std::max({p, std::abs(left[(size_t) i]), std::abs(right[(size_t) i])});
        return p;
    }
    float largestSum() const
    {
        float s = 0.0f;
        for (int i = 0; i < kScope; ++i)
            s = std::max(s, std::abs(left[(size_t) i] + right[(size_t) i]));
        return s;
    }
};

// Waits for the newest audio to fill the scope, then reads it.
Scope settleAndRead()
{
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Scope scope;
    EXPECT_GE(tessarine_engine_get_master_stereo_scope(scope.left.data(), scope.right.data(), kScope), 0);
    return scope;
}

class RackLiveSource : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(tessarine_engine_init(), 0) << "the JACK dummy device must be running"; }
    void TearDown() override { tessarine_engine_shutdown(); }

    // Plays a two-second pure side signal (right = -left) through the rack, looping.
    void playSideSignalThroughRack()
    {
        auto buffer = std::make_unique<juce::AudioBuffer<float>>(2, (int) kRate * 2);
        fillSine(*buffer, 0, 440.0, kRate, 0.4f);
        for (int i = 0; i < buffer->getNumSamples(); ++i)
            buffer->setSample(1, i, -buffer->getSample(0, i));
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        auto& engine = gAudioEngine;
        engine.stopPlaybackUnlocked();
        engine.deviceGraph.replacePreviewBuffer(std::move(buffer));
        tessarine::DeviceGraph::NextSource next; // started with the rack below
        next.source = std::make_unique<tessarine::MemoryPlaybackSource>(*engine.deviceGraph.previewBuffer(), true);
        next.rate = kRate;
        tessarine::DeviceGraph::Replaced replaced;
        engine.deviceGraph.handOver(next, replaced);
        const int64_t length = engine.deviceGraph.previewBuffer()->getNumSamples();
        engine.rack.startTimelineLocked(length, true, length, false);
        engine.rack.stage().setEnabled(true);
        engine.deviceGraph.startPlaying();
    }

    int64_t rackPosition()
    {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        const juce::ScopedLock callback(*gAudioEngine.rack.callbackLockLocked());
        return gAudioEngine.rack.stage().getProcessor().getPosition();
    }
};

} // namespace

TEST_F(RackLiveSource, PublishedSettingsReachTheDeviceWhilePlaying)
{
    ASSERT_EQ(tessarine_engine_update_processing_rack(R"({"stereoMono": true})"), 0);
    playSideSignalThroughRack();

    // Folding a pure side signal to mono silences it.
    EXPECT_LT(settleAndRead().peak(), 1e-4f);

    ASSERT_EQ(tessarine_engine_update_processing_rack(R"({"stereoMono": false})"), 0);
    // The audition character source before the rack always soft-clips.
    const float clipped = std::tanh(1.035f * 0.4f) / std::tanh(1.035f);
    const Scope dry = settleAndRead();
    EXPECT_NEAR(dry.peak(), clipped, 0.02f);
    EXPECT_EQ(dry.largestSum(), 0.0f); // every effect off: bit-identical pass-through

    ASSERT_EQ(tessarine_engine_update_processing_rack(R"({"heatEnabled": true, "heatMode": "tube", "heatDrive": 100, "heatMix": 100})"), 0);
    const float expected = std::tanh(std::tanh(6.0f * 0.4f) * 1.04f) / std::tanh(1.04f);
    EXPECT_NEAR(settleAndRead().peak(), expected, 0.03f);

    // Unparsable text keeps the running settings.
    EXPECT_EQ(tessarine_engine_update_processing_rack("{nope"), 2);
    EXPECT_NEAR(settleAndRead().peak(), expected, 0.03f);

    gAudioEngine.rack.stage().setEnabled(false);
    const Scope bypassed = settleAndRead();
    EXPECT_NEAR(bypassed.peak(), clipped, 0.02f);
    EXPECT_EQ(bypassed.largestSum(), 0.0f);
}

TEST_F(RackLiveSource, TimelineFollowsTheDeviceAndMovesUnderItsLock)
{
    ASSERT_EQ(tessarine_engine_update_processing_rack(R"({"heatEnabled": true})"), 0);
    playSideSignalThroughRack();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t first = rackPosition();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const int64_t second = rackPosition();
    EXPECT_GT((second - first + 96000) % 96000, 4800); // about 200 ms of device blocks went by

    // Restarting and moving the timeline while the device pulls blocks.
    for (int i = 0; i < 50; ++i) {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        gAudioEngine.rack.startTimelineLocked(96000, true, 96000, false);
        gAudioEngine.rack.setTimelinePositionLocked(1000 * i);
    }
    {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        gAudioEngine.rack.setTimelinePositionLocked(50000);
    }
    const int64_t moved = rackPosition();
    EXPECT_GE(moved, 50000);
    EXPECT_LT(moved, 50000 + 48000);

    // Stopping playback switches the rack off.
    EXPECT_EQ(tessarine_engine_stop(), 0);
    EXPECT_FALSE(gAudioEngine.rack.stage().isEnabled());
}
