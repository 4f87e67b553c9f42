/*
 * Takes the engine through init, use, shutdown and init again, with and without an output device,
 * and pins the return codes and log lines of each phase. All the tests work on the one global
 * engine of the process, so each ends with a shutdown to leave it stopped for the next. Sample ids
 * carry on through a shutdown, which is why the tests compare ids with earlier ones instead of
 * expecting fixed numbers.
 */
#include "support/EngineFixture.h"
#include "support/WavFixtures.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace tessarine::testing;

namespace {

// Counts occurrences anywhere in the text, without overlap, not only at line starts. The prefix
// must not be empty, since the search position moves on by its length.
int countLines(const std::string& text, const std::string& prefix)
{
    int count = 0;
    size_t at = 0;
    while ((at = text.find(prefix, at)) != std::string::npos) {
        ++count;
        at += prefix.size();
    }
    return count;
}

} // namespace

// One test, so the phases run in this order: without a device first, then on JACK.
TEST(EngineLifecycle, InitWithoutDeviceThenOnJackAndCountersSurviveShutdown)
{
    EXPECT_EQ(tessarine_engine_shutdown(), 0) << "shutdown before init is harmless";

    {
        // Lives only to the end of this block, so the init after it can reach the JACK server.
        NoAudioDevice none;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(tessarine_engine_init(), 1);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("[ENGINE INIT] entering initialise; ready=0\n"), std::string::npos) << log;
        EXPECT_NE(log.find("[ENGINE INIT] output startup v2\n"), std::string::npos) << log;
        EXPECT_NE(log.find("[ENGINE INIT] default backend=\""), std::string::npos) << log;
        EXPECT_NE(log.find("result=\"No active output device was opened\"\n"), std::string::npos) << log;
        EXPECT_NE(log.find("[ENGINE INIT] JUCE device init result=\"No active output device was opened\"\n"), std::string::npos) << log;
        // The exact count also catches an extra log line that the searches above would let
        // through.
        EXPECT_EQ(countLines(log, "[ENGINE INIT]"), 4) << log;
        EXPECT_FALSE(tessarine_engine_is_ready());
        EXPECT_EQ(tessarine_test_audio(), 1) << "the tone answers at once without a device";
    }

    // Keeps the JACK client library from starting a server itself, so one must already be running.
    setenv("JACK_NO_START_SERVER", "1", 1);
    ASSERT_EQ(tessarine_engine_init(), 0) << "a later init retries from the start";
    EXPECT_TRUE(tessarine_engine_is_ready());

    ::testing::internal::CaptureStderr();
    // An init on a ready engine succeeds after logging only its entry line, without the device
    // startup lines.
    EXPECT_EQ(tessarine_engine_init(), 0);
    const std::string again = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(again, "[ENGINE INIT] entering initialise; ready=1\n");

    const auto file = writeSine(testFolder().getChildFile("a.wav"), 48000, 1, 4800, 440);
    const int first = tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8());
    ASSERT_GE(first, 1);
    EXPECT_EQ(tessarine_engine_shutdown(), 0);
    EXPECT_FALSE(tessarine_engine_is_ready());
    // The file is still there; -2 is the answer of an engine that is not ready.
    EXPECT_EQ(tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8()), -2);

    ASSERT_EQ(tessarine_engine_init(), 0);
    const int second = tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8());
    // Shutdown empties the cache, so the same path is loaded again, but the id counter runs on. If
    // first is 1, second is 2, and the load after the clear gets 3.
    EXPECT_EQ(second, first + 1) << "ids are never reused";
    EXPECT_EQ(tessarine_engine_unload_cached(first), 1) << "the old id died with the shutdown";
    EXPECT_EQ(tessarine_engine_clear_cache(), 0);
    EXPECT_EQ(tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8()), second + 1);
    EXPECT_EQ(tessarine_engine_shutdown(), 0);
}

TEST(EngineLifecycle, ReadinessQueryNeverWaitsForTheMainMutex)
{
    setenv("JACK_NO_START_SERVER", "1", 1);
    ASSERT_EQ(tessarine_engine_init(), 0);
    std::unique_lock<std::mutex> held(gAudioEngine.mainMutex);
    std::atomic<bool> answered{false};
    // The query runs on a second thread because locking a std::mutex again on the thread that
    // holds it is undefined, whereas another thread would simply block.
    std::thread reader([&] {
        EXPECT_TRUE(tessarine_engine_is_ready());
        answered = true;
    });
    reader.join(); // would hang here if the query took the lock
    EXPECT_TRUE(answered);
    held.unlock();
    EXPECT_EQ(tessarine_engine_shutdown(), 0);
}

// The engine that opens no output: ready with no server to reach, it stores,
// plays into nothing (no block is pulled, so nothing advances) and analyses;
// the C interface's init still fails without an output, and a shutdown
// leaves both paths to start again.
TEST(EngineLifecycle, ReadyWithoutDeviceStoresAndAnalysesWhileTheCInitStillNeedsAnOutput)
{
    // Lives to the end of the test, so the later call to the C init finds no output either.
    NoAudioDevice none;
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(initWithoutDevice(), 0);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log, "[ENGINE INIT] entering initialise; ready=0\n[ENGINE INIT] no output device opened: nothing plays\n");
    EXPECT_TRUE(tessarine_engine_is_ready());
    // Succeeds only because the engine is already ready; after the shutdown below the same call
    // answers 1.
    EXPECT_EQ(tessarine_engine_init(), 0) << "already ready";

    const auto file = writeSine(testFolder().getChildFile("deviceless.wav"), 48000, 1, 48000, 440);
    const int id = tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8());
    ASSERT_GE(id, 1);
    ASSERT_EQ(tessarine_engine_play_cached(id, 0.0f, 100.0f), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Starts at -1 so that a telemetry call that wrote nothing could not pass for a position of 0.
    double position = -1.0, duration = 0.0;
    int playing = 0;
    ASSERT_EQ(tessarine_engine_get_playback_telemetry(&position, &duration, &playing), 0);
    EXPECT_EQ(position, 0.0) << "no device pulls what plays";
    // 48000 frames at 48000 Hz last one second, and the duration is known even though the position
    // stays at 0.
    EXPECT_NEAR(duration, 1.0, 1e-6);
    EXPECT_EQ(tessarine_engine_set_kilnworth_audition_filters(1, 200.0f, 0.7f, 0, 0.0f, 0.7f), 1)
        << "no device rate to set filters for";
    EXPECT_EQ(tessarine_engine_stop(), 0);

    int working = 0;
    float seconds = 0.0f;
    // Analysis needs no output: the session opens on the cached sample and reports its length in
    // seconds.
    const int session = tessarine_engine_begin_cqt_spectral_session(id, &working, &seconds);
    ASSERT_GE(session, 1);
    EXPECT_NEAR(seconds, 1.0f, 1e-3f);
    // One float for each point of the 64 by 32 image requested below, 2048 in all.
    std::vector<float> image(64 * 32);
    EXPECT_EQ(tessarine_engine_get_cqt_spectral_session_image(session, image.data(), 64, 32), 0);
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(session), 0);

    EXPECT_EQ(tessarine_engine_shutdown(), 0);
    EXPECT_FALSE(tessarine_engine_is_ready());
    EXPECT_EQ(tessarine_engine_init(), 1) << "the C interface opens an output or fails";
    EXPECT_FALSE(tessarine_engine_is_ready());
    // The failed C init must not block this path, so the engine has to become ready once more.
    ASSERT_EQ(initWithoutDevice(), 0) << "and the engine without one starts again";
    EXPECT_EQ(tessarine_engine_shutdown(), 0);
}
