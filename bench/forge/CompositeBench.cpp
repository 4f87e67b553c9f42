// The composite preview against real time: a typical forge (four regions of
// a 1.5 s stereo snare at 48 kHz) on a cache miss and on a hit, the miss also
// as a ratio to one constant-Q analysis plus synthesis of the same audio, and
// the morph join alone. Needs the engine's output device (JACK dummy).
#include "BenchRealtime.h"
#include "TessarineAudioEngine.h"
#include "forge/KilnworthMorphJoin.h"
#include "forge/KilnworthRecipe.h"
#include "cq/CqtSettings.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr double kRate = 48000.0;
constexpr int kFrames = (int) (1.5 * kRate);

std::unique_ptr<juce::AudioBuffer<float>> snare(uint32_t seed)
{
    auto b = std::make_unique<juce::AudioBuffer<float>>(2, kFrames);
    for (int ch = 0; ch < 2; ++ch) {
        uint32_t state = seed * 2654435761u + (uint32_t) ch;
        for (int i = 0; i < kFrames; ++i) {
            state = state * 1664525u + 1013904223u;
            const float t = (float) i / (float) kRate;
            b->setSample(ch, i, 0.5f * ((float) (state >> 8) / 8388608.0f - 1.0f) * std::exp(-18.0f * t)
                                    + 0.4f * std::sin(2.0f * (float) M_PI * 190.0f * t) * std::exp(-6.0f * t));
        }
    }
    return b;
}

bool engineReady(benchmark::State& state)
{
    setenv("JACK_NO_START_SERVER", "1", 1);
    if (gAudioEngine.isReady() || gAudioEngine.initialise() == 0)
        return true;
    state.SkipWithError("needs an output device (the JACK dummy server)");
    return false;
}

KilnworthRecipe typicalRecipe()
{
    auto& e = gAudioEngine;
    std::lock_guard<std::mutex> lock(e.mainMutex);
    KilnworthRecipe r;
    r.transientSampleId = e.insertCachedSampleLocked(snare(1), kRate, "bench");
    r.bodySampleId = e.insertCachedSampleLocked(snare(2), kRate, "bench");
    r.tailSampleId = e.insertCachedSampleLocked(snare(3), kRate, "bench");
    r.overtoneSampleId = e.insertCachedSampleLocked(snare(4), kRate, "bench");
    r.bodyStartMs = 60;
    r.tailStartMs = 300;
    r.transientBodyMorphMs = 40;
    r.bodyTailMorphMs = 80;
    r.transientHpfEnabled = true;
    r.transientHpfHz = 120;
    r.bodyLpfEnabled = true;
    r.bodyLpfHz = 6000;
    r.bodyDrive = 30;
    r.tailDist = 20;
    r.tailWidth = 40;
    r.overtoneEndMs = 400;
    r.overtoneVolume = 30;
    r.totalDurationMs = 1500;
    return r;
}

// The step trace goes to /dev/null while the forge runs.
struct QuietStderr {
    QuietStderr() : saved(dup(2))
    {
        // Left as it was when /dev/null cannot be opened: the trace is only noise.
        if (const int quiet = open("/dev/null", O_WRONLY); quiet >= 0) {
            std::fflush(stderr);
            dup2(quiet, 2);
            close(quiet);
        }
    }
    ~QuietStderr()
    {
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
    }
    int saved;
};

// One constant-Q analysis plus synthesis of each channel of the audio.
double cqReferenceRound(const CqAnalyser& analyser, const juce::AudioBuffer<float>& audio, std::vector<float>& out)
{
    const auto start = std::chrono::steady_clock::now();
    for (int ch = 0; ch < 2; ++ch) {
        const auto set = analyser.analyse(audio.getReadPointer(ch), kFrames);
        analyser.synthesise(set, 0, kFrames, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_CqAnalysisSynthesis1_5sStereo(benchmark::State& state)
{
    const auto audio = snare(1);
    const auto analyser = tessarine::tessarineMakeCqtAnalyser(kRate, tessarine::kCqtMorphOverlap);
    std::vector<float> out((size_t) kFrames);
    cqReferenceRound(analyser, *audio, out); // the process-wide plans and tables are made once
    for (auto _ : state)
        cqReferenceRound(analyser, *audio, out);
    reportRealtime(state, 1.5);
}
BENCHMARK(BM_CqAnalysisSynthesis1_5sStereo)->Unit(benchmark::kMillisecond);

// The ratio takes one reference round right after every miss (outside the
// timed part), so that both see the same load of a shared machine.
void BM_ForgeMiss(benchmark::State& state)
{
    if (!engineReady(state))
        return;
    const auto r = typicalRecipe();
    const auto audio = snare(1);
    const auto analyser = tessarine::tessarineMakeCqtAnalyser(kRate, tessarine::kCqtMorphOverlap);
    std::vector<float> out((size_t) kFrames);
    cqReferenceRound(analyser, *audio, out); // the process-wide plans and tables are made once
    QuietStderr quiet;
    double total = 0.0, reference = 0.0;
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
            gAudioEngine.forge.dropRenderCacheLocked();
        }
        const auto start = std::chrono::steady_clock::now();
        if (gAudioEngine.playCachedKilnworthPreview(r, false, false) != 0)
            state.SkipWithError("render failed");
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.PauseTiming();
        reference += cqReferenceRound(analyser, *audio, out);
        state.ResumeTiming();
    }
    state.counters["x_cq_reference"] = total / reference;
    reportRealtime(state, 1.5);
    gAudioEngine.clearCache();
}
BENCHMARK(BM_ForgeMiss)->Unit(benchmark::kMillisecond);

void BM_ForgeHit(benchmark::State& state)
{
    if (!engineReady(state))
        return;
    const auto r = typicalRecipe();
    QuietStderr quiet;
    gAudioEngine.playCachedKilnworthPreview(r, false, false);
    for (auto _ : state)
        if (gAudioEngine.playCachedKilnworthPreview(r, false, false) != 0)
            state.SkipWithError("hit failed");
    {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        if (gAudioEngine.forge.stateLocked().renderCacheLocked() == nullptr)
            state.SkipWithError("nothing was cached");
    }
    reportRealtime(state, 1.5);
    gAudioEngine.clearCache();
}
BENCHMARK(BM_ForgeHit)->Unit(benchmark::kMicrosecond);

// The join of two 1.5 s stereo regions; the argument is the crossfade in ms.
void BM_MorphJoin(benchmark::State& state)
{
    const auto a = snare(1), b = snare(2);
    const auto layout = kilnworth::morphLayout(*a, kRate, *b, kRate, 300.0f, (float) state.range(0));
    QuietStderr quiet;
    for (auto _ : state)
        benchmark::DoNotOptimize(kilnworth::renderMorphJoin(*a, kRate, *b, *layout));
    reportRealtime(state, (double) layout->outputFrames / kRate);
}
BENCHMARK(BM_MorphJoin)->Arg(0)->Arg(40)->Arg(80)->Unit(benchmark::kMillisecond);

} // namespace
