// Space responses picked while a rack preview plays on the JACK dummy device,
// recorded by a second JACK client of this process.
#include "RackDeviceTestSupport.h"
#include "support/BuildPaths.h"
#include "support/SanitizedBuild.h"

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <vector>

using namespace racktest;
using tessarine::testing::kSanitizedBuild;

namespace {

constexpr double kRate = kDeviceRate;
constexpr double kTone = 220.0;
constexpr float kLevel = 0.4f;

// Wet 0: the device hears the dry tone whichever response is loaded.
std::string spaceSettings(int index)
{
    return R"({"spaceEnabled": true, "spaceWet": 0, "spaceIrIndex": )" + std::to_string(index) + "}";
}

// A hang guard: a call that does not answer holds the engine's mutex for
// good, so after failing the process ends rather than wait on it at teardown.
int answerWithin(const std::string& what, std::function<int()> call)
{
    auto promise = std::make_shared<std::promise<int>>();
    auto answer = promise->get_future();
    std::thread([promise, call = std::move(call)] { promise->set_value(call()); }).detach();
    if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not answer within 30 s";
        std::fflush(stdout);
        std::_Exit(1);
    }
    return answer.get();
}

class SpaceAtTheDevice : public RackAtTheDevice {
protected:
    // The tone's amplitude over 200 ms, once 300 ms have sounded from now on
    // (0 when nothing sounds within the hang guard).
    double heardLevel()
    {
        const jack_nframes_t from = capture.now();
        const size_t settle = (size_t) (0.3 * kRate);
        const size_t window = (size_t) (0.2 * kRate);
        const size_t step = (size_t) (0.1 * kRate);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto take = capture.since(from);
            const auto sounding = std::find_if(take.left.begin(), take.left.end(), [](float x) { return x != 0.0f; });
            // The convolution's own loader thread brings a response in when the
            // scheduler lets it, then crossfades: the level is read once two
            // windows a step apart agree, however long a busy machine delays it.
            if (sounding != take.left.end()) {
                double previous = -1.0;
                for (size_t start = (size_t) (sounding - take.left.begin()) + settle;
                     take.left.size() >= start + window; start += step) {
                    const double level = toneAmplitude(take.left, start, window, kTone, kRate);
                    if (previous >= 0.0 && std::abs(level - previous) <= 0.01 * previous)
                        return level;
                    previous = level;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return 0.0;
    }

    ImpulseResponseFolder irs;
};

} // namespace

// JUCE's own AIFF reader never gets past the first frame of the corpus's
// 203-byte AIFF of 64527-bit samples.
TEST_F(SpaceAtTheDevice, UnreadableResponsePickedWhilePlayingHoldsNothingAndTheEngineStillPlays)
{
    irs.addEcho("a-room.wav", 2400);
    irs.addCopy("b-crafted.aiff", juce::File(testpaths::decodingCorpus()).getChildFile("aiff-64527-bit-samples"));
    const int id = cacheStereoTone((int) kRate * 4, kTone, kLevel);
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, spaceSettings(0).c_str(), 100.0f, 1), 0);
    const double playing = heardLevel(); // what the device hears with the room loaded
    ASSERT_GT(playing, kLevel / 2);

    EXPECT_EQ(answerWithin("switching to the crafted response while playing",
                           [] { return tessarine_engine_update_processing_rack(spaceSettings(1).c_str()); }),
              0);
    // Sanitized DSP brings the room in later than the release build: there the
    // levels are compared, here only that every answer comes and sound goes on.
    const double switched = heardLevel();
    if (kSanitizedBuild)
        EXPECT_GT(switched, kLevel / 2) << "the tone plays on";
    else
        EXPECT_NEAR(switched, playing, 0.15 * playing) << "the room stays loaded and the tone plays on";

    // New previews: the room needs no new convolution, the crafted file is
    // refused by the configuration's own read; both play.
    for (const int index : {0, 1}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(answerWithin("a new preview", [&] {
                      return tessarine_engine_play_cached_with_processing(id, spaceSettings(index).c_str(), 100.0f, 1);
                  }),
                  0);
        const double heard = heardLevel();
        if (kSanitizedBuild)
            EXPECT_GT(heard, kLevel / 2);
        else
            EXPECT_NEAR(heard, playing, 0.15 * playing);
    }
}

namespace {

// Wet 100: the device hears the room, or the dry tone untouched while no response is loaded.
std::string wetSpaceSettings(int index)
{
    return R"({"spaceEnabled": true, "spaceWet": 100, "spaceIrIndex": )" + std::to_string(index) + "}";
}

} // namespace

// A timeline start on a response that cannot be read keeps an empty
// convolution, which the response picked next while playing fills.
TEST_F(SpaceAtTheDevice, AResponsePickedWhilePlayingAfterAnUnreadableStartIsHeard)
{
    irs.addCopy("a-crafted.aiff", juce::File(testpaths::decodingCorpus()).getChildFile("aiff-64527-bit-samples"));
    irs.addEcho("b-room.wav", 2400);
    const int id = cacheStereoTone((int) kRate * 4, kTone, kLevel);
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, wetSpaceSettings(1).c_str(), 100.0f, 1), 0);
    const double room = heardLevel();
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, wetSpaceSettings(0).c_str(), 100.0f, 1), 0);
    const double untouched = heardLevel();
    ASSERT_GT(std::abs(room - untouched), 0.2 * untouched) << "the room must sound unlike the dry tone";

    EXPECT_EQ(tessarine_engine_update_processing_rack(wetSpaceSettings(1).c_str()), 0);
    const double switched = heardLevel();
    std::printf("tone level: room %.4f, no response %.4f, room picked while playing %.4f\n", room, untouched, switched);
    if (kSanitizedBuild)
        EXPECT_GT(std::abs(switched - untouched), 0.1 * untouched) << "the room is heard";
    else
        EXPECT_NEAR(switched, room, 0.15 * room) << "the room is heard";
}

namespace {

// Every thread of this process (the engine's device thread, the capture's,
// this one) on one CPU while alive; threads started meanwhile inherit it.
// The old affinity comes back at the end.
class OneCpu {
public:
    OneCpu()
    {
        if (sched_getaffinity(0, sizeof original, &original) != 0)
            return;
        int cpu = -1;
        for (int i = 0; i < CPU_SETSIZE; ++i)
            if (CPU_ISSET(i, &original))
                cpu = i;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        pinned = cpu >= 0 && applyToEveryThread(one);
    }
    ~OneCpu() { applyToEveryThread(original); }
    bool ok() const { return pinned; }

private:
    static bool applyToEveryThread(const cpu_set_t& set)
    {
        bool all = true;
        for (const auto& task : juce::File("/proc/self/task").findChildFiles(juce::File::findDirectories, false))
            all = sched_setaffinity((pid_t) task.getFileName().getIntValue(), sizeof set, &set) == 0 && all;
        return all;
    }

    cpu_set_t original{};
    bool pinned = false;
};

struct Lateness {
    size_t events = 0;  // missed cycles and late runs
    int64_t frames = 0; // frames missed
    int commands = 0;
};

constexpr int kSlices = 10; // of each phase, taken in turn
constexpr auto kSlice = std::chrono::seconds(2);

} // namespace

// The rack plays through Space while the settings arrive as fast as a
// control thread can send them, in turns of the response unchanged and
// switching between two; the engine's device thread, the capture and the
// control thread share one CPU. Switching makes no cycle late beyond what
// the unchanged settings do in the same run: the device thread never waits
// for the control thread, which it preempts. Taken in turns, a burst of load
// from a neighbour falls on both phases alike.
TEST_F(SpaceAtTheDevice, ResponsesSwitchedWhilePlayingOnOneCpuMakeNoCycleLate)
{
    if (kSanitizedBuild)
        GTEST_SKIP() << "a sanitized build does not keep real time";
    irs.addEcho("a-room.wav", 2400, 6000);
    irs.addEcho("b-hall.wav", 4800, 6000);
    const int id = cacheStereoTone((int) kRate * 4, kTone, kLevel);
    const OneCpu pin;
    ASSERT_TRUE(pin.ok());
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(id, wetSpaceSettings(0).c_str(), 100.0f, 1), 0);
    ASSERT_GT(heardLevel(), 0.0);

    Lateness unchanged;
    Lateness switched;
    const auto slice = [&](bool switching) {
        Lateness& late = switching ? switched : unchanged;
        const jack_nframes_t from = capture.now();
        const auto until = std::chrono::steady_clock::now() + kSlice;
        while (std::chrono::steady_clock::now() < until) {
            const int index = switching ? late.commands % 2 : 0;
            EXPECT_EQ(tessarine_engine_update_processing_rack(wetSpaceSettings(index).c_str()), 0);
            ++late.commands;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the last cycles reach the capture
        const auto take = capture.since(from);
        late.events += take.missed.size() + take.torn.size();
        for (const auto& [at, frames] : take.missed)
            late.frames += frames;
    };
    for (int i = 0; i < kSlices; ++i) {
        slice(false);
        slice(true);
    }
    std::printf("one CPU, 20 s each: unchanged %d commands, %zu late events, %lld frames missed; "
                "switching %d commands, %zu late events, %lld frames missed\n",
                unchanged.commands, unchanged.events, (long long) unchanged.frames, switched.commands, switched.events,
                (long long) switched.frames);
    // A device thread that waits on the control thread here waits until the
    // kernel's real-time throttling lets that thread run: about 950 ms of
    // frames missed at a time. Other real-time work on the machine makes a
    // few cycles late in both phases alike.
    EXPECT_GT(switched.commands, 100);
    EXPECT_LE(switched.frames, unchanged.frames + (int64_t) (0.1 * kRate));
    EXPECT_LE(switched.events, 2 * unchanged.events + 2);
}
