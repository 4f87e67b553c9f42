#include "support/EngineFixture.h"
#include "support/WavFixtures.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace tessarine::testing;

namespace {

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
        NoAudioDevice none;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(tessarine_engine_init(), 1);
        const std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("[ENGINE INIT] entering initialise; ready=0\n"), std::string::npos) << log;
        EXPECT_NE(log.find("[ENGINE INIT] output startup v2\n"), std::string::npos) << log;
        EXPECT_NE(log.find("[ENGINE INIT] default backend=\""), std::string::npos) << log;
        EXPECT_NE(log.find("result=\"No active output device was opened\"\n"), std::string::npos) << log;
        EXPECT_NE(log.find("[ENGINE INIT] JUCE device init result=\"No active output device was opened\"\n"), std::string::npos) << log;
        EXPECT_EQ(countLines(log, "[ENGINE INIT]"), 4) << log;
        EXPECT_FALSE(tessarine_engine_is_ready());
        EXPECT_EQ(tessarine_test_audio(), 1) << "the tone answers at once without a device";
    }

    setenv("JACK_NO_START_SERVER", "1", 1);
    ASSERT_EQ(tessarine_engine_init(), 0) << "a later init retries from the start";
    EXPECT_TRUE(tessarine_engine_is_ready());

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(tessarine_engine_init(), 0);
    const std::string again = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(again, "[ENGINE INIT] entering initialise; ready=1\n");

    const auto file = writeSine(testFolder().getChildFile("a.wav"), 48000, 1, 4800, 440);
    const int first = tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8());
    ASSERT_GE(first, 1);
    EXPECT_EQ(tessarine_engine_shutdown(), 0);
    EXPECT_FALSE(tessarine_engine_is_ready());
    EXPECT_EQ(tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8()), -2);

    ASSERT_EQ(tessarine_engine_init(), 0);
    const int second = tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8());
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
    std::thread reader([&] {
        EXPECT_TRUE(tessarine_engine_is_ready());
        answered = true;
    });
    reader.join(); // would hang here if the query took the lock
    EXPECT_TRUE(answered);
    held.unlock();
    EXPECT_EQ(tessarine_engine_shutdown(), 0);
}
