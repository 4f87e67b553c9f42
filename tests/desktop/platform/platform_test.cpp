// The framework pieces that need no window: assets and ranges, the opener's
// address check, the helper launcher, single instance, pools and locks.
#include "platform/AppPaths.h"
#include "platform/EmbeddedAssets.h"
#include "platform/HelperLauncher.h"
#include "platform/Invocation.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "platform/Opener.h"
#include "platform/Poisonable.h"
#include "platform/RenderFolder.h"
#include "platform/SingleInstance.h"
#include "platform/TaskPools.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>
#include <glib.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <fstream>
#include <future>
#include <thread>

using namespace tessarine::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each header is parsed against a 1000-byte body, so the last valid offset is 999, and both ends
// of a range are inclusive.
TEST(ByteRanges, ParseEachForm) {
    struct Case {
        const char* header;
        std::size_t size;
        RangeOutcome outcome;
        std::size_t first, last;
    };
    // A suffix counts back from the end: "-100" gives 1000 - 100 = 900 to 999, and "-5000" is
    // longer than the body, so it starts at 0. An end past the body is cut to 999, but a start at
    // 1000 has no byte to serve and is unsatisfiable. A reversed pair, a list of ranges, another
    // unit or a malformed number counts as no range at all, which is a different outcome from
    // unsatisfiable.
    const std::vector<Case> cases = {
        {"bytes=0-99", 1000, RangeOutcome::Satisfiable, 0, 99},
        {"bytes=500-", 1000, RangeOutcome::Satisfiable, 500, 999},
        {"bytes=-100", 1000, RangeOutcome::Satisfiable, 900, 999},
        {"bytes=-5000", 1000, RangeOutcome::Satisfiable, 0, 999},
        {"bytes=900-5000", 1000, RangeOutcome::Satisfiable, 900, 999},
        {" bytes=1-1 ", 1000, RangeOutcome::Satisfiable, 1, 1},
        {"bytes=1000-", 1000, RangeOutcome::Unsatisfiable, 0, 0},
        {"bytes=-0", 1000, RangeOutcome::Unsatisfiable, 0, 0},
        {"bytes=5-3", 1000, RangeOutcome::None, 0, 0},
        {"bytes=0-1,5-6", 1000, RangeOutcome::None, 0, 0},
        {"items=0-1", 1000, RangeOutcome::None, 0, 0},
        {"bytes=x-1", 1000, RangeOutcome::None, 0, 0},
        {"bytes=", 1000, RangeOutcome::None, 0, 0},
    };
    for (const auto& c : cases) {
        ByteRange range;
        EXPECT_EQ(parseByteRange(c.header, c.size, range), c.outcome) << c.header;
        // The bounds in the other rows are placeholders, so they are compared only when the
        // outcome promises a range.
        if (c.outcome == RangeOutcome::Satisfiable) {
            EXPECT_EQ(range.first, c.first) << c.header;
            EXPECT_EQ(range.last, c.last) << c.header;
        }
    }
}

// A request path is turned into a resource path under the prefix. The query and fragment fall away
// first, then the segments are resolved one by one.
TEST(EmbeddedAssets, PathsStayInsideTheAssetTree) {
    const std::string p = kAssetResourcePrefix;
    EXPECT_EQ(assetResourcePath("/"), p + "/index.html");
    EXPECT_EQ(assetResourcePath(""), p + "/index.html");
    EXPECT_EQ(assetResourcePath("/assets/index.js?v=2#x"), p + "/assets/index.js");
    // Empty and "." segments add nothing, so the doubled slash and the dot both vanish from the
    // result.
    EXPECT_EQ(assetResourcePath("//a/./b"), p + "/a/b");
    EXPECT_EQ(assetResourcePath("/../secret"), "");
    // The depth is what counts, not where the path ends up: "a" goes one level down and the two
    // ".." go two up, which passes the root before "b" is reached. Such a path is refused, not
    // clamped to the root.
    EXPECT_EQ(assetResourcePath("/a/../../b"), "");
    // The extension is matched without regard to case.
    EXPECT_EQ(mimeTypeForPath("/x/index.HTML"), "text/html; charset=utf-8");
    EXPECT_EQ(mimeTypeForPath("/preview_drone.wav"), "audio/wav");
    EXPECT_EQ(mimeTypeForPath("/f.woff2"), "font/woff2");
    // The dot belongs to a folder name. The type must come from the last segment, which has no
    // extension here and so gets the generic type.
    EXPECT_EQ(mimeTypeForPath("/a.b/noext"), "application/octet-stream");
}

// One call covers the three kinds of answer: the whole body with 200, a slice with 206, and
// refusals with 404 or 416.
TEST(EmbeddedAssets, ServesWholeBodiesRangesAndMisses) {
    AssetResponse page = serveAsset("/", std::nullopt, "default-src 'self'");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(page.headers["Content-Security-Policy"], "default-src 'self'");

    // Both ends are inclusive, so 256-259 is 259 - 256 + 1 = 4 bytes. The values checked at the
    // first and last of them would differ if the slice began one byte off.
    AssetResponse part = serveAsset("/tone.bin", std::string_view("bytes=256-259"), "");
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.headers["Content-Range"], "bytes 256-259/1024");
    // Stops the test on a wrong size, since the reads of data[0] and data[3] below need four
    // bytes.
    ASSERT_EQ(g_bytes_get_size(part.body), 4u);
    const auto* data = static_cast<const unsigned char*>(g_bytes_get_data(part.body, nullptr));
    EXPECT_EQ(data[0], 0);
    EXPECT_EQ(data[3], 3);
    // Looked up with count, because indexing the map would insert the very header whose absence is
    // tested.
    EXPECT_EQ(part.headers.count("Content-Security-Policy"), 0u);

    // 2000 lies past the 1024 bytes of the resource. The answer still names the total size after
    // the star, so the client can ask again with a range that fits.
    AssetResponse beyond = serveAsset("/tone.bin", std::string_view("bytes=2000-"), "");
    EXPECT_EQ(beyond.status, 416);
    EXPECT_EQ(beyond.headers["Content-Range"], "bytes */1024");

    EXPECT_EQ(serveAsset("/missing.js", std::nullopt, "").status, 404);
    // A path that climbs out of the tree is answered like a missing one, although index.html
    // itself exists inside it.
    EXPECT_EQ(serveAsset("/../index.html", std::nullopt, "").status, 404);
}

// The scheme is compared without regard to case and a port is allowed. Everything else about the
// address must be plain.
TEST(Opener, OnlyPlainHttpsAddressesOpen) {
    for (const char* ok : {"https://example.com", "https://example.com/a?b=c#d", "HTTPS://Example.com:8443/x"}) {
        EXPECT_TRUE(isOpenableHttpsUrl(ok)) << ok;
    }
    // The rows cover other schemes, a missing host, a user and password before the host, and
    // whitespace or a line break anywhere, including in front. A leading blank is refused, not
    // trimmed.
    for (const char* bad : {"http://example.com", "file:///etc/passwd", "javascript:alert(1)", "https://",
                            "https:///path", "https://user:pw@example.com/", "https://exa mple.com",
                            "https://example.com/\n", "tessarine://app/index.html", " https://example.com"}) {
        EXPECT_FALSE(isOpenableHttpsUrl(bad)) << bad;
    }
    // The opener applies the same check before it hands anything to the desktop, so this call
    // returns its message and opens nothing.
    EXPECT_EQ(openHttpsUrl("http://example.com"), "Only https addresses can be opened");
}

namespace {

// A file that does not exist gives an empty string, because the stream fails to open and the
// iterator starts at its end. The polling loop below relies on this.
std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Signal 0 delivers nothing and just tests whether the process exists. A zombie still exists, so
// false here means the child has also been reaped, not merely killed.
bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

}  // namespace

TEST(HelperLauncher, AddsEnvironmentDiscardsOutputAndReapsOnce) {
    const int stray = ::open("/dev/null", O_RDONLY);  // without CLOEXEC: must not reach the helper
    const fs::path out = fs::temp_directory_path() / "launcher-out.txt";
    ::setenv("TESS_INHERITED", "kept", 1);
    // The helper is a shell that reports on itself: its two variables, where its stdout leads and
    // how many descriptors it holds. The later "echo noise" goes to the discarded stdout. With
    // exec, sleep takes over the shell's own pid, so the kill below reaches the process that is
    // still running.
    HelperCommand command;
    command.executable = "/bin/sh";
    command.arguments = {"-c", "echo \"$TESS_ADDED $TESS_INHERITED $(readlink /proc/$$/fd/1) $(ls /proc/$$/fd | wc -l)\" > " +
                                   out.string() + "; echo noise; exec sleep 30"};
    // TESS_INHERITED was set to "kept" in this process. The command's own value must win over the
    // inherited one, hence "replaced" in the expected output.
    command.environment = {{"TESS_ADDED", "added"}, {"TESS_INHERITED", "replaced"}};
    auto spawned = spawnHelper(command);
    // Alternative 0 holds the child and 1 the error text. The message after << is evaluated only
    // on failure, so std::get<1> never runs against a variant that holds a child.
    ASSERT_EQ(spawned.index(), 0u) << std::get<1>(spawned);
    auto child = std::move(std::get<0>(spawned));
    // The shell writes its report in its own time, so the test polls for up to 200 x 10 ms, about
    // two seconds, and goes on as soon as the file has content.
    for (int i = 0; i < 200 && readFile(out).empty(); ++i) std::this_thread::sleep_for(10ms);
    // Only stdin, stdout, stderr (and the listing's own descriptor) are open.
    EXPECT_EQ(readFile(out), "added replaced /dev/null 4\n");
    EXPECT_TRUE(child->running());
    EXPECT_EQ(child->kill(), "");
    EXPECT_FALSE(child->running());
    EXPECT_EQ(child->kill(), "") << "a second kill is harmless";
    // The kill must have waited for the child as well: an unreaped zombie would still answer
    // signal 0 and make this fail.
    EXPECT_FALSE(alive(child->pid()));
    ::close(stray);
}

// The failed exec happens in the child, yet spawnHelper itself must return the system's reason, so
// a caller never receives a child that did not start.
TEST(HelperLauncher, ReportsAnExecutableThatCannotRun) {
    HelperCommand command;
    command.executable = "/nonexistent/helper";
    auto spawned = spawnHelper(command);
    ASSERT_EQ(spawned.index(), 1u);
    EXPECT_NE(std::get<1>(spawned).find("No such file"), std::string::npos) << std::get<1>(spawned);
}

TEST(HelperLauncher, HelperDiesWithTheProcessThatStartedIt) {
    // The probe is a separate program that starts a helper and prints its pid. pclose waits for
    // the probe to end, so by the time the loop starts the helper has lost its parent.
    FILE* probe = ::popen(testpaths::platformOrphanProbe(), "r");
    ASSERT_NE(probe, nullptr);
    int pid = 0;
    ASSERT_EQ(std::fscanf(probe, "%d", &pid), 1);
    ::pclose(probe);
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
        // A zombie awaiting its new parent counts as gone.
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), {});
        // In /proc/<pid>/stat the state letter follows the parenthesis that closes the command
        // name, so ") Z" marks a zombie. Once the pid is gone the file cannot be opened and the
        // text is empty.
        gone = all.empty() || all.find(") Z") != std::string::npos;
        if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << "helper " << pid << " outlived its parent";
}

TEST(HelperLauncher, FolderLauncherFindsHelpersBesideItself) {
    const fs::path folder = fs::temp_directory_path() / "helpers";
    fs::create_directories(folder);
    {
        // The inner scope closes the stream, so the script is complete on disk before the launcher
        // looks at it.
        std::ofstream script(folder / "helper");
        script << "#!/bin/sh\nexit 0\n";
    }
    FolderHelperLauncher launcher(folder);
    // prepare checks the file without starting it: existing is not enough, it must also be
    // executable. The same call succeeds once the permissions are set.
    EXPECT_EQ(launcher.prepare("helper").index(), 1u) << "not executable yet";
    fs::permissions(folder / "helper", fs::perms::owner_all);
    auto prepared = launcher.prepare("helper");
    ASSERT_EQ(prepared.index(), 0u);
    EXPECT_EQ(std::get<0>(prepared).executable, folder / "helper");
    // The name must denote a helper inside the folder. One that steps out of it gets an error,
    // just like one that does not exist.
    EXPECT_EQ(launcher.prepare("../helper").index(), 1u);
    EXPECT_EQ(launcher.prepare("missing").index(), 1u);
}

TEST(SingleInstance, SecondLaunchHandsItsArgumentsOver) {
    const fs::path folder = fs::temp_directory_path() / "instance";
    SingleInstance first;
    std::string error;
    ASSERT_EQ(first.acquire(folder, "app.test", {"first"}, error), SingleInstance::Role::Primary) << error;
    std::vector<std::string> received;
    // The callback writes to a plain vector without a lock. The loop below pumps the default main
    // context on this thread, and that is where the handed-over arguments are expected to arrive.
    first.listen([&](std::vector<std::string> args) { received = std::move(args); });
    // The second launch needs a thread of its own, because the first instance has to be pumped
    // here while the other hands over. Use no ASSERT between this line and the join: an early
    // return would destroy a joinable thread and end the whole test program.
    std::thread second([&] {
        SingleInstance other;
        std::string otherError;
        EXPECT_EQ(other.acquire(folder, "app.test", {"tessarine-desktop", "--x"}, otherError),
                  SingleInstance::Role::HandedOver);
    });
    for (int i = 0; i < 500 && received.empty(); ++i) {
        // FALSE keeps the iteration from blocking, so the loop stays bounded by its 500 rounds
        // even when nothing arrives.
        g_main_context_iteration(nullptr, FALSE);
        std::this_thread::sleep_for(2ms);
    }
    second.join();
    EXPECT_EQ(received, (std::vector<std::string>{"tessarine-desktop", "--x"}));
}

// Both instances live in one process and use the same folder and id, so the second becomes primary
// only if release really gives the lock up.
TEST(SingleInstance, AReleasedLockMakesTheNextLaunchAPrimaryOfItsOwn) {
    const fs::path folder = fs::temp_directory_path() / "instance-release";
    SingleInstance first;
    std::string error;
    ASSERT_EQ(first.acquire(folder, "app.test", {"first"}, error), SingleInstance::Role::Primary) << error;
    first.listen([](std::vector<std::string>) {});
    first.release();
    SingleInstance next;
    EXPECT_EQ(next.acquire(folder, "app.test", {"next"}, error), SingleInstance::Role::Primary) << error;
    first.release();  // a second release leaves the newer primary's socket alone
    EXPECT_TRUE(fs::exists(folder / "app.test.sock"));
}

// A quit drops what is queued at once and waits for a running job only
// until its deadline.
TEST(WorkerPool, AbandonDropsQueuedJobsAndStopByWaitsOnlyUntilItsDeadline) {
    // With one worker at most, a second job has to stay in the queue for as long as the first one
    // runs.
    WorkerPool pool("test-abandon", 1, 1);
    std::promise<void> release;
    auto gate = release.get_future().share();
    std::promise<void> begun;
    std::atomic<int> ran{0};
    // The gate is captured by copy, so the job owns its handle to the shared state and stays
    // blocked until release is set.
    pool.submit([&, gate] { begun.set_value(); gate.wait(); ++ran; });
    // Waits until the first job is really running. If it were still queued, abandon would drop it
    // too and the final count would be 0, not 1.
    begun.get_future().wait();
    auto queued = std::make_shared<std::packaged_task<int()>>([&] { ++ran; return 1; });
    auto answer = queued->get_future();
    pool.submit([queued] { (*queued)(); });
    // Leaves the queue's copy as the sole owner of the packaged task. Dropping the job then
    // destroys the task and breaks its promise. While this pointer lived, answer.get() would wait
    // forever.
    queued.reset();
    pool.abandon();
    EXPECT_THROW(answer.get(), std::future_error) << "a dropped job's caller hears of it at once";
    EXPECT_FALSE(pool.submit([&] { ++ran; }));
    // The gate is still shut, so the 50 ms pass and stopBy must return false without waiting for
    // the job.
    EXPECT_FALSE(pool.stopBy(std::chrono::steady_clock::now() + 50ms)) << "the running job holds its worker";
    release.set_value();
    EXPECT_TRUE(pool.stopBy(std::chrono::steady_clock::now() + 10s));
    // Just the gated job counts: 1 from it, 0 from the dropped one and 0 from the one refused
    // after abandon.
    EXPECT_EQ(ran.load(), 1);
    EXPECT_EQ(pool.threadCount(), 0u);
}

TEST(TaskPools, StopByJoinsIdlePoolsAndLanes) {
    TaskPools pools = TaskPools::createDefault();
    auto lane = pools.lanes->lane("test");
    ASSERT_TRUE(lane);
    std::promise<void> done;
    lane->submit([&] { done.set_value(); });
    // The job must have finished before abandon, which would otherwise be free to drop it and
    // leave this wait unanswered.
    done.get_future().wait();
    pools.abandon();
    // After abandon no lane is handed out, but the handle taken earlier stays valid and can still
    // be asked for its thread count.
    EXPECT_EQ(pools.lanes->lane("test"), nullptr);
    EXPECT_TRUE(pools.stopBy(std::chrono::steady_clock::now() + 10s));
    EXPECT_EQ(lane->threadCount(), 0u);
    EXPECT_EQ(pools.tasks->threadCount(), 0u);
}

// A render under way at a quit, and one that starts after it, leave no file
// behind and fail.
bool quitLeavesNoRenderFile() {
    // Builds a name function for each case. The tag goes into the file name so that the folder
    // scan below can recognise what the case left behind.
    const auto renderName = [](const char* tag) {
        return [tag](std::uint64_t ms) { return std::string("tessarine_quit_test_") + tag + "_" + std::to_string(ms) + ".wav"; };
    };
    fs::path written;
    // The callback stands for a render caught by a quit. It writes half a file, quits, checks that
    // the partial file went at once, then writes it again as a busy encoder would. It reports
    // success if the first removal worked, so the failure checked below has to come from the quit.
    const NewRenderFile file = produceNewRenderFile(1, renderName("produce"), [&](const fs::path& partial) {
        std::ofstream(partial) << "half";
        written = partial;
        abandonRenderFiles();
        const bool gone = !fs::exists(partial);
        std::ofstream(partial) << "written again after the quit";
        return gone;
    });
    bool clean = !file.ok() && file.error == "the application is quitting" && !fs::exists(written);
    // The scan also finds a file that was moved to its final name, which a look at the partial
    // path alone would miss.
    for (const auto& entry : fs::directory_iterator(renderFolder()))
        if (entry.path().filename().native().find("quit_test_produce") != std::string::npos) clean = false;
    const std::uint8_t bytes[] = {1, 2, 3};
    // This write begins after the quit and must be refused with the same reason.
    const NewRenderFile later = writeNewRenderFile(1, renderName("write"), bytes);
    return clean && !later.ok() && later.error == "the application is quitting";
}

// Abandoning is for good, so the case runs in a process of its own.
TEST(RenderFiles, AQuitRemovesTheFilesOfRendersUnderWayAndOfThoseThatEndAfterIt) {
    // The test body runs in a child process, and the exit code carries the result back. _Exit
    // skips static destructors and exit handlers, so nothing but the function's answer decides the
    // code.
    EXPECT_EXIT(std::_Exit(quitLeavesNoRenderFile() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

// stop differs from abandon: it lets queued work finish. All 50 short jobs must have run when it
// returns, and later submissions are refused.
TEST(WorkerPool, StopRunsWhatIsQueuedThenRefuses) {
    TaskPools pools = TaskPools::createDefault();
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i) pools.tasks->submit([&] { std::this_thread::sleep_for(1ms); ++done; });
    auto value = pools.spawnBlocking([] { return 7; });
    EXPECT_EQ(value.get(), 7);
    pools.stop();
    EXPECT_EQ(done.load(), 50);
    EXPECT_FALSE(pools.tasks->submit([] {}));
    // A refused spawnBlocking still returns a future. Its task never runs, so the caller gets an
    // exception instead of waiting forever.
    auto refused = pools.spawnBlocking([] { return 1; });
    EXPECT_THROW(refused.get(), std::future_error);
    // Stopping twice is allowed.
    pools.stop();
}

TEST(WorkerPool, RunBlockingStaysOnABlockingWorkerAndHopsFromAnyOtherThread) {
    TaskPools pools = TaskPools::createDefault();
    // Returns the id of the thread that did the work, for comparison with the id of the thread
    // that asked.
    auto where = [&] { return pools.runBlocking([] { return std::this_thread::get_id(); }); };
    // Runs fn on the given pool and waits for its result. The packaged task also carries an
    // exception back to the caller, which the last throwing case needs.
    auto onPool = [](WorkerPool& pool, auto fn) {
        auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
        auto result = task->get_future();
        EXPECT_TRUE(pool.submit([task] { (*task)(); }));
        return result.get();
    };
    using Ids = std::pair<std::thread::id, std::thread::id>;  // the caller's, the work's
    // On a blocking worker the work runs in place, so both ids match. The count of 1 below
    // confirms that no second worker was started for it.
    const Ids fromBlocking = onPool(*pools.blocking, [&] { return Ids{std::this_thread::get_id(), where()}; });
    EXPECT_EQ(fromBlocking.first, fromBlocking.second);
    EXPECT_EQ(pools.blocking->threadCount(), 1u);
    // A worker of the other pool is not a blocking worker, so the work must move to a different
    // thread, as it must from the test's own thread below.
    const Ids fromTasks = onPool(*pools.tasks, [&] { return Ids{std::this_thread::get_id(), where()}; });
    EXPECT_NE(fromTasks.first, fromTasks.second);
    EXPECT_NE(where(), std::this_thread::get_id());
    // An exception reaches the caller on both routes: here across threads, and in the next check
    // from work run in place.
    EXPECT_THROW(pools.runBlocking([]() -> int { throw std::runtime_error("x"); }), std::runtime_error);
    EXPECT_THROW(onPool(*pools.blocking, [&] { return pools.runBlocking([]() -> int { throw std::runtime_error("x"); }); }),
                 std::runtime_error);
    pools.stop();
    EXPECT_THROW(pools.runBlocking([] { return 1; }), std::future_error);
}

TEST(WorkerPool, AWaitingJobNeverWaitsForAWorkerAndIdleWorkersEnd) {
    // Zero workers are kept at rest, up to 64 may run, and an idle one ends after 50 ms.
    WorkerPool pool("test-grow", 0, 64, 50ms);
    std::promise<void> opened;
    auto gate = opened.get_future().share();
    std::atomic<int> started{0};
    // Stays below the limit of 64, so every job can have a worker. A pool that queued behind busy
    // workers would never reach 40, since no job ends before the gate opens.
    constexpr int kWaiting = 40;
    for (int i = 0; i < kWaiting; ++i) pool.submit([&started, gate] { ++started; gate.wait(); });
    for (int i = 0; i < 3000 && started.load() < kWaiting; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(started.load(), kWaiting) << "every waiting job has a worker of its own";
    EXPECT_EQ(pool.threadCount(), static_cast<std::size_t>(kWaiting));
    opened.set_value();
    for (int i = 0; i < 3000 && pool.threadCount() > 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(pool.threadCount(), 0u) << "idle workers beyond the minimum end";
    std::promise<int> later;
    // The pool has shrunk to zero threads by now, so this job succeeds only if submit starts a new
    // worker.
    ASSERT_TRUE(pool.submit([&later] { later.set_value(5); }));
    EXPECT_EQ(later.get_future().get(), 5);
    pool.stop();
}

TEST(Invocation, OnlyTheFirstAnswerIsSent) {
    struct Counting : Responder {
        int results = 0, errors = 0;
        void sendResult(std::string) override { ++results; }
        void sendError(std::string) override { ++errors; }
    };
    auto responder = std::make_shared<Counting>();
    Invocation invocation("x", Json::object(), responder);
    // A copy shares the answered state with its original: the resolve through one makes the reject
    // through the other do nothing. Three attempts end in one result and no error.
    Invocation copy = invocation;
    invocation.resolve(1);
    copy.reject("late");
    invocation.resolve(2);
    EXPECT_EQ(responder->results, 1);
    EXPECT_EQ(responder->errors, 0);
    EXPECT_TRUE(copy.answered());
}

TEST(Poisonable, AHolderThatThrowsPoisonsTheLock) {
    Poisonable<int> slot(3);
    {
        // The first guard is released in an orderly way at the end of this scope, which must not
        // poison the lock. It also has to be gone before the lock is taken again.
        auto guard = slot.lock();
        ASSERT_TRUE(guard);
        **guard = 4;
    }
    EXPECT_THROW(
        {
            auto guard = slot.lock();
            throw std::runtime_error("fails while holding");
        },
        std::runtime_error);
    // The exception unwound through a held guard, so the value may be half changed. From then on
    // lock returns nothing instead of a guard.
    EXPECT_FALSE(slot.lock());
}

TEST(AppPaths, FollowXdgFoldersAndHome) {
    ::setenv("XDG_DATA_HOME", "/data/here", 1);
    ::setenv("XDG_CACHE_HOME", "relative/ignored", 1);
    ::setenv("HOME", "/home/p", 1);
    // The absolute data folder is used as given. The cache folder is relative, which the XDG rules
    // treat as unset, so it falls back to .cache under HOME.
    AppPaths paths = AppPaths::resolve("com.example.app");
    EXPECT_EQ(paths.data, fs::path("/data/here/com.example.app"));
    EXPECT_EQ(paths.cache, fs::path("/home/p/.cache/com.example.app"));
}

// Installed, the program's files lie in the package's private folder; in the
// build tree (or a folder of copies) beside the executable.
TEST(AppPaths, ProgramFilesFolderFollowsTheLayout) {
    const fs::path root = fs::temp_directory_path() / "program-files";
    fs::remove_all(root);
    const fs::path installedBin = root / "usr/bin";
    // Normalised because the comparison below is made on the path as written, where a remaining
    // ".." would make two names of one folder differ.
    const fs::path privateFolder = (installedBin / TESSARINE_PRIVATE_FOLDER_FROM_BIN).lexically_normal();
    const fs::path buildBin = root / "build/release/bin";
    fs::create_directories(installedBin);
    fs::create_directories(privateFolder);
    fs::create_directories(buildBin);
    struct Case {
        fs::path executableFolder;
        fs::path expected;
    };
    for (const Case& c : {Case{installedBin, privateFolder}, Case{buildBin, buildBin}}) {
        EXPECT_EQ(programFilesFolder(c.executableFolder), c.expected) << c.executableFolder;
    }
    // Checks the configured relative path itself: from usr/bin it must lead below usr/lib. The
    // trailing slash keeps a sibling whose name merely starts with "lib" from passing.
    EXPECT_TRUE(privateFolder.string().starts_with((root / "usr/lib/").string())) << privateFolder;
    fs::remove_all(root);
}

TEST(JsonWriter, WritesWhatNlohmannReadsBack) {
    const std::vector<std::string> documents = {
        R"(null)", R"(true)", R"(-12)", R"(18446744073709551615)", R"(0.1)", R"(1e300)", R"(-2.5e-7)",
        R"("plain")", R"("quote \" and backslash \\")", R"("tab\t newline\n nul\u0000")", R"("é ü 音")",
        R"([])", R"({})", R"({"b":1,"a":[1,2,{"c":null}],"k\"ey":"v"})",
    };
    for (const auto& text : documents) {
        Json value = Json::parse(text);
        const std::string written = toJsonText(value);
        // Values are compared, not text, because a number may be spelled differently: 1e300 is
        // written as 1e+300.
        EXPECT_EQ(Json::parse(written), value) << text << " -> " << written;
    }
    Json ordered = Json::object();
    ordered["z"] = 1;
    ordered["a"] = 2;
    EXPECT_EQ(toJsonText(ordered), R"({"z":1,"a":2})") << "key order is kept";
    // JSON has no spelling for NaN, so it is written as null.
    EXPECT_EQ(toJsonText(Json(std::nan(""))), "null");
    // Floats keep a fractional part or an exponent; integers stay integers.
    const std::pair<Json, const char*> numbers[] = {
        {Json(120.0), "120.0"}, {Json(0.0), "0.0"}, {Json(-0.0), "-0.0"}, {Json(-3.0), "-3.0"},
        {Json(0.1), "0.1"},     {Json(1e300), "1e+300"}, {Json(static_cast<double>(0.1f)), "0.10000000149011612"},
        {Json(120), "120"},     {Json(-7), "-7"},        {Json(std::uint64_t(18446744073709551615u)), "18446744073709551615"},
    };
    // The float 0.1f is widened to double first, so its exact digits, 0.10000000149011612, appear
    // where the double 0.1 gives just 0.1. Negative zero keeps its sign.
    for (const auto& [number, text] : numbers) EXPECT_EQ(toJsonText(number), text) << number.dump();
    EXPECT_EQ(toJsonText(Json(std::string("\xff"))), "\"\xEF\xBF\xBD\"") << "invalid UTF-8 becomes U+FFFD";
}

TEST(JsonReader, RefusesAKeyGivenTwiceAndNamesIt) {
    struct Case { const char* text; const char* repeated; };
    // A repeat is refused at any depth, and also when both values are equal, as in the last row.
    const Case cases[] = {
        {R"({"k":1,"k":2})", "k"},
        {R"({"edits":[{"x":0.1,"y":0,"x":0.2}]})", "x"},
        {R"({"a":{"b":1},"a":{"b":1}})", "a"},
    };
    for (const auto& c : cases) {
        std::string repeated;
        EXPECT_FALSE(readJson(c.text, &repeated)) << c.text;
        EXPECT_EQ(repeated, c.repeated) << c.text;
    }
    std::string none;
    EXPECT_TRUE(readJson(R"({"edits":[{"x":0.1},{"x":0.2}],"x":1})", &none)) << "the same key in different objects";
    EXPECT_TRUE(none.empty());
    // The object is never closed. This is a syntax fault, so the out parameter must stay empty,
    // which lets a caller tell it from a repeated key.
    EXPECT_FALSE(readJson("{\"k\":1", &none));
    EXPECT_TRUE(none.empty()) << "other faults name no key";

    // A large object keeps its order, and a repeat after many keys is still found
    // (its speed is measured by command_arguments_bench).
    std::string large = "{";
    for (int i = 0; i < 100000; ++i) large += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":" + std::to_string(i);
    // The closing brace goes onto a temporary, so "large" stays open and can take the repeated key
    // further down.
    auto read = readJson(large + "}");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), 100000u);
    EXPECT_EQ(read->begin().key(), "k0");
    EXPECT_EQ((*read)["k99999"], 99999);
    std::string repeated;
    EXPECT_FALSE(readJson(large + ",\"k5\":0}", &repeated));
    EXPECT_EQ(repeated, "k5");
}

TEST(JsonReader, ReadsWhatTheGeneralParserReads) {
    const std::vector<std::string> valid = {
        R"({})", R"([])", R"( {"a" : [ 1 , -2 , 3.5 , -0.0 , 1e3 , 2E-2 ] } )", R"("plain")",
        R"("esc \" \\ \/ \b \f \n \r \t")", R"("\u00e9\u00FC\u97f3 \ud83c\udfb5")", R"("é ü 音 🎵")",
        R"({"n":null,"t":true,"f":false,"nested":{"deep":[[[{}]]]}})", R"(18446744073709551615)",
        R"(-9223372036854775808)", R"(18446744073709551616)", R"(-9223372036854775809)", R"(0)", R"(-0)",
        R"(1e-400)",
    };
    for (const auto& text : valid) {
        auto mine = readJson(text);
        ASSERT_TRUE(mine) << text;
        EXPECT_EQ(*mine, Json::parse(text)) << text;
        // The type is compared too, because nlohmann treats an integer and a float of equal value
        // as equal. 18446744073709551615 still fits an unsigned 64-bit integer, while one more has
        // to become a float.
        EXPECT_EQ(mine->type(), Json::parse(text).type()) << text;
    }
    // Besides broken syntax, the rows hold raw bytes that are not UTF-8: a byte that starts no
    // sequence, a sequence cut short and an encoded surrogate. 1e400 overflows a double and is
    // refused, whereas 1e-400 above is accepted.
    const std::vector<std::string> invalid = {
        "", " ", "{", "}", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "01", "1.", ".5", "1e", "-", "+1",
        "\"unterminated", "\"bad \\x escape\"", "\"\\u12\"", "\"tab\there\"", "tru", "nul", "[1] 2",
        "\"\xff\"", "\"\xc3\"", "\"\xed\xa0\x80\"", "NaN", "Infinity", "1e400",
    };
    for (const auto& text : invalid) EXPECT_FALSE(readJson(text)) << text;
}

TEST(JsonReader, LoneSurrogatesBecomeReplacementCharacters) {
    // The expected text is split into two literals because a hex escape takes every hex digit that
    // follows, and "b" is one.
    EXPECT_EQ(readJson(R"("a\ud800b")")->get<std::string>(), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(readJson(R"("\udc00")")->get<std::string>(), "\xEF\xBF\xBD");
    // The second escape is no low surrogate, so it must not be swallowed with the first: the half
    // pair is replaced and "A" is kept.
    EXPECT_EQ(readJson(R"("\ud800\u0041")")->get<std::string>(), "\xEF\xBF\xBD" "A");
}

TEST(JsonReader, RefusesNestingBeyondItsDepth) {
    // Both texts are balanced, so depth alone decides. A limit somewhere between 100 and 100000
    // keeps deep input from exhausting the stack.
    EXPECT_FALSE(readJson(std::string(100000, '[') + std::string(100000, ']')));
    EXPECT_TRUE(readJson(std::string(100, '[') + std::string(100, ']')));
}
