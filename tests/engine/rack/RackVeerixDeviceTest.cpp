// Veerix as the producer hears it: non-looping rack previews of a tone on the
// JACK dummy device, recorded by a second JACK client of this process.
#include "RackDeviceTestSupport.h"
#include "support/SanitizedBuild.h"

#include <chrono>
#include <thread>

using namespace racktest;

namespace {

constexpr double kRate = kDeviceRate;
constexpr double kTone = 220.0;
constexpr float kLevel = 0.4f;
constexpr int kWindow = 480; // 10 ms

int cacheTone(int frames) { return cacheStereoTone(frames, kTone, kLevel); }

// At the top level, or as the page sends them (`page`: the rack's module form).
std::string veerixSettings(const char* mode, double semitones, const std::string& automation = "{}", bool page = false)
{
    const std::string fields = std::string(R"("freqShiftEnabled": true, "freqShiftMix": 9, "freqShiftMode": ")") + mode
                               + R"(", "freqShift": )" + std::to_string(semitones);
    if (page)
        return pageRackJson(fields, automation);
    return "{" + fields + R"(, "automation": )" + automation + "}";
}

const char* formName(bool page) { return page ? "page modules " : "top level "; }

double windowRms(const std::vector<float>& x, int start, int count)
{
    double sum = 0.0;
    for (int i = start; i < start + count; ++i)
        sum += (double) x[(size_t) i] * x[(size_t) i];
    return std::sqrt(sum / count);
}

// What one preview sounded like, from the first audible sample on.
struct Heard {
    juce::AudioBuffer<float> sound;
    std::string why;      // empty when heard
    bool overran = false; // a client of the server was late meanwhile
};

class VeerixAtTheDevice : public RackAtTheDevice {
protected:
    // Plays the sample once (no loop) and records it.
    Heard play(int id, int frames, const std::string& json)
    {
        Heard heard;
        const int64_t overrunsBefore = capture.settledOverruns();
        const jack_nframes_t from = capture.now();
        if (tessarine_engine_play_cached_with_processing(id, json.c_str(), 100.0f, 0) != 0) {
            heard.why = "the preview did not start";
            return heard;
        }
        // The command's own time, the sound, its delay and some silence after it.
        const auto commandFrames = (size_t) (int32_t) (capture.now() - from);
        const size_t wanted = commandFrames + (size_t) frames + (size_t) (0.5 * kRate);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        JackSampleCapture::Take take;
        while ((take = capture.since(from)).left.size() < wanted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tessarine_engine_stop();
        heard.overran = capture.settledOverruns() != overrunsBefore;
        if (take.left.size() < wanted) {
            heard.why = "the device stopped running";
            return heard;
        }
        size_t head = 0;
        while (head < take.left.size() && std::abs(take.left[head]) < 0.02f)
            ++head;
        if (head + (size_t) frames + kWindow > take.left.size()) {
            heard.why = "nothing audible came out in time";
            return heard;
        }
        heard.sound.setSize(2, (int) (take.left.size() - head));
        heard.sound.copyFrom(0, 0, take.left.data() + head, heard.sound.getNumSamples());
        heard.sound.copyFrom(1, 0, take.right.data() + head, heard.sound.getNumSamples());
        return heard;
    }

    // A take that fails the check while a client of the shared server was
    // late (another process's, often, on a busy machine) is taken again:
    // such a take may have missed cycles of the engine's output.
    template <typename Check>
    void hear(int id, int frames, const std::string& json, Check&& check)
    {
        for (int take = 1;; ++take) {
            const Heard heard = play(id, frames, json);
            const bool last = !heard.overran || take == 5;
            std::string failure = heard.why;
            if (failure.empty())
                check(heard.sound, failure);
            if (failure.empty() || last) {
                EXPECT_TRUE(failure.empty()) << failure << (heard.overran ? " (the server over-ran)" : "");
                return;
            }
        }
    }
};

// Every 10 ms window of the first `frames` heard samples holds at least a
// third of the steady level. Answers where it first does not (-1: it does).
int firstQuietWindow(const juce::AudioBuffer<float>& sound, int frames, double steady)
{
    const std::vector<float> left(sound.getReadPointer(0), sound.getReadPointer(0) + sound.getNumSamples());
    for (int at = 0; at + kWindow <= frames; at += kWindow / 4)
        if (windowRms(left, at, kWindow) < steady / 3.0)
            return at;
    return -1;
}

} // namespace

// From the dry head to the sample's end the sound never drops out (no
// silence after the head, no second attack, no end cut off), and it settles
// at the asked pitch. The transport fades the input's last block and the
// stretcher smears the end over a few milliseconds: the last 30 ms may fall.
TEST_F(VeerixAtTheDevice, EveryPitchAndModeIsContinuousToTheEndAtItsPitch)
{
    // Sanitized DSP cannot keep up with the device for 21 takes in a row; the
    // same table runs through the processor (RackVeerix) in that build.
    if (tessarine::testing::kSanitizedBuild)
        GTEST_SKIP() << "a sanitized build does not keep real time";
    constexpr int kFrames = 24000;
    const int id = cacheTone(kFrames);
    for (const bool page : {false, true}) {
        for (const char* mode : {"beat", "synth", "ambi"}) {
            for (const double semitones : {-12.0, -7.0, -3.0, 0.0, 3.0, 7.0, 12.0}) {
                SCOPED_TRACE(formName(page) + std::string(mode) + " " + std::to_string(semitones));
                hear(id, kFrames, veerixSettings(mode, semitones, "{}", page), [&](const juce::AudioBuffer<float>& sound, std::string& failure) {
                    const int settled = 7200; // from 150 ms on
                    const double steady = rms(sound, 0, settled, 9600);
                    const int quiet = firstQuietWindow(sound, kFrames - 1440, steady);
                    const double wanted = kTone * std::exp2(semitones / 12.0);
                    const double left = toneFrequency(sound, 0, settled, 9600, kRate);
                    const double right = toneFrequency(sound, 1, settled, 9600, kRate);
                    if (steady < 0.1 || quiet >= 0 || std::abs(left - wanted) > 0.01 * wanted
                        || std::abs(right - wanted) > 0.01 * wanted)
                        failure = "steady RMS " + std::to_string(steady) + ", first quiet window at "
                                  + std::to_string(quiet) + ", " + std::to_string(left) + " and " + std::to_string(right)
                                  + " Hz for " + std::to_string(wanted);
                });
            }
        }
    }
}

// A sweep moves the stretcher's own delay as it goes (the sound comes out up
// to about 100 ms sooner after a sweep up), so only the sweep itself is checked.
TEST_F(VeerixAtTheDevice, AnAutomatedSweepAcrossUnityIsContinuous)
{
    // As the table above; the shifter's own sweep runs through the processor
    // (VeerixBlockShifter) in that build.
    if (tessarine::testing::kSanitizedBuild)
        GTEST_SKIP() << "a sanitized build does not keep real time";
    constexpr int kFrames = 48000;
    const int id = cacheTone(kFrames);
    const std::string up = R"({"freqShift": [{"x": 0, "y": 0}, {"x": 1, "y": 1}]})";
    const std::string down = R"({"freqShift": [{"x": 0, "y": 0.9}, {"x": 1, "y": 0.1}]})";
    for (const bool page : {false, true}) {
        for (const char* mode : {"beat", "synth", "ambi"}) {
            for (const auto& sweep : {up, down}) {
                SCOPED_TRACE(formName(page) + std::string(mode) + " " + sweep);
                hear(id, kFrames, veerixSettings(mode, 0.0, sweep, page), [&](const juce::AudioBuffer<float>& sound, std::string& failure) {
                    const double steady = rms(sound, 0, 9600, 28800);
                    const int quiet = firstQuietWindow(sound, kFrames - 7200, steady);
                    if (steady < 0.1 || quiet >= 0)
                        failure = "steady RMS " + std::to_string(steady) + ", first quiet window at " + std::to_string(quiet);
                });
            }
        }
    }
}

// The shifter is built before the preview takes the engine's lock (a start
// never waits tens of milliseconds on it), and a start with the same mode
// and rate picks up the one the start before it replaced.
TEST_F(VeerixAtTheDevice, ThePreviewBuildsItsShifterBeforeTheEngineLockAndReusesIt)
{
    const int id = cacheTone(4800);
    const std::string json = veerixSettings("synth", -5.0);
    const int64_t before = VeerixBlockShifter::constructionsForTesting();
    std::thread press;
    {
        std::unique_lock<std::mutex> held(gAudioEngine.mainMutex);
        press = std::thread([&] { tessarine_engine_play_cached_with_processing(id, json.c_str(), 100.0f, 1); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (VeerixBlockShifter::constructionsForTesting() == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GT(VeerixBlockShifter::constructionsForTesting(), before) << "nothing was built while the lock was held";
    }
    press.join();
    // Two shifters take turns from the second press on.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, json.c_str(), 100.0f, 1), 0);
    EXPECT_LE(VeerixBlockShifter::constructionsForTesting(), before + 2);
    // Another pitch primes the same ones again; another window builds anew.
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, veerixSettings("synth", 7.0).c_str(), 100.0f, 1), 0);
    EXPECT_LE(VeerixBlockShifter::constructionsForTesting(), before + 2);
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, veerixSettings("beat", 7.0).c_str(), 100.0f, 1), 0);
    EXPECT_EQ(VeerixBlockShifter::constructionsForTesting(), before + 3);
    EXPECT_EQ(tessarine_engine_stop(), 0);
}

// The page's module form, pressed again and again, each time at a pitch
// neither shifter has started at: the spare that a press picks up is primed
// (a measurement and a restart) before the engine's lock, and nothing is
// primed after it. The shifter the press replaces is not restarted, which
// the device callback lock would otherwise hold through a stretcher reset,
// its rings and its start pad.
TEST_F(VeerixAtTheDevice, AModulePreviewPrimesNothingUnderTheEngineOrCallbackLock)
{
    const int id = cacheTone(48000);
    const auto json = [](double semitones) { return veerixSettings("synth", semitones, "{}", true); };
    // Until the running shifter has shifted (it is then no longer fresh):
    // 100 ms of the sample are many of its blocks.
    const auto playOn = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            double position = 0.0, duration = 0.0;
            int playing = 0;
            tessarine_engine_get_playback_telemetry(&position, &duration, &playing);
            if (playing != 0 && position > 0.1)
                return;
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the preview did not play on";
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    for (const double semitones : {-6.0, -5.0}) { // builds both shifters; the first becomes the spare
        ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, json(semitones).c_str(), 100.0f, 1), 0);
        playOn();
    }
    for (const double semitones : {-4.0, -3.0, -2.0}) {
        SCOPED_TRACE(semitones);
        const int64_t restarts = VeerixBlockShifter::restartsForTesting();
        const int64_t constructions = VeerixBlockShifter::constructionsForTesting();
        std::thread press;
        {
            std::unique_lock<std::mutex> held(gAudioEngine.mainMutex);
            const std::string settings = json(semitones);
            press = std::thread([&id, settings] {
                EXPECT_EQ(tessarine_engine_play_cached_with_processing(id, settings.c_str(), 100.0f, 1), 0);
            });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (VeerixBlockShifter::restartsForTesting() < restarts + 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            EXPECT_EQ(VeerixBlockShifter::restartsForTesting(), restarts + 2) << "the spare was not primed before the lock";
        }
        press.join();
        EXPECT_EQ(VeerixBlockShifter::restartsForTesting(), restarts + 2) << "primed under the engine's locks";
        EXPECT_EQ(VeerixBlockShifter::constructionsForTesting(), constructions);
        playOn();
    }
    EXPECT_EQ(tessarine_engine_stop(), 0);
}
