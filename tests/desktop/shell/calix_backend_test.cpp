// The helper process: readiness rule, start and stop with a helper fake,
// a squatter on the port, time-outs and the exit path. Runs in its own
// network namespace (port 8010).
#include "shell/CalixBackend.h"
#include "shell/Run.h"

#include <gtest/gtest.h>
#include "fakes/calix_helper/FakeHelperLauncher.h"
#include "fakes/calix_helper/HelperSocketOptions.h"
#include "support/BuildPaths.h"

#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <tessarine_engine.h>

namespace fs = std::filesystem;
using namespace tessarine;
using namespace std::chrono_literals;

namespace {

// The readiness rule looks for the service key and value as raw text, so the compact spelling
// without spaces matters here.
const std::string kMarkerBody = R"({"status":"ok","service":"tessarine-desktop-calix","version":1})";

// An in-process server on 127.0.0.1:8010 with one scripted /health answer.
class ScriptedServer {
public:
    // Returns only once the server is running, so a test may connect straight after construction.
    // Requests are handled on the server's own threads, and the scripted answer stays the same for
    // the server's lifetime.
    ScriptedServer(int status, std::string body, std::chrono::milliseconds delay = 0ms) {
        // Status, body and delay are captured by copy because the handler outlives the
        // constructor's parameters.
        server_.Get("/health", [=, this](const httplib::Request& request, httplib::Response& response) {
            // Recorded before the delay, so the secret of a request that times out on the client's
            // side is still seen.
            record(request);
            std::this_thread::sleep_for(delay);
            response.status = status;
            response.set_content(body, "application/json");
        });
        // Shutdown requests are recorded too, which lets the squatter test show that stopping
        // sends nothing to a foreign server.
        server_.Post("/shutdown", [this](const httplib::Request& request, httplib::Response&) { record(request); });
        // Comes before the bind because httplib applies socket options while it creates the
        // listening socket.
        tessarine::fakes::useHelperSocketOptions(server_);
        EXPECT_TRUE(server_.bind_to_port("127.0.0.1", 8010));
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~ScriptedServer() {
        // Stopping makes listen_after_bind return, which lets the join finish. The join has to
        // complete before the members are destroyed, since the server thread uses them.
        server_.stop();
        thread_.join();
    }
    // Hands out a copy taken under the lock, because handlers may be appending from server threads
    // at the same moment.
    std::vector<std::string> secretsSeen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return secretsSeen_;
    }

private:
    void record(const httplib::Request& request) {
        std::lock_guard<std::mutex> lock(mutex_);
        // httplib gives an empty string for an absent header, so a request without a secret still
        // adds an entry. An empty list therefore means that no health or shutdown request came at
        // all.
        secretsSeen_.push_back(request.get_header_value("X-Tessarine-Local-Secret"));
    }
    std::mutex mutex_;
    httplib::Server server_;
    std::thread thread_;
    std::vector<std::string> secretsSeen_;
};

// Fixes the executable to the fake helper built for the tests, leaving a test to choose only the
// mode the helper behaves in.
class FakeHelperLauncher : public fakes::FakeHelperLauncher {
public:
    explicit FakeHelperLauncher(std::string mode) : fakes::FakeHelperLauncher(testpaths::calixHelperFake(), std::move(mode)) {}
};

// The secret slot belongs to the process and not to one CalixBackendState, so it is reset both
// before and after each test. Otherwise a stored secret or a poisoned slot would carry over.
class CalixBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        shell::resetCalixSecretForTesting();
        // The process id keeps test processes that run side by side from writing to one log.
        logPath_ = fs::temp_directory_path() / ("fake-helper-" + std::to_string(::getpid()) + ".log");
        // Tests in one process share this path, so lines left by an earlier test would spoil the
        // counts of shutdown requests.
        fs::remove(logPath_);
        ::setenv("TESSARINE_FAKE_HELPER_LOG", logPath_.c_str(), 1);
    }
    void TearDown() override { shell::resetCalixSecretForTesting(); }

    // A log that was never written gives an empty list, because opening the missing file fails and
    // the loop reads nothing.
    std::vector<std::string> helperLog() const {
        std::vector<std::string> lines;
        std::ifstream in(logPath_);
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // For tests whose start is meant to fail: eight polls with pauses of 25 ms add up to about 200
    // ms, instead of the wait that the default timings allow.
    static shell::CalixTimings quick() {
        shell::CalixTimings timings;
        timings.startPolls = 8;
        timings.pollPause = 25ms;
        return timings;
    }

    fs::path logPath_;
};

// Tells whether anything listens on the helper's port, whoever owns it. The connection is closed
// at once and sends no request.
bool portAcceptsConnections() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8010);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(fd);
    return connected;
}

// Signal 0 delivers nothing and only checks that the process can be signalled. The test for a
// positive pid matters because kill with 0 addresses the caller's own process group. A child that
// has ended but was not reaped still counts as existing, so a false result also shows that it was
// waited for.
bool processExists(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

}  // namespace

TEST_F(CalixBackendTest, ReadinessFollowsTheMarkerAndTheStatusExactly) {
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::chrono::milliseconds delay;
        bool ready;
    };
    // The match is exact text including the closing quote, so one space or one extra letter
    // defeats it. The status counts separately: a 302 with the marker passes, while a 500 with the
    // same body does not. The delay of 1200 ms has to stay above the request time-out for the last
    // case to hold.
    const std::vector<Case> cases = {
        {"the health answer", 200, kMarkerBody, 0ms, true},
        {"exactly the marker", 200, R"("service":"tessarine-desktop-calix")", 0ms, true},
        {"marker with a space after the colon", 200, R"({"service": "tessarine-desktop-calix"})", 0ms, false},
        {"a longer service name", 200, R"({"status":"ok","service":"tessarine-desktop-calixx"})", 0ms, false},
        {"shorter than the marker", 200, R"("service")", 0ms, false},
        {"status 500 with the marker", 500, kMarkerBody, 0ms, false},
        {"status 401", 401, R"({"detail":"TESSARINE local helper authentication required"})", 0ms, false},
        {"status 302 with the marker", 302, kMarkerBody, 0ms, true},
        {"slower than the request time-out", 200, kMarkerBody, 1200ms, false},
    };
    // Each case has its own server, destroyed at the end of the round, which frees port 8010 for
    // the next bind.
    for (const auto& c : cases) {
        ScriptedServer server(c.status, c.body, c.delay);
        EXPECT_EQ(shell::calix_backend_is_ready("s3cret"), c.ready) << c.what;
        // Stops the test before front() is called on an empty list.
        ASSERT_FALSE(server.secretsSeen().empty()) << c.what;
        EXPECT_EQ(server.secretsSeen().front(), "s3cret") << c.what;
    }
    EXPECT_FALSE(shell::calix_backend_is_ready("s3cret")) << "nothing listens";
}

TEST_F(CalixBackendTest, SecretIsSixtyFourLowerHexDigitsAndNewEachTime) {
    const std::string a = shell::newCalixSecret();
    const std::string b = shell::newCalixSecret();
    // Two hex digits for each byte make 64 digits stand for 32 bytes.
    EXPECT_EQ(a.size(), 64u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

TEST_F(CalixBackendTest, SecretSlotMessages) {
    // Index 1 of the variant holds the error text. After the fixture's reset the slot is empty,
    // which is reported differently from a poisoned one.
    auto missing = shell::calix_local_secret_result();
    ASSERT_EQ(missing.index(), 1u);
    EXPECT_EQ(std::get<1>(missing), "Local Calix helper is not authorised for this session");
    // The setter returns an optional error, so an empty result means that the secret was stored.
    EXPECT_FALSE(shell::set_calix_local_secret(std::string("abc")));
    EXPECT_EQ(shell::calix_local_secret().value_or(""), "abc");
    shell::poisonCalixSecretForTesting();
    auto poisoned = shell::calix_local_secret_result();
    ASSERT_EQ(poisoned.index(), 1u);
    EXPECT_EQ(std::get<1>(poisoned), "Local Calix authentication state is unavailable");
    // Even clearing the slot is refused once it is poisoned, with the same message as reading it.
    EXPECT_EQ(shell::set_calix_local_secret(std::nullopt).value_or(""), "Local Calix authentication state is unavailable");

    shell::CalixBackendState state(quick());
    FakeHelperLauncher launcher("healthy");
    // The launcher works here, so the failure comes from storing the secret alone. The start must
    // then undo the spawn rather than leave a helper running that nobody can authenticate to.
    EXPECT_EQ(state.start(launcher).value_or(""), "Local Calix authentication state is unavailable");
    EXPECT_EQ(state.childPid(), 0) << "the child is not stored";
    EXPECT_FALSE(portAcceptsConnections()) << "and it was killed";
}

TEST_F(CalixBackendTest, StartsTheHelperOnceAndStopsItWithOneShutdownRequest) {
    shell::CalixBackendState state;
    FakeHelperLauncher launcher("healthy");
    // Capture begins before the start and ends after both stops, so the comparison below covers
    // each line printed in between and their order.
    testing::internal::CaptureStdout();
    ASSERT_EQ(state.start(launcher), std::nullopt);
    EXPECT_EQ(launcher.preparedName, "tessarine-calix-backend");
    const pid_t pid = state.childPid();
    EXPECT_GT(pid, 0);
    ASSERT_EQ(launcher.secretsHandedOver.size(), 1u);
    // The slot must hold the very secret handed to the child, or later requests to the helper
    // would be refused.
    EXPECT_EQ(shell::calix_local_secret().value_or(""), launcher.secretsHandedOver[0]);

    EXPECT_EQ(state.start(launcher), std::nullopt) << "a running helper is kept";
    EXPECT_EQ(launcher.spawns, 1);
    EXPECT_EQ(state.childPid(), pid);

    state.stop();
    // A second stop prints its line again but has no helper left to ask. The log count below shows
    // that only one shutdown request was sent.
    state.stop();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "[TESSARINE] Calix backend ready on 127.0.0.1:8010\n"
              "[TESSARINE] Calix backend stopped\n"
              "[TESSARINE] Calix backend stopped\n");
    auto log = helperLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "POST /shutdown secret-ok"), 1);
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const std::string& l) { return l.find("secret-bad") != std::string::npos; }), 0);
    // The stop has to wait for the child as well as end it, since a zombie would still be found
    // here.
    EXPECT_FALSE(processExists(pid));
    EXPECT_FALSE(portAcceptsConnections());
    EXPECT_FALSE(shell::calix_local_secret());
}

TEST_F(CalixBackendTest, HelperThatNeverAnswersReadyIsKilledWithThePortMessage) {
    for (const char* mode : {"wrong-service", "unavailable"}) {
        // A new state for each mode keeps the outcome of the first failed start from influencing
        // the second.
        shell::CalixBackendState state(quick());
        FakeHelperLauncher launcher(mode);
        auto failure = state.start(launcher);
        ASSERT_TRUE(failure) << mode;
        EXPECT_EQ(*failure, shell::kCalixNotReadyMessage) << mode;
        // The comparison above uses the same constant as the code under test, so the length is
        // what catches a change to the wording itself.
        EXPECT_EQ(failure->size(), 105u);
        EXPECT_EQ(state.childPid(), 0) << mode;
        // A failed start must also clear the secret it stored, or commands would go on as if a
        // helper were available.
        EXPECT_FALSE(shell::calix_local_secret()) << mode;
        EXPECT_FALSE(portAcceptsConnections()) << mode;
    }
}

TEST_F(CalixBackendTest, SquatterOnThePortNeverReceivesTheSecret) {
    // Takes the port before the start and gives the correct health answer, so the content of the
    // answer cannot be what gives the squatter away. The start has to find out who owns the
    // listener before it sends a request.
    ScriptedServer squatter(200, kMarkerBody);
    shell::CalixBackendState state(quick());
    FakeHelperLauncher launcher("healthy");
    EXPECT_EQ(state.start(launcher).value_or(""), shell::kCalixNotReadyMessage);
    EXPECT_TRUE(squatter.secretsSeen().empty());
    state.stop();
    EXPECT_TRUE(squatter.secretsSeen().empty()) << "stop sends nothing to a stranger either";
}

TEST_F(CalixBackendTest, ListenerOwnershipNamesTheProcessHoldingTheSocket) {
    EXPECT_FALSE(shell::calixListenerBelongsTo(::getpid(), 8010)) << "nothing listens";
    ScriptedServer server(200, kMarkerBody);
    // The scripted server runs inside the test process, so this process owns the listening socket.
    EXPECT_TRUE(shell::calixListenerBelongsTo(::getpid(), 8010));
    // The parent is a live process without that socket, which shows that ownership is checked and
    // not just that the pid exists.
    EXPECT_FALSE(shell::calixListenerBelongsTo(::getppid(), 8010));
}

TEST_F(CalixBackendTest, LauncherFailuresCarryTheirStepMessage) {
    // Fails at a chosen step: with true in prepare, with false in spawn, where a path that does
    // not exist is passed to the real spawnHelper so that the error is a genuine one.
    struct Failing : platform::HelperLauncher {
        bool failPrepare;
        explicit Failing(bool prepare) : failPrepare(prepare) {}
        std::variant<platform::HelperCommand, std::string> prepare(const std::string&) override {
            if (failPrepare) return std::string("not shipped");
            platform::HelperCommand command;
            command.executable = "/nonexistent/tessarine-calix-backend";
            return command;
        }
        std::variant<std::unique_ptr<platform::ChildProcess>, std::string> spawn(
            const platform::HelperCommand& command) override {
            return platform::spawnHelper(command);
        }
    };
    shell::CalixBackendState state(quick());
    Failing prepare(true), spawn(false);
    EXPECT_EQ(state.start(prepare).value_or(""), "Could not prepare TESSARINE Calix sidecar: not shipped");
    auto failure = state.start(spawn).value_or("");
    // Only the prefix is compared, because the rest of the text comes from spawnHelper. Calling
    // rfind with position 0 matches at the beginning or not at all.
    EXPECT_EQ(failure.rfind("Could not start TESSARINE Calix sidecar: ", 0), 0u) << failure;
    EXPECT_FALSE(shell::calix_local_secret());

    // The temporary folder holds no helper executable, so the lookup already fails in prepare,
    // before any spawn.
    platform::FolderHelperLauncher folder(fs::temp_directory_path());
    auto prepared = folder.prepare("tessarine-calix-backend");
    ASSERT_EQ(prepared.index(), 1u);
    EXPECT_NE(std::get<1>(prepared).find("not found"), std::string::npos);
}

TEST_F(CalixBackendTest, PoisonedStateLockRefusesStartAndMakesStopSilent) {
    shell::CalixBackendState state(quick());
    state.poisonForTesting();
    FakeHelperLauncher launcher("healthy");
    EXPECT_EQ(state.start(launcher).value_or(""), "Calix backend process lock is poisoned");
    testing::internal::CaptureStdout();
    // With a poisoned lock the stop returns without its usual "stopped" line, and the spawn count
    // below shows that the start gave up before launching anything.
    state.stop();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(launcher.spawns, 0);
}

TEST_F(CalixBackendTest, ReadersAnswerWhileAStartHoldsTheStateLock) {
    // A helper that never becomes ready keeps the start polling, with the
    // state lock held, until the start is cancelled.
    shell::CalixTimings timings;
    // A million polls with pauses of 10 ms last about 10,000 seconds, far beyond the time limits
    // below, so this start ends only by being cancelled.
    timings.startPolls = 1'000'000;
    timings.pollPause = 10ms;
    shell::CalixBackendState state(timings);
    FakeHelperLauncher launcher("unavailable");
    auto start = std::async(std::launch::async, [&] { return state.start(launcher); });
    // What a helper command reads before it sends anything: the pid and the secret.
    auto reader = std::async(std::launch::async, [&] {
        // The reader gives up after 30 s, within the 60 s that the test waits. If it is still not
        // ready by then, it is stuck inside a call and not merely looping.
        const auto hangGuard = std::chrono::steady_clock::now() + 30s;
        pid_t pid = 0;
        while ((pid = state.childPid()) == 0 && std::chrono::steady_clock::now() < hangGuard)
            std::this_thread::sleep_for(5ms);
        return std::make_pair(pid, shell::calix_local_secret());
    });
    const bool answered = reader.wait_for(60s) == std::future_status::ready;
    EXPECT_TRUE(answered) << "a reader waited for the start";
    // A wait of zero only asks for the status. It proves that the reader got its answers during
    // the start and not after it.
    EXPECT_EQ(start.wait_for(0s), std::future_status::timeout) << "the start was still polling";
    // Has to come before reader.get(): a reader blocked on the state lock is released only when
    // the start ends, and the test would hang otherwise.
    state.cancelPendingStart();
    EXPECT_EQ(start.get().value_or(""), "TESSARINE is closing; the local audio helper was not started.");
    const auto [pid, secret] = reader.get();
    // A reader that was late may have seen the state after the cancellation, so its values are
    // compared only when it answered in time.
    if (answered) {
        EXPECT_GT(pid, 0);
        // The reader takes the secret after it sees the pid, so a start must have stored the
        // secret by the time the pid becomes visible.
        EXPECT_EQ(secret.value_or(""), launcher.secretsHandedOver.at(0));
    }
    EXPECT_EQ(state.childPid(), 0);
    EXPECT_FALSE(processExists(pid));
}

TEST_F(CalixBackendTest, StopKillsAHelperThatLingersAfterItsShutdown) {
    shell::CalixBackendState state;
    FakeHelperLauncher launcher("linger");
    ASSERT_EQ(state.start(launcher), std::nullopt);
    const pid_t pid = state.childPid();
    // The helper outlives its own shutdown request in this mode, so the stop must fall back on
    // killing it and return only when the process is gone.
    state.stop();
    EXPECT_FALSE(processExists(pid));
    EXPECT_FALSE(portAcceptsConnections());
}

TEST_F(CalixBackendTest, ExitShutsTheEngineDownAndStopsTheHelperOnEveryExitEvent) {
    platform::ManagedStates states;
    auto calix = std::make_shared<shell::CalixBackendState>();
    // shutDownForExit receives only the managed states, so the helper's state has to be registered
    // there to be stopped.
    states.manage(calix);
    FakeHelperLauncher launcher("healthy");
    ASSERT_EQ(calix->start(launcher), std::nullopt);
    // The engine may fail to start on a machine where it cannot run. The result is kept so that
    // its shutdown is checked only when there was something to shut down.
    const bool engineStarted = tessarine_engine_init() == 0;
    testing::internal::CaptureStdout();
    shell::shutDownForExit(states);  // exit requested
    // Both exit events run the same path, so it must tolerate a repeat: the line is printed twice,
    // yet the helper gets one shutdown request.
    shell::shutDownForExit(states);  // exit
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[TESSARINE] Calix backend stopped\n[TESSARINE] Calix backend stopped\n");
    if (engineStarted) EXPECT_FALSE(tessarine_engine_is_ready());
    auto log = helperLog();
    EXPECT_EQ(std::count(log.begin(), log.end(), "POST /shutdown secret-ok"), 1);
    EXPECT_FALSE(portAcceptsConnections());
    // Exit is final for this state: a start that arrives late is refused even though the launcher
    // would succeed, so no helper is left behind by a closing application.
    EXPECT_EQ(calix->start(launcher).value_or(""), "TESSARINE is closing; the local audio helper was not started.");
}

TEST_F(CalixBackendTest, RealHelperStartsAndStops) {
    const fs::path real = fs::path(testpaths::binDir()) / "tessarine-calix-backend";
    // The real executable is a separate build product, so its absence skips the test instead of
    // failing it.
    if (!fs::exists(real)) GTEST_SKIP() << "the helper executable is not built in this tree";
    shell::CalixBackendState state;
    platform::FolderHelperLauncher launcher(testpaths::binDir());
    testing::internal::CaptureStdout();
    ASSERT_EQ(state.start(launcher), std::nullopt);
    const pid_t pid = state.childPid();
    state.stop();
    // The output is captured only to keep it out of the test log and is dropped here.
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(processExists(pid));
    EXPECT_FALSE(portAcceptsConnections());
}
