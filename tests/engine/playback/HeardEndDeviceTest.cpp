// The end of a sound is over when the device has heard it, not when the
// transport has read it: the resampler still holds the last source frames
// (84 of them, 10.5 ms of an 8 kHz file at 48 kHz). An 8 kHz file that ends
// in a loud tone, played on the JACK dummy device.
#include "support/EngineFixture.h"
#include "support/EngineCaptureFixture.h"
#include "support/JackSampleCapture.h"
#include "support/WavFixtures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>
#include <vector>

using namespace tessarine::testing;

namespace {

constexpr double kFileRate = 8000.0;
constexpr double kSilence = 0.5; // seconds before the tone
constexpr double kTone = 0.2;    // seconds of tone that end the file
constexpr float kLevel = 0.5f;
constexpr float kLoud = 0.05f;

// 1 kHz, a whole number of periods: it starts and ends at a zero crossing.
juce::File endToneFile()
{
    const int silent = (int) (kSilence * kFileRate);
    return writeWav(testFolder().getChildFile("ends-in-a-tone-8k.wav"), kFileRate, 2,
                    silent + (int) (kTone * kFileRate), [=](int, int i) {
                        return i < silent ? 0.0f
                                          : kLevel * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0
                                                                      * (i - silent) / kFileRate);
                    });
}

// First and one past the last loud frame (equal when none is).
std::pair<size_t, size_t> loudSpan(const std::vector<float>& x)
{
    const auto loud = [](float v) { return std::abs(v) > kLoud; };
    const auto first = std::find_if(x.begin(), x.end(), loud);
    if (first == x.end())
        return {0, 0};
    const auto last = std::find_if(x.rbegin(), x.rend(), loud);
    return {(size_t) (first - x.begin()), x.size() - (size_t) (last - x.rbegin())};
}

} // namespace

// One play of `file` by the stand-alone player, recorded from when its
// private device appears (well before the tone); empty when its device did
// not open (a loaded server can refuse a client).
JackSampleCapture::Take standAlonePlay(const juce::File& file)
{
    JackSampleCapture capture;
    const jack_nframes_t from = capture.now();
    auto played = std::async(std::launch::async, [&] { return tessarine_play_wav(file.getFullPathName().toRawUTF8()); });
    bool listening = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(listening = capture.listen()) && played.wait_for(std::chrono::milliseconds(2)) != std::future_status::ready
           && std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_EQ(played.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const int code = played.get();
    EXPECT_TRUE(code == 0 || code == 5) << code;
    return listening && code == 0 ? capture.since(from) : JackSampleCapture::Take{};
}

TEST(HeardEnd, TheStandAlonePlayerPlaysTheWholeEndingTone)
{
    setenv("JACK_NO_START_SERVER", "1", 1);
    const auto file = endToneFile();
    // A take in which the server skipped the recording client during the
    // tone says nothing of it: taken again.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const auto take = standAlonePlay(file);
        if (take.left.empty())
            continue;
        const auto span = loudSpan(take.left);
        const auto first = span.first, end = span.second;
        if (first == end || !take.clean(first + 1, end + 1))
            continue;
        ASSERT_LT(first, end) << "no tone heard";
        const double heard = (double) (end - first) / kDeviceRate;
        std::printf("stand-alone player: %.2f ms of the %.0f ms tone heard\n", heard * 1e3, kTone * 1e3);
        EXPECT_GT(first, 0u) << "the tone is heard from its start";
        EXPECT_NEAR(heard, kTone, 0.001) << "the whole tone is heard";
        return;
    }
    FAIL() << "in every take the device did not open or the server skipped the recording during the tone";
}

// Snapshots are taken under the device's callback lock, between two blocks,
// so the flag and the master output are of the same block.
TEST(HeardEnd, ThePlayingFlagDropsOnlyOnceTheEndingToneHasBeenPlayed)
{
    setenv("JACK_NO_START_SERVER", "1", 1);
    ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server of the test run";
    const int id = tessarine_engine_cache_wav(endToneFile().getFullPathName().toRawUTF8());
    ASSERT_GT(id, 0);
    const double deviceRate = gAudioEngine.deviceGraph.currentDevice()->getCurrentSampleRate();
    ASSERT_EQ(tessarine_engine_play_cached(id, 0.0f, 100.0f), 0);

    std::vector<float> left(16384), right(16384);
    int playing = 1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (playing == 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const juce::ScopedLock between(*gAudioEngine.deviceGraph.callbackLock());
        double position = 0, duration = 0;
        ASSERT_EQ(tessarine_engine_get_playback_telemetry(&position, &duration, &playing), 0);
        if (playing == 0)
            tessarine_engine_get_master_stereo_scope(left.data(), right.data(), (int) left.size());
    }
    ASSERT_EQ(playing, 0) << "the playback never ended";
    const auto [first, end] = loudSpan(left);
    ASSERT_LT(first, end) << "the tone was not in the last output";
    // The tone may still sound at the newest frame: what of it is unplayed.
    const double unplayed = kTone - (double) (end - first) / deviceRate;
    std::printf("play_cached: the flag dropped with %.2f ms of the tone unplayed\n", unplayed * 1e3);
    EXPECT_LT(unplayed, 0.001) << "the flag dropped before the end was played";
    tessarine_engine_shutdown();
}

// A quit silences the device at once, even while another call holds the
// engine's main mutex (a render, a build): the next blocks are silence.
TEST(HeardEnd, ASilencedDevicePlaysNothingWhileTheEngineIsHeld)
{
    setenv("JACK_NO_START_SERVER", "1", 1);
    ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server of the test run";
    const juce::File tone = writeWav(testFolder().getChildFile("steady-tone-8k.wav"), kFileRate, 2, (int) (4 * kFileRate),
                                     [](int, int i) {
                                         return kLevel * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0
                                                                          * i / kFileRate);
                                     });
    const int id = tessarine_engine_cache_wav(tone.getFullPathName().toRawUTF8());
    ASSERT_GT(id, 0);
    JackSampleCapture capture;
    ASSERT_TRUE(capture.listen()) << capture.error();
    ASSERT_EQ(tessarine_engine_play_cached(id, 0.0f, 100.0f), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const jack_nframes_t playing = capture.now();
    {
        std::lock_guard<std::mutex> held(gAudioEngine.mainMutex);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto silencedAt = capture.now();
        EXPECT_EQ(tessarine_engine_silence(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto take = capture.since(playing);
        const size_t silenced = (size_t) (silencedAt - playing);
        // A block or two may have been given to the device before the call.
        const size_t settled = silenced + (size_t) (0.1 * capture.rate());
        ASSERT_GT(take.left.size(), settled + 1000);
        const auto [loudFrom, loudTo] = loudSpan({take.left.begin(), take.left.begin() + (long) silenced});
        EXPECT_LT(loudFrom, loudTo) << "the tone plays before the silence";
        const auto [quietFrom, quietTo] = loudSpan({take.left.begin() + (long) settled, take.left.end()});
        EXPECT_EQ(quietFrom, quietTo) << "nothing sounds once the device is silenced";
    }
    tessarine_engine_shutdown();
}

// At rest (two seconds of silence heard) the device's blocks are silence the
// graph does not make; a play after a rest is heard from the first blocks
// after the call, and whole.
TEST(HeardEnd, APlayAfterTheDeviceRestedIsHeardFromItsStartToItsEnd)
{
    setenv("JACK_NO_START_SERVER", "1", 1);
    ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server of the test run";
    const juce::File tone = writeWav(testFolder().getChildFile("tone-from-its-start-48k.wav"), kDeviceRate, 2,
                                     (int) (kTone * kDeviceRate), [](int, int i) {
                                         return kLevel * (float) std::sin(2.0 * juce::MathConstants<double>::pi * 1000.0
                                                                          * (i + 12) / kDeviceRate);
                                     });
    const int id = tessarine_engine_cache_wav(tone.getFullPathName().toRawUTF8());
    ASSERT_GT(id, 0);
    JackSampleCapture capture;
    ASSERT_TRUE(capture.listen()) << capture.error();
    const int period = gAudioEngine.deviceGraph.currentDevice()->getCurrentBufferSizeSamples();
    // A take the server skipped or tore around the tone says nothing of it: taken again after another rest.
    for (int attempt = 0; attempt < 6; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2600));
        const jack_nframes_t called = capture.now();
        ASSERT_EQ(tessarine_engine_play_cached(id, 0.0f, 100.0f), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto take = capture.since(called);
        const auto [first, end] = loudSpan(take.left);
        if (first == end || !take.clean(0, end + 1))
            continue;
        std::printf("after a rest: the tone heard %zu frames after the call, %.2f ms of it\n", first,
                    (double) (end - first) / kDeviceRate * 1e3);
        // The block being made at the call, the next, the resampler's delay
        // and a late cycle or two: far less than the 16 blocks of a rest.
        EXPECT_LE(first, (size_t) (6 * period)) << "the tone starts with the blocks after the call";
        EXPECT_NEAR((double) (end - first) / kDeviceRate, kTone, 0.001) << "the whole tone is heard";
        tessarine_engine_shutdown();
        return;
    }
    tessarine_engine_shutdown();
    FAIL() << "in every take the server skipped the recording during the tone";
}
