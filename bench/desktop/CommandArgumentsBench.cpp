// The command channel's argument reader on one object of 100,000 keys,
// against nlohmann's general parser (a sorted map) on the same text: the
// ratio stays near one while the reader's key checks are linear.
#include "platform/JsonReader.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string objectOfKeys(int count)
{
    std::string text = "{";
    for (int i = 0; i < count; ++i)
        text += (i == 0 ? "\"k" : ",\"k") + std::to_string(i) + "\":" + std::to_string(i);
    return text + "}";
}

void BM_ArgumentsOf100000Keys(benchmark::State& state)
{
    const std::string text = objectOfKeys(100000);
    double measured = 0, reference = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        auto mine = tessarine::platform::readJson(text);
        benchmark::DoNotOptimize(mine.has_value());
        auto t1 = Clock::now();
        auto general = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(general.size());
        auto t2 = Clock::now();
        measured += seconds(t1 - t0);
        reference += seconds(t2 - t1);
        state.SetIterationTime(seconds(t1 - t0));
    }
    state.counters["vs_general_parser"] = measured / reference;
}
BENCHMARK(BM_ArgumentsOf100000Keys)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
