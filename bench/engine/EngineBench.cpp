// Ratios against references measured in the same run: one block through the
// playback graph against the block's real-time duration, and decoding into
// the store against a plain read of the same file.
#include "TessarineAudioEngine.h"
#include "files/AudioFormats.h"
#include "playback/BandLimitedResampler.h"
#include "playback/MemoryPlaybackSource.h"
#include "playback/PlaybackTransport.h"
#include "tessarine_engine.h"

#include "support/WavFixtures.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

constexpr int kBlock = 256;
constexpr double kRate = 48000.0;

void BM_GraphBlock(benchmark::State& state)
{
    // The engine stays uninitialised here: no device thread pulls the graph,
    // the benchmark pulls it by hand as the device thread would.
    auto& engine = gAudioEngine;
    const auto file = tessarine::testing::writeSine(tessarine::testing::testFolder().getChildFile("bench-graph.wav"),
                                                    44100, 2, 441000, 440);
    {
        std::lock_guard<std::mutex> lock(engine.mainMutex);
        tessarine::registerAudioFormats(engine.formatManager);
    }
    juce::AudioFormatManager formats;
    tessarine::registerAudioFormats(formats);
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    juce::AudioBuffer<float> audio(2, (int) reader->lengthInSamples);
    reader->read(&audio, 0, audio.getNumSamples(), 0, true, true);
    {
        std::lock_guard<std::mutex> lock(engine.mainMutex);
        engine.deviceGraph.playBufferLocked(audio, 44100 * 1.5, true, std::nullopt); // resampled on the way
        engine.deviceGraph.resampler().setResamplingRatio(1.12);
    }
    engine.deviceGraph.meter().prepareToPlay(kBlock, kRate);
    engine.deviceGraph.startPlaying();

    juce::AudioBuffer<float> block(2, kBlock);
    for (auto _ : state) {
        juce::AudioSourceChannelInfo info(&block, 0, kBlock);
        engine.deviceGraph.meter().getNextAudioBlock(info);
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    engine.deviceGraph.stopPlaying();
    {
        std::lock_guard<std::mutex> lock(engine.mainMutex);
        engine.stopPlaybackUnlocked();
    }
    engine.deviceGraph.meter().releaseResources();
    state.counters["block_fraction_of_realtime"] = benchmark::Counter(
        (double) state.iterations() * (kBlock / kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GraphBlock)->Unit(benchmark::kMicrosecond);

// One stereo stream, one 256-frame block at a time, through the transport
// and the band-limited resampler, as a fraction of the block's real-time
// duration; the reference is the plain copy of the same stream's block
// (BM_StreamBlockCopyReference). Arguments: the file's rate, the device's,
// play_cached's pitch (a higher source rate) and the live pitch, in semitones.
void BM_BandLimitedResampler(benchmark::State& state)
{
    const double fileRate = (double) state.range(0);
    const double deviceRate = (double) state.range(1);
    const double sourceRate = fileRate * std::exp2((double) state.range(2) / 12.0);
    const double livePitch = std::exp2((double) state.range(3) / 12.0);
    juce::AudioBuffer<float> audio(2, (int) fileRate * 4);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample(c, i, 0.25f * (float) std::sin(2.0 * M_PI * 1000.0 * i / fileRate + c));
    tessarine::MemoryPlaybackSource memory(audio, true);
    tessarine::PlaybackTransport transport;
    tessarine::BandLimitedResampler resampler(&transport, 2);
    transport.setSource(&memory, 0, nullptr, sourceRate, 2);
    resampler.setResamplingRatio(livePitch);
    resampler.prepareToPlay(kBlock, deviceRate);
    transport.start();
    juce::AudioBuffer<float> block(2, kBlock);
    for (auto _ : state) {
        resampler.getNextAudioBlock(juce::AudioSourceChannelInfo(&block, 0, kBlock));
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    transport.setSource(nullptr);
    state.counters["realtime_fraction"] = benchmark::Counter(
        (double) state.iterations() * (kBlock / deviceRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// 44.1 kHz and 96 kHz files, a 48 kHz one a fifth up and an octave down, on a
// 48 kHz device; a 96 kHz file on a 44.1 kHz device; the fastest the
// interfaces allow: a 384 kHz file on 44.1 kHz and a 176.4 kHz one on 48 kHz,
// each at play_cached +24 and live +24.
BENCHMARK(BM_BandLimitedResampler)
    ->Args({44100, 48000, 0, 0})
    ->Args({96000, 48000, 0, 0})
    ->Args({48000, 48000, 0, 7})
    ->Args({48000, 48000, 0, -12})
    ->Args({96000, 44100, 0, 0})
    ->Args({384000, 44100, 24, 24})
    ->Args({176400, 48000, 24, 24});

void BM_StreamBlockCopyReference(benchmark::State& state)
{
    juce::AudioBuffer<float> audio(2, (int) kRate * 4);
    audio.clear();
    juce::AudioBuffer<float> block(2, kBlock);
    int at = 0;
    for (auto _ : state) {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::copy(block.getWritePointer(c), audio.getReadPointer(c, at), kBlock);
        at = at + 2 * kBlock <= audio.getNumSamples() ? at + kBlock : 0;
        benchmark::DoNotOptimize(block.getReadPointer(0));
    }
    state.counters["realtime_fraction"] = benchmark::Counter(
        (double) state.iterations() * (kBlock / kRate), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamBlockCopyReference);

juce::File tenSecondFile()
{
    static const juce::File file = tessarine::testing::writeSine(
        tessarine::testing::testFolder().getChildFile("bench-10s.wav"), 48000, 2, 480000, 220);
    return file;
}

void BM_PlainRead(benchmark::State& state)
{
    const std::string path = tenSecondFile().getFullPathName().toStdString();
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes{std::istreambuf_iterator<char>(in), {}};
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond);

void BM_DecodeIntoStore(benchmark::State& state)
{
    const std::string path = tenSecondFile().getFullPathName().toStdString();
    if (tessarine_engine_init() != 0) {
        state.SkipWithError("no output device: decoding into the store needs a ready engine");
        return;
    }
    for (auto _ : state) {
        const int id = tessarine_engine_cache_wav_trimmed(path.c_str(), 0.0f, 0.0f);
        benchmark::DoNotOptimize(id);
        tessarine_engine_unload_cached(id);
    }
    tessarine_engine_shutdown();
}
BENCHMARK(BM_DecodeIntoStore)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
