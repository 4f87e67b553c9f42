// Forge steps against real time ("x_realtime": seconds of audio per second of
// processing; "rt_fraction": its inverse), next to a plain copy of the same audio.
#include "TessarineAudioEngine.h"
#include "forge/KilnworthRegionDsp.h"
#include "BenchRealtime.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

constexpr double kRate = 48000.0;

juce::AudioBuffer<float> testSignal(int frames)
{
    juce::AudioBuffer<float> buffer(2, frames);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < frames; ++i)
            buffer.setSample(ch, i, 0.6f * (float) std::sin(2.0 * M_PI * (110.0 + 50.0 * ch) * i / kRate)
                                        * std::exp(-3.0f * (float) i / (float) frames));
    return buffer;
}

// Reference: a plain copy of 4 s of stereo audio.
void BM_PlainCopy4s(benchmark::State& state)
{
    const auto source = testSignal((int) (4 * kRate));
    for (auto _ : state) {
        juce::AudioBuffer<float> copy(source);
        benchmark::DoNotOptimize(copy.getReadPointer(0));
    }
    reportRealtime(state, 4.0);
}
BENCHMARK(BM_PlainCopy4s)->Unit(benchmark::kMillisecond);

// The 4x oversampled filter pair and drive on 4 s of stereo audio.
void BM_OversampledFilterAndDrive4s(benchmark::State& state)
{
    const auto source = testSignal((int) (4 * kRate));
    for (auto _ : state) {
        juce::AudioBuffer<float> buffer(source);
        kilnworth::applyFilters(buffer, kRate, {true, 120.0f, 30.0f, true, 6000.0f, 40.0f});
        kilnworth::applyDrive(buffer, 60.0f, 0, true);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    reportRealtime(state, 4.0);
}
BENCHMARK(BM_OversampledFilterAndDrive4s)->Unit(benchmark::kMillisecond);

// The body region's whole chain on a 1 s stereo region: cut, filters, drive,
// automation (pitch, volume, filter and drive curves), micro and region fades.
void BM_RegionChain1s(benchmark::State& state)
{
    auto& engine = gAudioEngine;
    const auto source = testSignal((int) kRate);
    const float times[] = {0.0f, 0.3f, 0.7f, 1.0f};
    const float values[] = {0.5f, 0.6f, 0.4f, 0.5f};
    for (int parameter : {0, 1, 2, 3, 4, 6})
        engine.setKilnworthAutomation(1, parameter, times, values, 4);
    constexpr int id = -1000012;

    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> lock(engine.mainMutex);
            engine.forge.storeKilnworthSampleLocked(id, kilnworth::cutRegion(source, kRate, 3.0f, 90.0f, 10.0f), kRate, "bench");
        }
        engine.applyKilnworthFiltersToCache(id, true, 120.0f, 30.0f, true, 6000.0f, 40.0f);
        engine.applyKilnworthDistortionToCache(id, 60.0f, 0, true);
        engine.applyKilnworthChannelOptionsToCache(id, false, false);
        engine.applyKilnworthAutomationToCache(id, 1, 0, true, true, 120.0f, 30.0f, true, 6000.0f, 40.0f, 0.0f);
        engine.applyKilnworthRegionFadesToCache(id, 5.0f, 20.0f);
        engine.applyKilnworthMicroFadesToCache(id, 3.0f);
    }
    for (int parameter : {0, 1, 2, 3, 4, 6})
        engine.setKilnworthAutomation(1, parameter, nullptr, nullptr, 0);
    engine.forge.removeKilnworthSample(id);
    reportRealtime(state, 1.0);
}
BENCHMARK(BM_RegionChain1s)->Unit(benchmark::kMillisecond);

} // namespace
