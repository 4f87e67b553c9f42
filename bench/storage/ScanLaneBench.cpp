// The MY SAMPLES scan of 100,000 WAV files in 5,000 folders through the real
// command registry, as the page sends it: how long it takes to answer, and how
// long a command of the engine's ordered lane sent right after it waits for
// its turn; against a bare walk of the same tree in the same run.
#include "SampleTree.h"
#include "StorageRoom.h"

#include "shell/DesktopRoom.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPacks = 50, kKitsPerPack = 100, kFilesPerKit = 20;

// Notes when its one answer came.
class AnswerClock : public tessarine::platform::Responder {
public:
    void sendResult(std::string) override { note(true); }
    void sendError(std::string) override { note(false); }
    // Seconds from `start` to the answer, negative for an error.
    double waitSince(Clock::time_point start)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        answered_.wait(lock, [this] { return at_.has_value(); });
        const double seconds = std::chrono::duration<double>(*at_ - start).count();
        return ok_ ? seconds : -1.0;
    }

private:
    void note(bool ok)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        at_ = Clock::now();
        ok_ = ok;
        answered_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable answered_;
    std::optional<Clock::time_point> at_;
    bool ok_ = false;
};

void BM_ScanOf100000FilesBesideTheEngineLane(benchmark::State& state)
{
    using namespace tessarine;
    const fs::path root = generate_sample_tree("lane-tree", kPacks, kKitsPerPack, kFilesPerKit);
    shell::CommandRegistry registry;
    std::vector<shell::SetupStep> setupSteps;
    shell::DesktopRoom room(registry, setupSteps);
    storage::registerStorageRoom(room);
    // Stands for any engine command: it runs where they do.
    registry.add("lane_probe", shell::CommandMode::Ordered, [](shell::CommandCall&) { return shell::CommandOutcome::none(); });
    platform::TaskPools pools = platform::TaskPools::createDefault();
    const shell::CommandEnvironment environment{nullptr, &pools, nullptr};

    double scanSeconds = 0, waitSeconds = 0, walkSeconds = 0;
    for (auto _ : state) {
        auto scan = std::make_shared<AnswerClock>(), probe = std::make_shared<AnswerClock>();
        const auto start = Clock::now();
        registry.dispatch(platform::Invocation("scan_my_samples_root", {{"rootPath", root.string()}}, scan), environment);
        registry.dispatch(platform::Invocation("lane_probe", platform::Json::object(), probe), environment);
        const double waited = probe->waitSince(start), scanned = scan->waitSince(start);
        if (waited < 0 || scanned < 0) {
            state.SkipWithError("a command failed");
            break;
        }
        const auto walkStart = Clock::now();
        std::size_t wavs = 0;
        for (const auto& entry : fs::recursive_directory_iterator(root))
            wavs += entry.path().extension() == ".wav";
        benchmark::DoNotOptimize(wavs);
        walkSeconds += std::chrono::duration<double>(Clock::now() - walkStart).count();
        scanSeconds += scanned;
        waitSeconds += waited;
        state.SetIterationTime(waited);
    }
    const double runs = (double) state.iterations();
    state.counters["scan_ms"] = 1000.0 * scanSeconds / runs;
    state.counters["lane_wait_ms"] = 1000.0 * waitSeconds / runs;
    state.counters["bare_walk_ms"] = 1000.0 * walkSeconds / runs;
    state.counters["scan_vs_bare_walk"] = scanSeconds / walkSeconds;
    state.counters["lane_wait_vs_scan"] = waitSeconds / scanSeconds;
    pools.stop();
    fs::remove_all(root);
}
BENCHMARK(BM_ScanOf100000FilesBesideTheEngineLane)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace
