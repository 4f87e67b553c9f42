/*
 * Drives the running engine through its exported calls and watches playback from outside through
 * the telemetry poll. Sine files are cached for an id and started with a pitch and a volume, and
 * the polled position, duration and playing flag must then follow the transport. The device moves
 * the play head at its own pace, so some tests poll for a position up to a deadline. Others reach
 * into the global gAudioEngine for the gain, the play state, the mutex or the device.
 */
#include "support/EngineFixture.h"
#include "support/WavFixtures.h"

#include <chrono>
#include <future>
#include <mutex>
#include <thread>

using namespace tessarine::testing;
using namespace std::chrono_literals;

namespace {

// The -1 defaults are values that no check below expects, so a field the poll left unwritten shows
// up.
struct Telemetry {
    double position = -1, duration = -1;
    int playing = -1;
};

// Expects status 0 on each call, so it serves only while the engine is up; after a shutdown the
// export has to be called directly.
Telemetry telemetry()
{
    Telemetry t;
    EXPECT_EQ(tessarine_engine_get_playback_telemetry(&t.position, &t.duration, &t.playing), 0);
    return t;
}

class Transport : public ReadyEngine {
protected:
    juce::File folder = testFolder();
    int cacheSine(const char* name, double rate, int frames)
    {
        const auto file = writeSine(folder.getChildFile(name), rate, 2, frames, 440);
        return tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8());
    }
};

} // namespace

TEST_F(Transport, ShortSamplePlaysInRealTimeAndStopsByItself)
{
    const int id = cacheSine("half.wav", 48000, 24000); // 0.5 s
    ASSERT_EQ(tessarine_engine_play_cached(id, 0, 100), 0);
    const auto start = std::chrono::steady_clock::now();
    // The device pulls audio at most in real time, and later when the machine
    // is loaded (the dummy server drops cycles a late client misses): wait for
    // the position to move instead of assuming how far it got.
    Telemetry during;
    const auto deadline = start + 5s;
    while ((during = telemetry()).playing == 1 && during.position <= 0.05 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    // Read after the loop's last poll, so the elapsed time can only be longer than at that poll
    // and the upper bound on the position holds.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(during.playing, 1);
    EXPECT_NEAR(during.duration, 0.5, 1e-9);
    EXPECT_GT(during.position, 0.05);
    EXPECT_LT(during.position, elapsed + 0.05) << "never faster than real time (plus one device buffer)";

    Telemetry after;
    while ((after = telemetry()).playing == 1 && std::chrono::steady_clock::now() < deadline + 5s)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(after.playing, 0) << "a non-looping sample ends by itself";
    EXPECT_NEAR(after.position, 0.5, 0.05);
}

TEST_F(Transport, PitchAndVolumeMapping)
{
    const int id = cacheSine("two.wav", 24000, 48000); // 2 s
    // The file lasts 48000 / 24000 = 2 s, and the duration becomes 2 / 2^(pitch / 12): pitch 12
    // gives 1 s. Pitch 30 gives 0.5 s, as 24 would, and -30 gives 8 s, as -24 would, so pitch is
    // clamped at two octaves. Volume is a percentage clamped to 0..100, and NaN ends up at the
    // lower limit of both.
    struct Case { float pitch, volume; double duration; float gain; };
    const Case cases[] = {
        {12, 150, 1.0, 1.0f}, {30, 50, 0.5, 0.5f}, {-30, -5, 8.0, 0.0f}, {0, 20, 2.0, 0.2f}, {NAN, NAN, 8.0, 0.0f},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(tessarine_engine_play_cached(id, c.pitch, c.volume), 0);
        EXPECT_NEAR(telemetry().duration, c.duration, 1e-6) << c.pitch;
        EXPECT_FLOAT_EQ(gAudioEngine.deviceGraph.transportView().getGain(), c.gain) << c.volume;
    }
    EXPECT_EQ(tessarine_engine_play_cached(987654, 0, 100), 2);
    EXPECT_EQ(telemetry().playing, 1) << "a failed start leaves playback running";
}

TEST_F(Transport, StopFadesAndRestoresUnityGainWhilePlayWavKeepsTheLastGain)
{
    const auto file = writeSine(folder.getChildFile("file.wav"), 48000, 1, 48000, 330);
    const int id = tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8());

    ASSERT_EQ(tessarine_engine_play_cached(id, 0, 20), 0);
    // Replaces the cached sample while it plays: the sample id drops to 0, yet the gain of 0.2 set
    // by volume 20 stays.
    ASSERT_EQ(tessarine_engine_play_wav(file.getFullPathName().toRawUTF8()), 0);
    EXPECT_FLOAT_EQ(gAudioEngine.deviceGraph.transportView().getGain(), 0.2f) << "play_wav does not touch the gain";
    EXPECT_EQ(gAudioEngine.deviceGraph.playingSampleId(), 0);

    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(tessarine_engine_stop(), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - before, 20ms) << "the fade runs while playing";
    EXPECT_FLOAT_EQ(gAudioEngine.deviceGraph.transportView().getGain(), 1.0f);
    const Telemetry idle = telemetry();
    EXPECT_EQ(idle.playing, 0);
    EXPECT_EQ(idle.position, 0);
    EXPECT_EQ(idle.duration, 0);
    EXPECT_EQ(tessarine_engine_stop(), 0) << "stop while idle";
}

TEST_F(Transport, ErrorCodes)
{
    // Zero frames: the file exists, so it gets 5 where a missing one gets 3.
    const auto empty = writeWav(folder.getChildFile("empty.wav"), 48000, 1, 0, [](int, int) { return 0.0f; });
    const int id = cacheSine("keep.wav", 48000, 48000);
    ASSERT_EQ(tessarine_engine_play_cached(id, 0, 100), 0);
    EXPECT_EQ(tessarine_engine_play_wav(nullptr), 1);
    EXPECT_EQ(tessarine_engine_play_wav(folder.getChildFile("none.wav").getFullPathName().toRawUTF8()), 3);
    EXPECT_EQ(tessarine_engine_play_wav(empty.getFullPathName().toRawUTF8()), 5);
    EXPECT_EQ(telemetry().playing, 1);
    EXPECT_EQ(tessarine_engine_get_playback_telemetry(nullptr, nullptr, nullptr), 2);

    tessarine_engine_shutdown();
    double p, d;
    int playing;
    EXPECT_EQ(tessarine_engine_get_playback_telemetry(&p, &d, &playing), 1);
    EXPECT_EQ(tessarine_engine_stop(), 1);
    EXPECT_EQ(tessarine_engine_play_cached(id, 0, 100), 1);
    // This path does not exist either, but 2 and not 3 comes back: the engine state is checked
    // before the file.
    EXPECT_EQ(tessarine_engine_play_wav("/nonexistent.wav"), 2);
}

// Forge steps hold the main mutex for their whole body, seconds on a long
// region; the play head poll answers meanwhile and follows the transport.
TEST_F(Transport, TelemetryAnswersWhileTheMainMutexIsHeld)
{
    const int id = cacheSine("two-seconds.wav", 48000, 96000);
    ASSERT_EQ(tessarine_engine_play_cached(id, 12, 100), 0); // lasts 1 s
    std::unique_lock<std::mutex> step(gAudioEngine.mainMutex);
    std::vector<Telemetry> answers;
    for (int poll = 0; poll < 2; ++poll) {
        auto answer = std::async(std::launch::async, [] { return telemetry(); });
        if (answer.wait_for(30s) != std::future_status::ready) {
            // The future from std::async waits in its destructor, and it is destroyed before the
            // lock, which was declared earlier. Without this unlock, leaving through FAIL would
            // wait for a poll that waits for the mutex.
            step.unlock(); // lets the stuck poll end before the test does
            FAIL() << "the poll waited on the main mutex";
        }
        answers.push_back(answer.get());
        std::this_thread::sleep_for(200ms);
    }
    step.unlock();
    for (const auto& t : answers) {
        EXPECT_EQ(t.playing, 1);
        EXPECT_NEAR(t.duration, 1.0, 1e-6);
    }
    EXPECT_GT(answers[1].position, answers[0].position + 0.1) << "the play head moves on";
}

// A device that stops (unplugged, the server gone) closes and pulls no more
// blocks. A stop then settles at once, and the play head poll no longer
// reports playing (it used to, until the device came back).
TEST_F(Transport, AStopAfterTheDeviceClosedReportsNothingPlaying)
{
    const int id = cacheSine("two-seconds.wav", 48000, 96000);
    ASSERT_EQ(tessarine_engine_play_cached(id, 0, 100), 0);
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (telemetry().position < 0.1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    ASSERT_GE(telemetry().position, 0.1) << "the device never ran";
    // What the JACK client's shutdown callback does.
    gAudioEngine.deviceGraph.currentDevice()->close();
    // Closing the device leaves the transport state alone; the stop below is what changes it.
    EXPECT_EQ(telemetry().playing, 1) << "still playing until stopped";
    EXPECT_EQ(tessarine_engine_stop(), 0);
    EXPECT_EQ(gAudioEngine.deviceGraph.transportView().playState(), tessarine::PlaybackTransport::State::stopped);
    EXPECT_EQ(telemetry().playing, 0);
}
