// Region preparation of a 2 s stereo 44.1 kHz source (resampling to 48 kHz,
// body cut and fade, safe peak, waveform, 24-bit WAV and Base64), reported as
// a multiple of real time: the "xRealTime" counter is audio seconds per
// second of work.
#include "AudioCodec.h"
#include "RegionPreparation.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>

using namespace tessarine::calix;

static AudioBuffer twoSecondSource()
{
    AudioBuffer buffer;
    buffer.sampleRate = 44100;
    buffer.channels.assign(2, std::vector<float>(88200));
    for (size_t i = 0; i < 88200; ++i) {
        double t = static_cast<double>(i) / 44100.0;
        buffer.channels[0][i] = static_cast<float>(0.6 * std::sin(2 * std::numbers::pi * 180 * t) * std::exp(-4 * t));
        buffer.channels[1][i] = static_cast<float>(0.6 * std::sin(2 * std::numbers::pi * 190 * t) * std::exp(-4 * t));
    }
    return buffer;
}

static void prepareBody(benchmark::State& state, bool encode)
{
    const AudioBuffer source = twoSecondSource();
    for (auto _ : state) {
        AudioBuffer audio = source;
        _resample_to_sr(audio);
        audio = prepare_snare_region(std::move(audio), SnareRegion::Body);
        _safe_peak(audio);
        std::vector<double> waveform = create_waveform_data(audio);
        benchmark::DoNotOptimize(waveform.data());
        if (encode) {
            std::string text = _encode_wav_base64(audio);
            benchmark::DoNotOptimize(text.data());
        }
    }
    state.counters["xRealTime"] = benchmark::Counter(2.0 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

// The plain copy of the source is the reference measured in the same run.
static void copySource(benchmark::State& state)
{
    const AudioBuffer source = twoSecondSource();
    for (auto _ : state) {
        AudioBuffer audio = source;
        benchmark::DoNotOptimize(audio.channels[0].data());
    }
    state.counters["xRealTime"] = benchmark::Counter(2.0 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

BENCHMARK(copySource)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(prepareBody, signal_only, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(prepareBody, with_wav_and_base64, true)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
