// Spectral commands beside ordinary load in the engine's own process: with
// every core kept busy by ordinary threads, each command, the engine's
// shutdown and the process's exit answer within a generous bound. Work the
// scheduler may starve (a thread of the idle class) would stall them for
// seconds to minutes while the engine's lock is held.
#include "SpectralTestSupport.h"
#include "support/BusyThreads.h"
#include "support/EngineFixture.h"
#include "support/SanitizedBuild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

using namespace spectraltest;
using tessarine::testing::BusyThreads;

namespace {

constexpr double kBoundSeconds = 5.0;
constexpr const char* kExitChild = "TESSARINE_EXIT_UNDER_LOAD_CHILD";

// Sanitized code computes several times slower: there the cases run for the
// sanitizers' sake and the bound is not checked.
constexpr bool kChecksTheBound = !tessarine::testing::kSanitizedBuild;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The seconds `call` took on a thread of its own. A call still running at
// the bound is waited for with the load lifted, so one stall does not hold
// up the rest of the table.
double answerSeconds(BusyThreads& load, const std::function<void()>& call)
{
    const auto began = std::chrono::steady_clock::now();
    auto answer = std::async(std::launch::async, call);
    if (answer.wait_for(std::chrono::duration<double>(kBoundSeconds)) != std::future_status::ready) {
        load.stop();
        answer.wait();
        load.start();
    }
    answer.get();
    return secondsSince(began);
}

// A stereo tone in noise of a length no earlier case analysed.
int freshSample(int frames)
{
    return cacheChannels({plus(sine((size_t) frames, 700, 0.3f), noise((size_t) frames, 0.05f, 41)),
                          plus(sine((size_t) frames, 900, 0.3f), noise((size_t) frames, 0.05f, 42))});
}

// Sends `command` while a laser stroke is under way, as the page's next
// command or the window's quit would; answers the command's code once the
// stroke has answered too.
int duringAStroke(int session, float line, int (*command)())
{
    auto stroke = std::async(std::launch::async, [&] { return strokeOne(session, 0.3f, line, 0.02f, 0.003f, 1.0f, 1); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const int code = command();
    stroke.wait();
    return code;
}

using UnderLoad = tessarine::testing::ReadyEngine;

} // namespace

TEST_F(UnderLoad, EveryCommandAndTheShutdownAnswerWithinTheBound)
{
    const Session s = open(freshSample(2 * 48000));
    ASSERT_GE(s.id, 1);
    std::vector<float> image(960 * 385);
    ASSERT_EQ(tessarine_engine_get_cqt_spectral_session_image(s.id, image.data(), 960, 385), 0);
    BusyThreads load(BusyThreads::cores());

    const float line = bandPosition(700.0);
    int code = 0;
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"laser stroke", [&] { code = strokeOne(s.id, 0.4f, line, 0.02f, 0.003f, 1.0f, 1) == s.working ? 0 : 1; }},
        {"undo", [&] { code = tessarine_engine_undo_cqt_spectral_session(s.id) == s.working ? 0 : 1; }},
        {"VOLUTE stroke", [&] { code = strokeOne(s.id, 0.5f, 0.45f, 0.06f, 0.15f, 1.0f, 4) == s.working ? 0 : 1; }},
        {"precision image of a freshly loaded sample",
         [&] {
             const Session fresh = open(freshSample(36000 + 123));
             code = fresh.id < 1 ? 1 : tessarine_engine_get_cqt_spectral_session_image(fresh.id, image.data(), 960, 385);
         }},
        {"engine_stop sent during a stroke", [&] { code = duringAStroke(s.id, line, tessarine_engine_stop); }},
        {"engine shutdown sent during a stroke", [&] { code = duringAStroke(s.id, line, tessarine_engine_shutdown); }},
    };
    for (const auto& [name, call] : cases) {
        code = 0;
        const double seconds = answerSeconds(load, call);
        if (kChecksTheBound)
            EXPECT_LT(seconds, kBoundSeconds) << name;
        EXPECT_EQ(code, 0) << name;
    }
}

// The child of the exit case: the process exits during a stroke, with a
// table build under way, rack settings arriving and every core busy, as a
// signal or a host of the library would end it: nothing is shut down or
// waited for first.
TEST(UnderLoadExitChild, ExitsWhileBusy)
{
    if (std::getenv(kExitChild) == nullptr)
        GTEST_SKIP() << "run by the exit case";
    setenv("JACK_NO_START_SERVER", "1", 1);
    ASSERT_EQ(tessarine_engine_init(), 0);
    const Session s = open(freshSample(48000 + 11));
    ASSERT_GE(s.id, 1);
    ASSERT_GE(open(freshSample(3 * 48000 + 5)).id, 1); // its tables build in the background
    static BusyThreads* load = new BusyThreads(BusyThreads::cores()); // still busy during the exit
    (void) load;
    // The page's settings sent over and over, as the rack card's sliders do:
    // the parser meets the exit too.
    static auto* settings = new std::thread([] {
        for (int i = 0;; ++i)
            tessarine_engine_update_processing_rack(
                (R"({"heatEnabled": true, "heatDrive": )" + std::to_string(i % 100) + "}").c_str());
    });
    settings->detach();
    // Left running at the exit: the future's wait would join it.
    static auto* stroke = new std::future<int>(
        std::async(std::launch::async, [&] { return strokeOne(s.id, 0.4f, 0.45f, 0.02f, 0.003f, 1.0f, 1); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const bool during = stroke->wait_for(std::chrono::seconds(0)) != std::future_status::ready;
    std::fputs(during ? "leaving during the stroke\n" : "leaving after the stroke\n", stdout);
    std::fflush(stdout);
    std::exit(0);
}

TEST(UnderLoadExit, TheProcessExitsWithinTheBound)
{
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    setenv(kExitChild, "1", 1);
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], STDOUT_FILENO);
        close(out[0]);
        execl("/proc/self/exe", "child", "--gtest_filter=UnderLoadExitChild.*", (char*) nullptr);
        _exit(127);
    }
    unsetenv(kExitChild);
    ASSERT_GE(child, 0);
    close(out[1]);
    std::string said;
    char c = 0;
    while (said.find("stroke\n") == std::string::npos && read(out[0], &c, 1) == 1)
        said += c;
    const auto leaving = std::chrono::steady_clock::now();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    const double seconds = secondsSince(leaving);
    close(out[0]);
    ASSERT_NE(said.find("leaving during the stroke\n"), std::string::npos) << said;
    if (kChecksTheBound)
        EXPECT_LT(seconds, kBoundSeconds);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}
