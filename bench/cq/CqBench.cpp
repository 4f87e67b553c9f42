// Constant-Q analysis and synthesis of 10 s of mono audio at 48 kHz with the
// engine's settings (48 bands per octave from 20 Hz, overlap 0.7). The
// "realtime" counters are seconds of audio per second of one core.
#include "cq/CqAnalyser.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

// Times the analyser on 10 s of noise: full analysis, full synthesis, a 20 ms synthesis and bare
// construction. Input and analyser are built before the timed loop, except in the construction
// benchmark, where building is the work. The two full-length ones convert their iterations to
// audio time through setRealtime.
constexpr double kRate = 48000.0;
constexpr int64_t kFrames = 480000;

// The seed is fixed, so the benchmarks that call this all work on the same samples.
std::vector<float> whiteNoise()
{
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(kFrames);
    for (auto& v : x)
        v = d(rng);
    return x;
}

CqAnalyser engineAnalyser(double overlap)
{
    return CqAnalyser({48.0, 20.0 / kRate, 440.0 / kRate}, {overlap, 1e-5});
}

void setRealtime(benchmark::State& state)
{
    // The library multiplies these 10 s by the iterations and divides by elapsed time: 5
    // iterations in 1 s give 50.
    state.counters["realtime"] = benchmark::Counter((double) kFrames / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_CqAnalysis(benchmark::State& state)
{
    const auto x = whiteNoise();
    const auto analyser = engineAnalyser(state.range(0) / 100.0);
    // Untimed first pass: one-off costs stay out of the loop, and its result feeds the size
    // counter below.
    auto warm = analyser.analyse(x.data(), kFrames);
    for (auto _ : state) {
        auto set = analyser.analyse(x.data(), kFrames);
        benchmark::DoNotOptimize(set.rows.data());
    }
    setRealtime(state);
    state.counters["bytesPerSample"] = (double) (warm.coefficientCount() * sizeof(std::complex<float>)) / (double) kFrames;
}

void BM_CqSynthesis(benchmark::State& state)
{
    const auto x = whiteNoise();
    const auto analyser = engineAnalyser(state.range(0) / 100.0);
    const auto set = analyser.analyse(x.data(), kFrames);
    std::vector<float> y(kFrames);
    analyser.synthesise(set, 0, kFrames, y.data());
    for (auto _ : state) {
        analyser.synthesise(set, 0, kFrames, y.data());
        benchmark::DoNotOptimize(y.data());
    }
    setRealtime(state);
    double s = 0, e = 0;
    // Compares the last timed pass with the input: an error of a thousandth of the amplitude gives
    // s / e = 1e6, so 60 dB.
    for (int64_t i = 0; i < kFrames; ++i) {
        s += (double) x[i] * x[i];
        e += ((double) x[i] - y[i]) * ((double) x[i] - y[i]);
    }
    state.counters["snrDb"] = 10.0 * std::log10(s / e);
}

// What a short spectral stroke resynthesises: 20 ms inside the 10 s.
void BM_CqRegionSynthesis(benchmark::State& state)
{
    const auto x = whiteNoise();
    const auto analyser = engineAnalyser(0.7);
    const auto set = analyser.analyse(x.data(), kFrames);
    // 240960 - 240000 = 960 samples, 20 ms at 48 kHz.
    std::vector<float> y(960);
    analyser.synthesise(set, 240000, 240960, y.data());
    for (auto _ : state) {
        analyser.synthesise(set, 240000, 240960, y.data());
        benchmark::DoNotOptimize(y.data());
    }
}

// Building an analyser happens on every engine call.
void BM_CqAnalyserConstruction(benchmark::State& state)
{
    for (auto _ : state) {
        auto analyser = engineAnalyser(0.7);
        benchmark::DoNotOptimize(analyser.bandpassBands());
    }
}

} // namespace

// The argument is the overlap in percent, 70 becoming 0.7.
BENCHMARK(BM_CqAnalysis)->Arg(70)->Arg(85)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CqSynthesis)->Arg(70)->Arg(85)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CqRegionSynthesis)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CqAnalyserConstruction)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
