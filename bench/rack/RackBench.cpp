// One 256-frame stereo block at 48 kHz through the rack, reported as a
// fraction of the block's real-time duration (realtime_fraction), and the
// offline render of a 2 s sample as a multiple of real time. Space convolves
// with a generated 2 s room response.
#include "rack/RackProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdlib>
#include <string>

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;
constexpr double kBlockSeconds = kBlock / kRate;

const char* kAllEffects = R"({"heatEnabled": true, "heatMode": "bleed", "heatDrive": 50,
    "deEssEnabled": true, "filterMode": "LP", "filterSootpanEnabled": true, "filterLfo": 40,
    "filterEnvEnabled": true, "filterEnvTargetDrive": true,
    "transientEnabled": true, "transientAttack": 5,
    "freqShiftEnabled": true, "freqShift": 7,
    "spectralDelayEnabled": true, "spectralDelayTime": 60, "spectralDelayMix": 50,
    "spaceEnabled": true,
    "stereoEnabled": true, "stereoWidth": 5, "stereoMono": true,
    "automation": {"heatDrive": [{"x": 0, "y": 0.2}, {"x": 1, "y": 0.8}]}})";

void reportRealtimeFraction(benchmark::State& state)
{
    state.counters["realtime_fraction"] = benchmark::Counter(
        kBlockSeconds * (double) state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void runChain(benchmark::State& state, const char* json)
{
    const auto settings = std::shared_ptr<const TessarineRackSettings>(TessarineRackSettings::fromJson(json));
    TessarineProcessingRackSource::Processor processor(false);
    processor.prepare(kRate, kBlock);
    processor.startTimeline((int64_t) kRate * 4, true, settings, 0, -1, false);
    juce::AudioBuffer<float> buffer(2, kBlock);
    juce::Random random(3);
    for (auto _ : state) {
        state.PauseTiming();
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < kBlock; ++i)
                buffer.setSample(c, i, 0.5f * (2.0f * random.nextFloat() - 1.0f));
        state.ResumeTiming();
        processor.process(buffer, 0, kBlock, *settings);
        benchmark::DoNotOptimize(buffer.getReadPointer(0));
    }
    reportRealtimeFraction(state);
}

void BM_RackAllSevenEffects(benchmark::State& state) { runChain(state, kAllEffects); }
void BM_RackVeerixAndSpace(benchmark::State& state)
{
    runChain(state, R"({"freqShiftEnabled": true, "freqShift": 7, "spaceEnabled": true, "spaceWet": 60})");
}

const char* const kSingleEffects[] = {
    R"({"heatEnabled": true, "heatMode": "bleed", "heatDrive": 50})",
    R"({"deEssEnabled": true, "filterMode": "LP", "filterSootpanEnabled": true, "filterLfo": 40})",
    R"({"transientEnabled": true, "transientAttack": 5})",
    R"({"freqShiftEnabled": true, "freqShift": 7})",
    R"({"spectralDelayEnabled": true, "spectralDelayTime": 60, "spectralDelayMix": 50})",
    R"({"spaceEnabled": true})",
    R"({"stereoEnabled": true, "stereoWidth": 5, "stereoMono": true})",
};

// The offline render of 2 s of stereo, as a multiple of real time.
void runOfflineRender(benchmark::State& state, const char* json)
{
    constexpr int kFrames = (int) kRate * 2;
    juce::AudioBuffer<float> source(2, kFrames);
    juce::Random random(5);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < kFrames; ++i)
            source.setSample(c, i, 0.4f * std::sin(0.06f * (float) i) + 0.1f * (2.0f * random.nextFloat() - 1.0f));
    for (auto _ : state) {
        state.PauseTiming();
        auto buffer = source;
        state.ResumeTiming();
        benchmark::DoNotOptimize(TessarineProcessingRackSource::renderOffline(buffer, kRate, json));
    }
    state.counters["realtime_multiple"] =
        benchmark::Counter(2.0 * (double) state.iterations(), benchmark::Counter::kIsRate);
}

// All seven effects, Veerix and Space on.
void BM_RackOfflineRenderAllEffects(benchmark::State& state) { runOfflineRender(state, kAllEffects); }
void BM_RackOfflineRenderOneEffect(benchmark::State& state) { runOfflineRender(state, kSingleEffects[state.range(0)]); }
void BM_RackAllEffectsOff(benchmark::State& state) { runChain(state, "{}"); }

// Each effect of the chain alone, to see where the time goes.
void BM_RackOneEffect(benchmark::State& state)
{
    runChain(state, kSingleEffects[state.range(0)]);
}

// The reference in the same run: copying the block once.
void BM_BlockCopyReference(benchmark::State& state)
{
    juce::AudioBuffer<float> source(2, kBlock);
    juce::AudioBuffer<float> target(2, kBlock);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(source.getWritePointer(c), 0.25f, kBlock);
    for (auto _ : state) {
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::copy(target.getWritePointer(c), source.getReadPointer(c), kBlock);
        benchmark::DoNotOptimize(target.getReadPointer(0));
    }
    reportRealtimeFraction(state);
}

// The page's module form: seven modules, Veerix on in each.
std::string moduleFormWithVeerix()
{
    std::string modules;
    for (const char* kind : {"heat", "deess", "transient", "freqshift", "spectraldelay", "space", "stereo"})
        modules += std::string(modules.empty() ? "" : ", ") + R"({"id": ")" + kind + R"(-original", "effect": ")" + kind
                   + R"(", "settings": {"freqShiftEnabled": true, "freqShift": -5}})";
    const std::string json = R"({"freqShiftEnabled": true, "freqShift": -5, "rackModules": [)" + modules + "]}";
    return json;
}

} // namespace

// What a timeline start holds the device's callback lock for (applying a
// planned start) in the page's module form with Veerix, after the previous
// start's shifter has played: as a fraction of one block's real time.
void BM_RackModuleTimelineStartUnderTheLock(benchmark::State& state)
{
    const std::string json = moduleFormWithVeerix();
    const auto settings = std::shared_ptr<const TessarineRackSettings>(TessarineRackSettings::fromJson(json.c_str()));
    TessarineProcessingRackSource::Processor processor(true);
    processor.prepare(kRate, kBlock);
    processor.startTimeline((int64_t) kRate * 4, true, settings, 0, -1, false);
    juce::AudioBuffer<float> buffer(2, kBlock);
    for (auto _ : state) {
        state.PauseTiming();
        buffer.clear();
        for (int k = 0; k < 8; ++k)
            processor.process(buffer, 0, kBlock, *settings);
        processor.prepareVeerix(settings);
        auto plan = processor.planTimelineStart((int64_t) kRate * 4, true, settings, 0, -1, false);
        state.ResumeTiming();
        processor.applyTimelineStart(*plan);
        state.PauseTiming();
        plan.reset();
        state.ResumeTiming();
    }
    reportRealtimeFraction(state);
}

// What a live timeline start does between two device blocks now: the
// switch to the idle processor it was made on (prepared, reset and started
// off the device thread), in the same module form.
void BM_RackModuleTimelineSwitchBetweenBlocks(benchmark::State& state)
{
    const std::string json = moduleFormWithVeerix();
    TessarineProcessingRackSource rack(nullptr);
    rack.prepareToPlay(kBlock, kRate);
    rack.updateSettings(json.c_str());
    for (auto _ : state) {
        state.PauseTiming();
        auto start = rack.prepareTimelineStart((int64_t) kRate * 4, true, 0, false, rack.currentSettings());
        state.ResumeTiming();
        rack.switchTimeline(*start, 0, 0, true);
        state.PauseTiming();
        start.reset();
        state.ResumeTiming();
    }
    reportRealtimeFraction(state);
}

BENCHMARK(BM_RackAllSevenEffects);
BENCHMARK(BM_RackVeerixAndSpace);
BENCHMARK(BM_RackOfflineRenderAllEffects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RackOfflineRenderOneEffect)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RackAllEffectsOff);
BENCHMARK(BM_RackOneEffect)->DenseRange(0, 6);
BENCHMARK(BM_RackModuleTimelineStartUnderTheLock)->Iterations(200);
BENCHMARK(BM_RackModuleTimelineSwitchBetweenBlocks)->Iterations(200);
BENCHMARK(BM_BlockCopyReference);
namespace {

// A 2 s decaying noise room in a folder of its own for Space.
juce::File writeBenchImpulseResponse()
{
    const auto folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getChildFile("rack-bench-irs-" + juce::String(juce::Random::getSystemRandom().nextInt64()));
    folder.createDirectory();
    juce::AudioBuffer<float> response(2, (int) kRate * 2);
    juce::Random random(9);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < response.getNumSamples(); ++i)
            response.setSample(c, i, (2.0f * random.nextFloat() - 1.0f) * std::exp(-3.0f * (float) i / (float) kRate));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer(wav.createWriterFor(
        new juce::FileOutputStream(folder.getChildFile("bench-room.wav")), kRate, 2, 24, {}, 0));
    writer->writeFromAudioSampleBuffer(response, 0, response.getNumSamples());
    return folder;
}

} // namespace

int main(int argc, char** argv)
{
    const auto folder = writeBenchImpulseResponse();
    setenv("TESSARINE_IR_DIR", folder.getFullPathName().toRawUTF8(), 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    folder.deleteRecursively();
    return 0;
}
