// One reforge of four layers (transient, body, tail and overtone, each pitched
// or not, spliced with the default times), written as master and preview, reported
// as a multiple of real time: the "xRealTime" counter is seconds of forged
// audio per second of work. The spliced morphs alone and a plain copy of the
// four layers are measured in the same run for reference.
#include "AudioCodec.h"
#include "SnareForge.h"
#include "SnareMasters.h"
#include "SnareMorph.h"

#include <benchmark/benchmark.h>

#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <unistd.h>

using namespace tessarine::calix;
namespace fs = std::filesystem;

namespace {

// Measures a whole snare reforge against its spliced morphs alone and a bare copy of the layers.
// Decaying tones with noise stand for the four layers; Masters keeps them in memory and writes
// them as WAV files to a temporary directory. The reforge benchmark passes that directory and a
// request naming the layers to forge_snare, then writes the result as master and preview. The copy
// uses only the layers in memory, and the morphs use short tones of their own.
AudioBuffer decayingTone(size_t frames, double frequency, double decay, double noise)
{
    AudioBuffer buffer;
    buffer.sampleRate = 48000;
    buffer.channels.assign(2, std::vector<float>(frames));
    uint32_t state = 12345;
    for (size_t i = 0; i < frames; ++i) {
        // Unsigned arithmetic wraps modulo 2^32, so the noise is the same for each call with equal
        // arguments.
        state = state * 1664525u + 1013904223u;
        const double t = static_cast<double>(i) / 48000.0;
        // The top 24 bits map to [-1, 1): 0 gives -1 and 8388608 gives 0.
        const double hiss = noise * (static_cast<double>(state >> 8) / 8388608.0 - 1.0);
        const double v = (0.5 * std::sin(2 * std::numbers::pi * frequency * t) + hiss) * std::exp(-decay * t);
        buffer.channels[0][i] = static_cast<float>(v);
        buffer.channels[1][i] = static_cast<float>(0.9 * v);
    }
    return buffer;
}

// Owns the temporary directory from construction to destruction, so it must outlive each use of
// its paths.
struct Masters {
    fs::path root;
    fs::path masters, previews;
    std::vector<AudioBuffer> layers;

    Masters()
    {
        // mkdtemp overwrites the X characters in place, hence a writable array and not a string
        // literal.
        char pattern[] = "/tmp/reforge-benchXXXXXX";
        root = ::mkdtemp(pattern);
        masters = root / "masters";
        previews = root / "previews";
        fs::create_directories(masters);
        fs::create_directories(previews);
        // At 48 kHz these last 0.5, 1, 1.5 and 1 s.
        layers = {decayingTone(24000, 180, 18, 0.5), decayingTone(48000, 190, 6, 0.2),
                  decayingTone(72000, 170, 3, 0.3), decayingTone(48000, 2400, 5, 0.05)};
        // Same order as layers, and the stems match the ids that fourLayers puts in the request.
        const char* names[] = {"transient.wav", "body.wav", "tail.wav", "overtone.wav"};
        for (size_t i = 0; i < layers.size(); ++i) {
            const std::vector<unsigned char> bytes = encodeWav24(layers[i]);
            // The temporary stream closes at the end of the statement, so each file is complete
            // before a forge starts.
            std::ofstream(masters / names[i], std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
    }
    ~Masters() { fs::remove_all(root); }
};

SnareForgeRequest fourLayers(bool pitched)
{
    SnareForgeRequest request;
    request.transient = "transient";
    request.body = "body";
    request.tail = "tail";
    request.overtone = "overtone";
    // Without pitching, the four pitch fields keep the request's defaults.
    if (pitched) {
        request.transientPitch = 1.0;
        request.bodyPitch = -2.0;
        request.tailPitch = 3.0;
        request.overtonePitch = 0.5;
    }
    return request;
}

void reforgeFourLayers(benchmark::State& state, bool pitched)
{
    const Masters files;
    const SnareForgeRequest request = fourLayers(pitched);
    double seconds = 0;
    for (auto _ : state) {
        const AudioBuffer forged = forge_snare(request, files.masters);
        const ForgedFiles written = writeForgedMasterAndPreview(files.masters, files.previews, forged);
        // Summed from the forged length itself, so the counter needs no multiplication by the
        // iterations.
        seconds += static_cast<double>(forged.frameCount()) / kForgeRate;
        // Deleting the two outputs is left out of the timing and keeps them from piling up over
        // the iterations.
        state.PauseTiming();
        fs::remove(written.masterPath);
        fs::remove(written.previewPath);
        state.ResumeTiming();
    }
    state.counters["xRealTime"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

// The two splices' morphs at the default crossfades (35 and 60 ms).
void defaultMorphs(benchmark::State& state)
{
    // 2880 frames are 60 ms at 48 kHz, and the 1680 below are 35 ms.
    const AudioBuffer a = decayingTone(2880, 180, 6, 0.3), b = decayingTone(2880, 190, 6, 0.3);
    AudioBuffer a35 = _fit_length(a, 1680), b35 = _fit_length(b, 1680);
    for (auto _ : state) {
        benchmark::DoNotOptimize(hybrid_spectral_morph(a35, b35, 48000).channels.data());
        benchmark::DoNotOptimize(hybrid_spectral_morph(a, b, 48000).channels.data());
    }
    // Counts a fixed 2 s per pass, as copyLayers does, not the 95 ms actually morphed.
    state.counters["xRealTime"] = benchmark::Counter(2.0 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

// Reference: a copy of the four layers, counted as two seconds of output.
void copyLayers(benchmark::State& state)
{
    const Masters files;
    for (auto _ : state) {
        std::vector<AudioBuffer> copy = files.layers;
        benchmark::DoNotOptimize(copy.data());
    }
    state.counters["xRealTime"] = benchmark::Counter(2.0 * static_cast<double>(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(copyLayers)->Unit(benchmark::kMicrosecond);
BENCHMARK(defaultMorphs)->Unit(benchmark::kMillisecond);
// UseRealTime bases the rate on wall time, so waiting on file writes counts; the two references
// above use CPU time.
BENCHMARK_CAPTURE(reforgeFourLayers, pitched, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(reforgeFourLayers, unpitched, false)->Unit(benchmark::kMillisecond)->UseRealTime();
