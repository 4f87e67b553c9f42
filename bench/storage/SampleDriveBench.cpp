// A whole sample drive: 300,000 WAV files in 30,000 folders scanned as the
// MY SAMPLES root, against a plain `find` of the same tree in the same run.
// Each runs as its own process, so both peaks are whole-process peaks
// (ru_maxrss), beside the scanning process's peak over an empty root and the
// size of the texts its answer holds; time is each process from start to exit.
#include "SampleDriveBench.h"

#include "MySamples.h"
#include "SampleTree.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace tessarine::storage;

namespace {

constexpr int kPacks = 300, kKitsPerPack = 100, kFilesPerKit = 10;

struct ChildRun {
    double seconds = 0;
    double peakMiB = 0;
    std::string output;
};

// Runs a program to its end, its standard output read back.
ChildRun runChild(const std::vector<std::string>& argv)
{
    int out[2];
    if (::pipe(out) != 0)
        std::abort();
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ChildRun run;
    char buffer[65536];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        if (run.output.size() < 4096)
            run.output.append(buffer, (std::size_t) n);
    ::close(out[0]);
    int status = 0;
    struct rusage usage {};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakMiB = double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    return run;
}

void BM_ScanOfAWholeSampleDrive(benchmark::State& state)
{
    const fs::path root = generate_sample_tree("drive", kPacks, kKitsPerPack, kFilesPerKit);
    double scanSeconds = 0, findSeconds = 0, scanPeak = 0, findPeak = 0;
    std::string answer;
    for (auto _ : state) {
        const ChildRun scan = runChild({"/proc/self/exe", kScanChildFlag, root.string()});
        const ChildRun find = runChild({"find", root.string(), "-iname", "*.wav"});
        scanSeconds += scan.seconds;
        findSeconds += find.seconds;
        scanPeak = std::max(scanPeak, scan.peakMiB);
        findPeak = std::max(findPeak, find.peakMiB);
        answer = scan.output;
        state.SetIterationTime(scan.seconds);
    }
    // The scanning process's own size before it holds anything: an empty root.
    const fs::path empty = root.parent_path() / "drive-empty";
    fs::create_directories(empty);
    const double idlePeak = runChild({"/proc/self/exe", kScanChildFlag, empty.string()}).peakMiB;
    fs::remove_all(empty);
    unsigned long long folders = 0, files = 0, answerBytes = 0;
    if (std::sscanf(answer.c_str(), "%llu %llu %llu", &folders, &files, &answerBytes) != 3 ||
        folders != (unsigned long long) kPacks * kKitsPerPack || files != folders * kFilesPerKit)
        state.SkipWithError(("the scan answered " + answer).c_str());
    state.counters["time_vs_find"] = scanSeconds / findSeconds;
    state.counters["scan_peak_MiB"] = scanPeak;
    state.counters["scan_idle_peak_MiB"] = idlePeak;
    state.counters["find_peak_MiB"] = findPeak;
    state.counters["peak_vs_find"] = scanPeak / findPeak;
    state.counters["answer_MiB"] = double(answerBytes) / (1024.0 * 1024.0);
    fs::remove_all(root);
}
BENCHMARK(BM_ScanOfAWholeSampleDrive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int run_scan_child(const char* root)
{
    auto folders = scan_my_samples_root(root);
    if (!folders) {
        std::fprintf(stderr, "%s\n", folders.error().c_str());
        return 1;
    }
    // The answer's own size: the texts it holds.
    std::size_t files = 0, bytes = 0;
    for (const auto& f : *folders) {
        files += f.files.size();
        bytes += f.name.size() + f.relativePath.size();
        for (const auto& path : f.files)
            bytes += path.size();
    }
    std::printf("%zu %zu %zu\n", folders->size(), files, bytes);
    return 0;
}
