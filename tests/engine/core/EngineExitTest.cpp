// The process's exit while calls are under way, as a signal handler or a
// host of the library ends it: nothing is shut down or waited for first.
// Each case runs this program again as a child that calls exit() at a chosen
// moment; the parent reads how the child ended.
#include "support/EngineFixture.h"
#include "support/WavFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* kChildRole = "TESSARINE_EXIT_TEST_CHILD";
constexpr int kToldFd = 3; // the child's word to the parent, apart from the test runner's output

bool isChild(const char* role)
{
    const char* given = std::getenv(kChildRole);
    return given != nullptr && std::string(given) == role;
}

void tell(const std::string& words) { (void) !write(kToldFd, words.data(), words.size()); }

// Told just before the child calls exit().
void leaving(int status)
{
    tell("leaving\n");
    std::exit(status);
}

// A mono WAV file's bytes, kept to the end of the process.
const juce::MemoryBlock& wavBytes(int frames)
{
    const auto file = tessarine::testing::writeSine(
        tessarine::testing::testFolder().getChildFile("exit-load-" + juce::String(frames) + ".wav"), 48000, 1, frames,
        440.0);
    auto* bytes = new juce::MemoryBlock;
    file.loadFileAsData(*bytes);
    return *bytes;
}

// Whether this process holds a socket: a child that opened no other has
// reached its JACK client.
bool holdsASocket()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error))
        if (std::filesystem::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0)
            return true;
    return false;
}

struct Ending {
    int status = 0;                 // as waitpid gives it
    double secondsAfterLeaving = 0; // from its "leaving" line to its end
    std::string said;               // all the child told
};

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs this program's test `filter` as a child in `role`, to its end. A
// child that outlives a minute is killed (a hang this test would report).
Ending runChild(const char* role, const char* filter)
{
    Ending ending;
    int out[2];
    if (pipe(out) != 0)
        return ending;
    const std::string filterArgument = std::string("--gtest_filter=") + filter;
    const pid_t child = fork();
    if (child == 0) {
        setenv(kChildRole, role, 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
        if (out[0] != kToldFd)
            close(out[0]);
        if (out[1] != kToldFd) {
            dup2(out[1], kToldFd);
            close(out[1]);
        }
        execl("/proc/self/exe", "exit-child", filterArgument.c_str(), (char*) nullptr);
        _exit(127);
    }
    close(out[1]);
    if (child < 0) {
        close(out[0]);
        return ending;
    }
    auto leftAt = std::chrono::steady_clock::now();
    bool left = false;
    const auto killAt = leftAt + std::chrono::minutes(1);
    // Its end closes the pipe.
    while (true) {
        pollfd ready{out[0], POLLIN, 0};
        if (poll(&ready, 1, 100) <= 0) {
            if (std::chrono::steady_clock::now() > killAt)
                kill(child, SIGKILL);
            continue;
        }
        char c = 0;
        if (read(out[0], &c, 1) != 1)
            break;
        ending.said += c;
        if (!left && ending.said.find("leaving\n") != std::string::npos) {
            left = true;
            leftAt = std::chrono::steady_clock::now();
        }
    }
    close(out[0]);
    waitpid(child, &ending.status, 0);
    ending.secondsAfterLeaving = secondsSince(leftAt);
    return ending;
}

std::string describe(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "status " + std::to_string(status);
}

} // namespace

// Three threads load samples from memory over and over (each load also
// starts the background build of its spectral tables), and a fourth lists
// the Space impulse responses (a search of folders near the library), until
// the process exits under them.
TEST(ExitChild, ExitsWhileSamplesLoad)
{
    if (!isChild("loads"))
        GTEST_SKIP() << "run by the exit cases";
    ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server of the test run";
    for (int t = 0; t < 3; ++t) {
        // Lengths apart, so that every load asks for tables of its own.
        const auto& bytes = wavBytes(48000 + 24000 * t + 37 * t);
        std::thread([&bytes] {
            while (true) {
                const int id = tessarine_engine_cache_wav_memory(static_cast<const uint8_t*>(bytes.getData()),
                                                                 bytes.getSize());
                if (id > 0)
                    tessarine_engine_unload_cached(id);
            }
        }).detach();
    }
    std::thread([] {
        while (true)
            (void) tessarine_engine_get_space_ir_count();
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    leaving(0);
}

// A 20 s play of a file is under way (the call returns at its end) when the
// process exits, with a status of its own.
TEST(ExitChild, ExitsDuringALongCall)
{
    if (!isChild("long-call"))
        GTEST_SKIP() << "run by the exit cases";
    const auto file = tessarine::testing::writeSine(
        tessarine::testing::testFolder().getChildFile("exit-twenty-seconds.wav"), 48000, 1, 20 * 48000, 440.0, 0.1f);
    static const std::string path = file.getFullPathName().toStdString();
    std::thread([] {
        const int code = tessarine_play_wav(path.c_str());
        tell("play_wav answered " + std::to_string(code) + "\n");
    }).detach();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!holdsASocket() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(holdsASocket()) << "the play never opened the device";
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // playing by now
    leaving(5);
}

TEST(EngineExit, TwentyExitsWhileSamplesLoadEndCleanly)
{
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run + 1));
        const Ending ending = runChild("loads", "ExitChild.ExitsWhileSamplesLoad");
        ASSERT_EQ(ending.said, "leaving\n");
        ASSERT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 0) << describe(ending.status);
    }
}

// The exit waits a bounded time for the play and then leaves, with the
// status the process asked for.
TEST(EngineExit, ExitDuringATwentySecondCallEndsWithinThreeSeconds)
{
    const Ending ending = runChild("long-call", "ExitChild.ExitsDuringALongCall");
    EXPECT_EQ(ending.said, "leaving\n") << "the play was still under way at the exit";
    EXPECT_TRUE(WIFEXITED(ending.status) && WEXITSTATUS(ending.status) == 5) << describe(ending.status);
    EXPECT_LT(ending.secondsAfterLeaving, 3.0);
}
