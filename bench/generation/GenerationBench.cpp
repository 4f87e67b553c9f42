// The constant-Q partial morph of two 2 s stereo samples against real time
// ("x_realtime": seconds of audio per second of processing), next to a plain
// constant-Q analysis and resynthesis of the same audio.
#include "generation/CqtPartialMorph.h"
#include "cq/CqtSettings.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

namespace {

constexpr double kRate = 44100.0;
constexpr int kFrames = (int) (2 * kRate);

juce::AudioBuffer<float> testSignal(double hz, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-0.05f, 0.05f);
    juce::AudioBuffer<float> buffer(2, kFrames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kFrames; ++i)
            buffer.setSample(ch, i, 0.5f * (float) std::sin(2.0 * M_PI * hz * (1 + 0.01 * ch) * i / kRate) + noise(rng));
    return buffer;
}

// The kit's window tables and FFT plans are made once per process.
void warmUp()
{
    static const bool done = [] {
        const auto a = testSignal(220, 1);
        tessarineRenderPartialMorph(a, kRate, a, kRate, 50.0f, 0, 172.0f, 1);
        return true;
    }();
    (void) done;
}

void reportRealtime(benchmark::State& state)
{
    state.counters["x_realtime"] = benchmark::Counter(2.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}

// Reference: the unchanged constant-Q roundtrip of A.
void BM_CqRoundtrip2sStereo(benchmark::State& state)
{
    const auto a = testSignal(220, 1);
    juce::AudioBuffer<float> out(2, kFrames);
    warmUp();
    for (auto _ : state) {
        const auto analyser = tessarine::tessarineMakeCqtAnalyser(kRate, tessarine::kCqtMorphOverlap);
        for (int ch = 0; ch < 2; ++ch) {
            const auto set = analyser.analyse(a.getReadPointer(ch), kFrames);
            analyser.synthesise(set, 0, kFrames, out.getWritePointer(ch));
        }
        benchmark::DoNotOptimize(out.getReadPointer(0));
    }
    reportRealtime(state);
}

void BM_PartialMorph2sStereo(benchmark::State& state)
{
    const auto a = testSignal(220, 1);
    const auto b = testSignal(330, 2);
    const int mode = (int) state.range(0);
    warmUp();
    for (auto _ : state) {
        auto out = tessarineRenderPartialMorph(a, kRate, b, kRate, 50.0f, mode, 172.0f, 1);
        benchmark::DoNotOptimize(out->getReadPointer(0));
    }
    reportRealtime(state);
}

} // namespace

BENCHMARK(BM_CqRoundtrip2sStereo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PartialMorph2sStereo)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
