// How long a start from silence takes to return, through the rack against a
// plain one of the same sample in the same run, on the device of the run
// (a JACK dummy: `bash scripts/jack-run.sh build/release/bin/engine_start_bench`).
#include "tessarine_engine.h"

#include "support/WavFixtures.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

namespace {

int cachedSine()
{
    static const int id = [] {
        const auto file = tessarine::testing::writeSine(
            tessarine::testing::testFolder().getChildFile("bench-start.wav"), 48000, 2, 48000, 440);
        return tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8());
    }();
    return id;
}

// Arg 0: a plain start (the reference); 1: the same through the rack.
void BM_StartFromSilence(benchmark::State& state)
{
    const bool processed = state.range(0) == 1;
    const int id = cachedSine();
    if (id <= 0) {
        state.SkipWithError("no device or no sample");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        tessarine_engine_stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        state.ResumeTiming();
        const int result = processed ? tessarine_engine_play_cached_with_processing(id, "{}", 50.0f, 0)
                                     : tessarine_engine_play_cached(id, 0.0f, 50.0f);
        if (result != 0)
            state.SkipWithError("the start was refused");
    }
    tessarine_engine_stop();
}
BENCHMARK(BM_StartFromSilence)->Arg(0)->Arg(1)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (tessarine_engine_init() != 0)
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    tessarine_engine_shutdown();
    return 0;
}
