// The play head poll through the command registry and its task pool while a
// forge step holds the engine's main mutex. This binary links the engine's
// archive itself, so the registry's calls reach an engine whose mutex the
// test can hold as a step does.
#include "CommandHarness.h"
#include "TessarineAudioEngine.h"
#include "shell/EngineCommands.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>

using namespace tessarine;
using namespace std::chrono_literals;
using testing_support::call;
using testing_support::harnessPools;
using testing_support::send;

TEST(TelemetryThroughTheRegistry, PollsAnswerWhileAForgeStepHoldsTheEngine) {
    setenv("JACK_NO_START_SERVER", "1", 1);
    shell::CommandRegistry registry;
    shell::registerEngineCommands(registry);
    ASSERT_TRUE(call(registry, "init_audio_engine")->ok) << "needs the JACK dummy server";
    int id = 0;
    {
        auto tone = std::make_unique<juce::AudioBuffer<float>>(2, 96000);
        for (int i = 0; i < 96000; ++i)
            tone->setSample(0, i, 0.3f * (float) std::sin(i * 0.05)), tone->setSample(1, i, tone->getSample(0, i));
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        id = gAudioEngine.insertCachedSampleLocked(std::move(tone), 48000.0, "poll test");
    }
    ASSERT_TRUE(call(registry, "play_cached_audio", platform::Json{{"sampleId", id}, {"pitchSemitones", 0}, {"volume", 100}})->ok);

    // More polls than the task pool has workers: none may wait on the step.
    std::unique_lock<std::mutex> step(gAudioEngine.mainMutex);
    std::vector<std::shared_ptr<testing_support::CapturingResponder>> polls;
    const unsigned count = std::max(2u, std::thread::hardware_concurrency()) + 2;
    for (unsigned i = 0; i < count; ++i)
        polls.push_back(send(registry, "get_native_playback_telemetry", platform::Json::object(),
                             shell::CommandEnvironment{nullptr, &harnessPools(), nullptr}));
    for (auto& poll : polls) {
        const auto answer = poll->waitFor(30s);
        if (!answer) {
            step.unlock(); // lets the stuck polls end before the test does
            FAIL() << "a poll waited on the engine's main mutex";
        }
        ASSERT_TRUE(answer->ok) << answer->payload;
        EXPECT_EQ(answer->json()["playing"], true);
        EXPECT_DOUBLE_EQ(answer->json()["durationSeconds"].get<double>(), 2.0);
    }
    step.unlock();
    EXPECT_TRUE(call(registry, "engine_stop")->ok);
    EXPECT_TRUE(call(registry, "shutdown_audio_engine")->ok);
}
