// The spectral preview refresh on a running rack preview, through the rack
// preview entry of the real engine on the JACK dummy device.
#include "playback/MemoryPlaybackSource.h"
#include "engine/rack/RackTestSupport.h"
#include "SpectralTestSupport.h"
#include "rack/RackProcessor.h"
#include "spectral/SpectralPlaybackPause.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>

using namespace spectraltest;

namespace {

// A rack preview through the real entry, moved to a position with its rack
// timeline, as if it had played there.
void startRackPreview(int sampleId, bool loop, double positionSeconds, const char* settings = "{}")
{
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(sampleId, settings, 100.0f, loop ? 1 : 0), 0);
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    gAudioEngine.deviceGraph.moveBetweenBlocks(positionSeconds, [&] {
        gAudioEngine.rack.stage().getProcessor().setTimelinePosition(std::llround(positionSeconds * 48000));
    });
}

std::string settingsFor(const std::string& idJson) { return "{\"spectroPreviewRefreshCacheId\":" + idJson + "}"; }

// Through the rack preview entry, which hands keyed settings to the refresh.
int refresh(int sampleId, const std::string& settings, float volume, bool loop)
{
    return tessarine_engine_play_cached_with_processing(sampleId, settings.c_str(), volume, loop ? 1 : 0);
}

struct Playing {
    int id;
    double position;
    float gain;
    int64_t timelineLength;
    int64_t timelinePosition;
};

Playing playing()
{
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    auto& p = gAudioEngine.rack.stage().getProcessor();
    const auto& transport = gAudioEngine.deviceGraph.transportView();
    return {gAudioEngine.deviceGraph.playingSampleId(), transport.getCurrentPosition(), transport.getGain(),
            p.getLength(), p.getPosition()};
}

constexpr const char* kSpace = R"({"spaceEnabled": true})";
// Space rings out for 10 s after a preview that does not loop.
constexpr int64_t kTail = 10 * 48000;

// The frames of silence the playing source plays after its sample.
int64_t playingTail()
{
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    const auto* memory = dynamic_cast<const tessarine::MemoryPlaybackSource*>(gAudioEngine.deviceGraph.memorySource());
    return memory != nullptr ? memory->tailFrames() : -1;
}

// Without loop the rack timeline stays at the sample's last frame through the tail.
double timelineAt(double seconds, int64_t length) { return std::min(seconds * 48000, (double) length - 1); }

} // namespace

class SpectralRefresh : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server"; }
    static void TearDownTestSuite() { tessarine_engine_shutdown(); }
    void SetUp() override
    {
        longId = cacheChannels({sine(6 * 48000, 220, 0.2f), sine(6 * 48000, 220, 0.2f)});
        shortId = cacheChannels({sine(2 * 48000, 330, 0.2f), sine(2 * 48000, 330, 0.2f)});
        sameId = cacheChannels({sine(6 * 48000, 440, 0.2f), sine(6 * 48000, 440, 0.2f)});
    }
    void TearDown() override { tessarine_engine_stop(); }
    int longId = 0, shortId = 0, sameId = 0;
};

TEST_F(SpectralRefresh, RefusesBadKeysAndPreviewsThatAreNotRunningAsExpected)
{
    startRackPreview(longId, true, 0.5);
    for (const char* bad : {"0", "-1", "2147483648", "\"5\"", "2.5", "null"})
        EXPECT_EQ(refresh(shortId, settingsFor(bad), 100, true), 4) << bad;
    EXPECT_EQ(refresh(shortId, "not json \"spectroPreviewRefreshCacheId\"", 100, true), 4);
    const std::string old = settingsFor(std::to_string(longId));
    EXPECT_EQ(refresh(shortId, settingsFor(std::to_string(shortId)), 100, true), 6) << "another sample plays";
    EXPECT_EQ(refresh(shortId, old, 100, false), 6) << "the loop mode differs";
    EXPECT_EQ(refresh(999999, old, 100, true), 2);
    const int empty = [] {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        return gAudioEngine.insertCachedSampleLocked(std::make_unique<juce::AudioBuffer<float>>(2, 0), kRate, "empty");
    }();
    EXPECT_EQ(refresh(empty, old, 100, true), 3);
    EXPECT_EQ(playing().id, longId) << "refusals change nothing";

    // Without the rack, or once stopped: 6 before the new id is looked at.
    ASSERT_EQ(tessarine_engine_play_cached(longId, 0, 100), 0);
    EXPECT_EQ(refresh(shortId, old, 100, false), 6);
    tessarine_engine_stop();
    EXPECT_EQ(refresh(999999, old, 100, false), 6);
}

TEST_F(SpectralRefresh, KeepsThePlayheadAndTheRackTimelineInStep)
{
    // Without looping a position past the new end is refused.
    startRackPreview(longId, false, 5.0);
    EXPECT_EQ(refresh(shortId, settingsFor(std::to_string(longId)), 100, false), 6);
    EXPECT_EQ(playing().id, longId);

    // Looping: 5.0 s onto a 2.0 s sample continues at 1.0 s, with the timeline restarted to its length.
    startRackPreview(longId, true, 5.0);
    ASSERT_EQ(refresh(shortId, settingsFor(std::to_string(longId)), 150, true), 0);
    const Playing now = playing();
    EXPECT_EQ(now.id, shortId);
    EXPECT_NEAR(now.position, 1.0, 0.05);
    EXPECT_FLOAT_EQ(now.gain, 1.0f) << "volume 150 plays at full gain";
    EXPECT_EQ(now.timelineLength, 2 * 48000);
    EXPECT_NEAR((double) now.timelinePosition, 48000.0, 0.05 * 48000);
    EXPECT_TRUE(gAudioEngine.deviceGraph.transportView().isPlaying());

    // The same length keeps the timeline and only moves its position.
    startRackPreview(longId, true, 3.0);
    ASSERT_EQ(refresh(sameId, settingsFor(std::to_string(longId)), -3, true), 0);
    const Playing same = playing();
    EXPECT_EQ(same.id, sameId);
    EXPECT_EQ(same.timelineLength, 6 * 48000);
    EXPECT_NEAR((double) same.timelinePosition, 3.0 * 48000, 0.05 * 48000);
    EXPECT_FLOAT_EQ(same.gain, 0.0f) << "volume -3 plays at gain 0";
}

// A block plays the old sample with the old settings or the new sample with
// the new ones, never the one with the other. With the device held still the
// refresh hands over on its own thread; from the moment its settings are out,
// the transport holds the new sample.
TEST_F(SpectralRefresh, HandsItsSettingsOverWithItsSample)
{
    startRackPreview(longId, true, 1.0);
    const auto before = gAudioEngine.rack.stage().currentSettings();
    std::atomic<bool> held{false};
    double lengthWithTheNewSettings = -1.0;
    std::thread stalledDevice([&] {
        const juce::ScopedLock device(*gAudioEngine.deviceGraph.callbackLock());
        held = true;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < until) {
            if (gAudioEngine.rack.stage().currentSettings() != before) {
                lengthWithTheNewSettings = gAudioEngine.deviceGraph.transportView().getLengthInSeconds();
                return;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    while (!held)
        std::this_thread::yield();
    const int result = refresh(shortId, settingsFor(std::to_string(longId)), 100, true);
    stalledDevice.join();
    ASSERT_EQ(result, 0);
    EXPECT_DOUBLE_EQ(lengthWithTheNewSettings, 2.0) << "6 s: the old sample under the new settings; -1: never seen";
}

// A refresh keeps the timeline, so the Space response its settings pick is
// read by the rack preview entry after the engine's lock, as a rack update
// reads it, and handed to the device, which loads it at its next block.
TEST_F(SpectralRefresh, LoadsTheSpaceResponseItsSettingsPick)
{
    racktest::ImpulseResponseFolder irs;
    irs.addEcho("a.wav", 1000);
    irs.addEcho("b.wav", 5000);
    startRackPreview(longId, true, 0.5, R"({"spaceEnabled": true, "spaceIrIndex": 0})");
    const std::string second =
        R"({"spaceEnabled": true, "spaceIrIndex": 1, "spectroPreviewRefreshCacheId": )" + std::to_string(longId) + "}";
    ASSERT_EQ(refresh(sameId, second, 100, true), 0);
    // A hang guard only: the device's next block takes it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (gAudioEngine.rack.stage().getProcessor().getLoadedSpaceIndex() != 1
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(gAudioEngine.rack.stage().getProcessor().getLoadedSpaceIndex(), 1);
}

// The audio thread of a busy machine may stall inside a block for a second: a
// stroke then waits for that block before it writes, and the changed copy
// goes on from where the preview was, with the rack timeline beside it.
TEST_F(SpectralRefresh, AStrokeWhileTheAudioThreadStallsGoesOnInPlace)
{
    const Session s = open(longId);
    ASSERT_GT(s.id, 0);
    startRackPreview(s.working, true, 2.5);
    std::atomic<bool> stalled{false};
    std::thread audioStall([&] {
        const juce::ScopedLock device(*gAudioEngine.deviceGraph.callbackLock());
        stalled = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    });
    while (!stalled)
        std::this_thread::yield();
    const double before = playing().position;
    const auto strokeStart = std::chrono::steady_clock::now();
    ASSERT_EQ(strokeOne(s.id, 0.5f, 0.5f, 0.1f, 0.1f, 1.0f, 2), s.working);
    audioStall.join();
    const Playing now = playing();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - strokeStart).count();
    EXPECT_EQ(now.id, s.working);
    EXPECT_TRUE(gAudioEngine.deviceGraph.transportView().isPlaying());
    // Where it was: since then the loop moved on by no more than the time
    // that passed; a restart from the start would have moved it by most of a loop.
    const double loopSeconds = 6.0;
    const double moved = std::fmod(now.position - before + loopSeconds, loopSeconds);
    EXPECT_LE(moved, elapsed + 0.05) << "from " << before << " to " << now.position << " in " << elapsed << " s";
    EXPECT_EQ(now.timelineLength, 6 * 48000);
    // The rack timeline follows the sound (read a block or two apart).
    const double apart = std::fmod(std::abs((double) now.timelinePosition - now.position * 48000), 6.0 * 48000);
    EXPECT_LT(std::min(apart, 6.0 * 48000 - apart), 0.1 * 48000) << now.timelinePosition << " against " << now.position;
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(s.id), 0);
}

// A refresh of a preview without loop keeps its Space tail: the new sample is
// followed by the same silence, and a playhead inside the tail goes on there.
TEST_F(SpectralRefresh, KeepsTheSpaceTailOfAPreviewWithoutLoop)
{
    struct Case {
        const char* name;
        double position;
        int* fresh;
        int64_t freshFrames;
    };
    const Case cases[] = {
        {"the same length, inside the sample", 5.0, &sameId, 6 * 48000},
        {"a shorter sample, inside the old tail", 8.0, &shortId, 2 * 48000},
    };
    for (const Case& test : cases) {
        startRackPreview(longId, false, test.position, kSpace);
        ASSERT_EQ(playingTail(), kTail) << test.name;
        const std::string settings =
            R"({"spaceEnabled": true, "spectroPreviewRefreshCacheId": )" + std::to_string(longId) + "}";
        ASSERT_EQ(refresh(*test.fresh, settings, 100, false), 0) << test.name;
        const Playing now = playing();
        EXPECT_EQ(now.id, *test.fresh) << test.name;
        EXPECT_NEAR(now.position, test.position, 0.05) << test.name;
        EXPECT_TRUE(gAudioEngine.deviceGraph.transportView().isPlaying()) << test.name;
        EXPECT_EQ(playingTail(), kTail) << test.name;
        EXPECT_EQ(now.timelineLength, test.freshFrames) << test.name;
        EXPECT_NEAR((double) now.timelinePosition, timelineAt(test.position, test.freshFrames), 0.05 * 48000) << test.name;
    }
    // Past the end of the new sample's tail it is refused, as past the end of a sample without one.
    startRackPreview(longId, false, 14.0, kSpace);
    EXPECT_EQ(refresh(shortId, settingsFor(std::to_string(longId)), 100, false), 6);
    EXPECT_EQ(playing().id, longId);
}

// A change that cannot hold its region stops the preview and starts it again
// where it was: a preview without loop keeps its Space tail and its place in it.
TEST_F(SpectralRefresh, AStoppedAndResumedPreviewKeepsItsSpaceTail)
{
    const Session s = open(longId);
    ASSERT_GT(s.id, 0);
    startRackPreview(s.working, false, 8.0, kSpace);
    ASSERT_EQ(playingTail(), kTail);
    {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        auto& session = sessionRecordLocked(s.id);
        // One source holds one region: a second one outside the first stops the preview.
        const SpectralPlaybackPause outer(gAudioEngine.spectralSessions, session, 0, 1000);
        const SpectralPlaybackPause inner(gAudioEngine.spectralSessions, session, 2000, 3000);
        EXPECT_FALSE(gAudioEngine.deviceGraph.transportView().isPlaying());
    }
    const Playing now = playing();
    EXPECT_EQ(now.id, s.working);
    EXPECT_TRUE(gAudioEngine.deviceGraph.transportView().isPlaying());
    EXPECT_NEAR(now.position, 8.0, 0.05);
    EXPECT_EQ(playingTail(), kTail);
    EXPECT_EQ(now.timelineLength, 6 * 48000);
    EXPECT_NEAR((double) now.timelinePosition, timelineAt(8.0, 6 * 48000), 0.05 * 48000);
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(s.id), 0);
}
