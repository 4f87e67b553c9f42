// Ratios against references measured in the same run: a 64 MiB blob stored
// and loaded through the library audio cache against a plain fsynced copy and
// read of the same bytes; a workspace save of 20 assets against writing the
// same files plainly; a scan of 10,000 WAV files against a bare folder walk.
#include "LibraryAudioCache.h"
#include "MySamples.h"
#include "SampleDriveBench.h"
#include "WorkspaceCommands.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tessarine::storage;
using Clock = std::chrono::steady_clock;

namespace {

// Gives a bench an empty folder of its own. Whatever stood under that name is deleted, so two
// folders in use at once need different names, as "cache" and "plain" have.
fs::path benchFolder(const std::string& name)
{
    const char* tmp = std::getenv("TMPDIR");
    fs::path folder = fs::path(tmp != nullptr ? tmp : "/tmp") / "storage-bench" / name;
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

// The same seed gives the same bytes. The generator fills whole 8-byte words, so a size that is no
// multiple of 8 ends in up to 7 zero bytes; the sizes used here, 64 MiB and 1 MiB, divide evenly.
std::vector<std::uint8_t> randomBytes(std::size_t size, unsigned seed)
{
    std::mt19937_64 rng(seed);
    std::vector<std::uint8_t> out(size);
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const auto v = rng();
        std::memcpy(&out[i], &v, 8);
    }
    return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The reference: write, fsync, rename, read back.
void plainCopy(const fs::path& folder, const std::vector<std::uint8_t>& bytes, const std::string& name)
{
    // The temporary file sits in the target folder so that the rename stays within one file system
    // and replaces an earlier copy of that name in one step.
    const fs::path temp = folder / (name + ".part");
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (::write(fd, bytes.data(), bytes.size()) != (ssize_t) bytes.size())
        std::abort();
    ::fsync(fd);
    ::close(fd);
    fs::rename(temp, folder / name);
    std::ifstream in(folder / name, std::ios::binary);
    std::vector<char> back(bytes.size());
    in.read(back.data(), (std::streamsize) back.size());
    benchmark::DoNotOptimize(back.data());
}

void BM_CacheStoreAndLoad64MiB(benchmark::State& state)
{
    const fs::path data = benchFolder("cache");
    auto cache = LibraryAudioCache::open(Result<fs::path>(data));
    const fs::path plain = benchFolder("plain");
    double measured = 0, reference = 0;
    unsigned seed = 1;
    for (auto _ : state) {
        // Each round takes a new seed, so no blob repeats one stored before. The increment also
        // drives the turn-taking: round one leaves seed at 2 and the reference goes first, round
        // two leaves 3 and the cache does.
        const auto bytes = randomBytes(64u << 20, seed++);
        // Whichever writes first after the fresh bytes pays for the page
        // cache's writeback, so the two take turns going first.
        const bool referenceFirst = seed % 2 == 0;
        // Declared outside the lambda because the reference may run before or after the timed
        // cache work, and its time is added up only once both are done.
        double referenceSeconds = 0;
        auto runReference = [&] {
            const auto start = Clock::now();
            plainCopy(plain, bytes, "copy.bin");
            referenceSeconds = seconds(Clock::now() - start);
        };
        if (referenceFirst)
            runReference();
        auto t0 = Clock::now();
        auto stored = cache->store(bytes);
        // The load needs the uri that the store answered, so the two run in this order and are
        // timed as one span.
        auto loaded = cache->load_uri(stored->uri);
        benchmark::DoNotOptimize(loaded->data());
        auto t1 = Clock::now();
        if (!referenceFirst)
            runReference();
        measured += seconds(t1 - t0);
        reference += referenceSeconds;
        state.SetIterationTime(seconds(t1 - t0));
        // Clearing comes after both times are taken, so it counts for neither side, and the next
        // round does not start on top of this one's blob.
        cache->clear();
    }
    // A ratio of sums over all rounds, not a mean of ratios: 3 s against 2 s in total gives 1.5.
    state.counters["vs_plain_copy"] = measured / reference;
}
// Manual time reports what SetIterationTime was given, which leaves out making the bytes and the
// reference. Six rounds, an even number, give each side the first turn three times.
BENCHMARK(BM_CacheStoreAndLoad64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(6);

void BM_WorkspaceSaveOf20Assets(benchmark::State& state)
{
    const fs::path data = benchFolder("workspace");
    auto store = WorkspaceStore::open(Result<fs::path>(data));
    const fs::path plain = benchFolder("workspace-plain");
    double measured = 0, reference = 0;
    unsigned seed = 100;
    for (auto _ : state) {
        std::vector<std::vector<std::uint8_t>> assets;
        // Twenty assets a round over five rounds use seeds 100 to 199, so no asset's bytes come
        // back in a later round.
        for (int i = 0; i < 20; ++i)
            assets.push_back(randomBytes(1u << 20, seed++));
        // One array holding a single number of 100,000 digits: valid JSON of 100,011 bytes.
        const std::string stateJson = "{\"tray\":[" + std::string(100'000, '1') + "]}";
        auto t0 = Clock::now();
        std::vector<std::string> ids;
        for (const auto& a : assets)
            ids.push_back(store->store_bytes(a, "sample.wav")->assetId);
        // The save names its assets by id, so all twenty are stored first; both steps belong to
        // the measured span.
        auto saved = workspace_save(*store, std::nullopt, "Session", stateJson, ids);
        benchmark::DoNotOptimize(saved.ok());
        auto t1 = Clock::now();
        for (int i = 0; i < 20; ++i)
            plainCopy(plain, assets[i], "asset" + std::to_string(i));
        // The state text is the twenty-first file of the reference, standing beside the twenty
        // assets. t1 closes the store's span and opens this one.
        plainCopy(plain, std::vector<std::uint8_t>(stateJson.begin(), stateJson.end()), "manifest");
        auto t2 = Clock::now();
        measured += seconds(t1 - t0);
        reference += seconds(t2 - t1);
        state.SetIterationTime(seconds(t1 - t0));
    }
    state.counters["vs_plain_writes"] = measured / reference;
}
BENCHMARK(BM_WorkspaceSaveOf20Assets)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ScanOf10000WavFiles(benchmark::State& state)
{
    const fs::path root = benchFolder("scan");
    for (int f = 0; f < 100; ++f) {
        // Ten kits share a pack: f = 37 gives "Pack 3/Kit 37". With 100 files in each of 100 kits
        // the tree holds 10,000.
        const fs::path folder = root / ("Pack " + std::to_string(f / 10)) / ("Kit " + std::to_string(f));
        fs::create_directories(folder);
        for (int i = 0; i < 100; ++i)
            std::ofstream(folder / ("hit_" + std::to_string(i) + ".wav"));
    }
    double measured = 0, reference = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto folders = scan_my_samples_root(root.string());
        benchmark::DoNotOptimize(folders.ok());
        auto t1 = Clock::now();
        std::size_t count = 0;
        // The walk also visits the pack and kit folders, whose names have no extension and so add
        // nothing to the count.
        for (const auto& e : fs::recursive_directory_iterator(root))
            count += e.path().extension() == ".wav";
        benchmark::DoNotOptimize(count);
        auto t2 = Clock::now();
        measured += seconds(t1 - t0);
        reference += seconds(t2 - t1);
        state.SetIterationTime(seconds(t1 - t0));
    }
    state.counters["vs_bare_walk"] = measured / reference;
}
BENCHMARK(BM_ScanOf10000WavFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    // Checked before the benchmark library sees the arguments: a child started by the drive bench
    // must scan its one root and exit, without running any benchmark itself.
    if (argc == 3 && std::string(argv[1]) == kScanChildFlag)
        return run_scan_child(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
