// Spectral session costs on 2 s and 4 s (the knife: 60 s; strokes and undo
// by length: 1 and 10 minutes) of stereo noise-plus-tone at 48 kHz, each
// reported in milliseconds and as a multiple of one constant-Q analysis of
// the same audio ("x_analysis", measured in the same run), with "x_realtime"
// the share of the audio's duration. Needs the JACK dummy server (the
// refresh swaps a playing rack preview).
#include "SpectralFixture.h"
#include "support/HeapBytesCounted.h"
#include "TessarineAudioEngine.h"
#include "cq/CqtSettings.h"
#include "tessarine_engine.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

namespace {

using spectral_bench::kRate;
constexpr int kFrames = 4 * 48000;
constexpr int kMinuteFrames = 60 * 48000;

std::unique_ptr<juce::AudioBuffer<float>> fixture(int frames = kFrames) { return spectral_bench::toneInNoise(frames); }

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One stereo constant-Q analysis with the session's settings.
double analysisSeconds()
{
    static const double seconds = [] {
        const auto buffer = fixture();
        const auto analyser = tessarine::tessarineMakeCqtAnalyser(kRate, tessarine::kCqtMorphOverlap);
        double best = 1e9;
        for (int k = 0; k < 3; ++k) {
            const auto start = std::chrono::steady_clock::now();
            for (int c = 0; c < 2; ++c)
                benchmark::DoNotOptimize(analyser.analyse(buffer->getReadPointer(c), kFrames));
            best = std::min(best, secondsSince(start));
        }
        return best;
    }();
    return seconds;
}

void report(benchmark::State& state, double totalSeconds)
{
    const double each = totalSeconds / (double) state.iterations();
    state.counters["ms"] = each * 1000.0;
    state.counters["x_analysis"] = each / analysisSeconds();
    state.counters["x_realtime"] = each / ((double) kFrames / kRate);
}

struct Engine {
    int source = 0, other = 0, shortSource = 0, shortOther = 0, oneSecond = 0, minute = 0;
    bool ready = false;
    Engine()
    {
        ready = tessarine_engine_init() == 0;
        if (!ready)
            return;
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        source = gAudioEngine.insertCachedSampleLocked(fixture(), kRate, "bench");
        other = gAudioEngine.insertCachedSampleLocked(fixture(), kRate, "bench-other");
        shortSource = gAudioEngine.insertCachedSampleLocked(fixture(kFrames / 2), kRate, "bench-2s");
        shortOther = gAudioEngine.insertCachedSampleLocked(fixture(kFrames / 2), kRate, "bench-2s-other");
        oneSecond = gAudioEngine.insertCachedSampleLocked(fixture(kFrames / 4), kRate, "bench-1s");
        minute = gAudioEngine.insertCachedSampleLocked(fixture(kMinuteFrames), kRate, "bench-60s");
    }
};

Engine& engine()
{
    static Engine e;
    return e;
}

// A session on the sample, or 0 with the run marked skipped when there is no device.
int openSessionOrSkip(benchmark::State& state, int sampleId, int& working)
{
    if (!engine().ready) {
        state.SkipWithError("no output device");
        return 0;
    }
    float duration = 0;
    return tessarine_engine_begin_cqt_spectral_session(sampleId, &working, &duration);
}

void BM_AnalysisReference(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(analysisSeconds());
    state.counters["ms"] = analysisSeconds() * 1000.0;
}
BENCHMARK(BM_AnalysisReference)->Iterations(1);

// One laser stroke along the tone plus the preview refresh that hands the
// new audio to a playing rack preview; the argument is the sample's seconds
// (the "x_" counters always compare with the 4 s analysis).
void BM_LaserStrokeAndRefresh(benchmark::State& state)
{
    auto& e = engine();
    if (!e.ready) {
        state.SkipWithError("no output device");
        return;
    }
    const bool full = state.range(0) == 4;
    const int source = full ? e.source : e.shortSource, other = full ? e.other : e.shortOther;
    int working = 0;
    float duration = 0;
    const int session = tessarine_engine_begin_cqt_spectral_session(source, &working, &duration);
    if (tessarine_engine_play_cached_with_processing(other, "{}", 100.0f, 1) != 0) {
        state.SkipWithError("rack preview refused");
        return;
    }
    const float point[5] = {0.5f, 0.57f, 0.02f, 0.0f, 1.0f};
    const int mode[1] = {1};
    // The first stroke on a new length also builds the kit's tables.
    const auto first = std::chrono::steady_clock::now();
    tessarine_engine_apply_cqt_spectral_session_stroke(session, point, mode, 1);
    state.counters["first_stroke_ms"] = secondsSince(first) * 1000.0;
    tessarine_engine_undo_cqt_spectral_session(session);
    int playing = other;
    double total = 0.0, strokeOnly = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        tessarine_engine_apply_cqt_spectral_session_stroke(session, point, mode, 1);
        strokeOnly += secondsSince(start);
        const int next = playing == other ? working : other;
        const std::string settings = "{\"spectroPreviewRefreshCacheId\":" + std::to_string(playing) + "}";
        if (tessarine_engine_play_cached_with_processing(next, settings.c_str(), 100.0f, 1) != 0)
            state.SkipWithError("refresh refused");
        playing = next;
        total += secondsSince(start);
        state.PauseTiming();
        tessarine_engine_undo_cqt_spectral_session(session);
        state.ResumeTiming();
    }
    report(state, total);
    state.counters["stroke_ms"] = strokeOnly / (double) state.iterations() * 1000.0;
    tessarine_engine_stop();
    tessarine_engine_end_cqt_spectral_session(session);
}
BENCHMARK(BM_LaserStrokeAndRefresh)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->Iterations(5);

// The first stroke on a sample of a length no session has had before, once
// the tables that the session starts building when it opens are ready (as
// they are while the producer looks at the picture); "prepare_ms" is that
// background work. BM_LaserStrokeAndRefresh's "first_stroke_ms" is a stroke
// right after opening, which waits for it.
void BM_FirstStrokeOnNewLength(benchmark::State& state)
{
    auto& e = engine();
    if (!e.ready) {
        state.SkipWithError("no output device");
        return;
    }
    const float point[5] = {0.5f, 0.57f, 0.02f, 0.0f, 1.0f};
    const int mode[1] = {1};
    double prepare = 0.0, first = 0.0;
    int working = 0;
    float duration = 0;
    for (auto _ : state) {
        const int session = tessarine_engine_begin_cqt_spectral_session(e.oneSecond, &working, &duration);
        const auto opened = std::chrono::steady_clock::now();
        tessarine::tessarineMakeCqtAnalyser(kRate, tessarine::kCqtMorphOverlap).prepare(kFrames / 4);
        prepare = secondsSince(opened);
        const auto start = std::chrono::steady_clock::now();
        tessarine_engine_apply_cqt_spectral_session_stroke(session, point, mode, 1);
        first = secondsSince(start);
        tessarine_engine_end_cqt_spectral_session(session);
    }
    state.counters["prepare_ms"] = prepare * 1000.0;
    state.counters["first_stroke_ms"] = first * 1000.0;
    state.counters["x_analysis"] = first / analysisSeconds();
}
BENCHMARK(BM_FirstStrokeOnNewLength)->Unit(benchmark::kMillisecond)->Iterations(1);

// A SUBTLE KNIFE stroke on a minute of stereo: its time and the most heap it
// holds beyond what was held before it, as a multiple of the working copy's
// size ("x_copy"; the stroke keeps a copy and a delta of the whole sample, so
// 2 at least).
void BM_KnifeStrokeOnAMinute(benchmark::State& state)
{
    int working = 0;
    const int session = openSessionOrSkip(state, engine().minute, working);
    if (session == 0)
        return;
    const float points[10] = {0.3f, 0.57f, 0.02f, 0.01f, 1.0f, 0.6f, 0.3f, 0.05f, 0.05f, 0.8f};
    const int modes[2] = {0, 0};
    double total = 0.0;
    long long held = 0;
    for (auto _ : state) {
        const long long before = heapcount::live.load();
        heapcount::peak = before;
        const auto start = std::chrono::steady_clock::now();
        if (tessarine_engine_apply_cqt_spectral_session_stroke(session, points, modes, 2) != working)
            state.SkipWithError("stroke refused");
        total += secondsSince(start);
        held = std::max(held, heapcount::peak.load() - before);
        state.PauseTiming();
        tessarine_engine_undo_cqt_spectral_session(session);
        state.ResumeTiming();
    }
    const double each = total / (double) state.iterations();
    state.counters["ms"] = each * 1000.0;
    state.counters["x_realtime"] = each / ((double) kMinuteFrames / kRate);
    state.counters["held_MB"] = (double) held / 1e6;
    state.counters["x_copy"] = (double) held / (2.0 * kMinuteFrames * sizeof(float));
    tessarine_engine_end_cqt_spectral_session(session);
}
BENCHMARK(BM_KnifeStrokeOnAMinute)->Unit(benchmark::kMillisecond)->Iterations(5);

// A sample of this many minutes, made on first use.
int minutesSample(int minutes)
{
    static std::map<int, int> ids;
    auto& id = ids[minutes];
    if (id == 0) {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        id = gAudioEngine.insertCachedSampleLocked(fixture(minutes * kMinuteFrames), kRate, "bench-minutes");
    }
    return id;
}

// One 40 ms stroke of a tool (the first argument: its mode) at the middle of
// a sample of the second argument's minutes, and its undo: "stroke_ms",
// "undo_ms", each also as a multiple of the 4 s analysis, and the most heap
// the stroke holds beyond what was held before it ("stroke_peak_MB").
void BM_StrokeAndUndoByLength(benchmark::State& state)
{
    const int mode = (int) state.range(0), minutes = (int) state.range(1);
    if (!engine().ready) {
        state.SkipWithError("no output device");
        return;
    }
    int working = 0;
    const int session = openSessionOrSkip(state, minutesSample(minutes), working);
    if (session < 1) {
        state.SkipWithError("session refused");
        return;
    }
    const float radius = (float) (0.02 / (60.0 * minutes));
    const float point[5] = {0.5f, 0.57f, radius, mode == 0 ? 0.02f : 0.05f, 1.0f};
    // The first stroke on a length builds the kit's tables for it.
    tessarine_engine_apply_cqt_spectral_session_stroke(session, point, &mode, 1);
    tessarine_engine_undo_cqt_spectral_session(session);
    double stroke = 0.0, undo = 0.0;
    long long peak = 0;
    for (auto _ : state) {
        const long long before = heapcount::live.load();
        heapcount::peak = before;
        auto start = std::chrono::steady_clock::now();
        if (tessarine_engine_apply_cqt_spectral_session_stroke(session, point, &mode, 1) != working)
            state.SkipWithError("stroke refused");
        stroke += secondsSince(start);
        peak = std::max(peak, heapcount::peak.load() - before);
        start = std::chrono::steady_clock::now();
        if (tessarine_engine_undo_cqt_spectral_session(session) != working)
            state.SkipWithError("undo refused");
        undo += secondsSince(start);
    }
    const double n = (double) state.iterations();
    state.counters["stroke_ms"] = stroke / n * 1000.0;
    state.counters["undo_ms"] = undo / n * 1000.0;
    state.counters["stroke_x_analysis"] = stroke / n / analysisSeconds();
    state.counters["undo_x_analysis"] = undo / n / analysisSeconds();
    state.counters["stroke_peak_MB"] = (double) peak / 1e6;
    tessarine_engine_end_cqt_spectral_session(session);
}
// Modes: 0 erase (SUBTLE KNIFE), 1 laser, 2 REDUCER, 3 OVERSEAM, 4 VOLUTE.
BENCHMARK(BM_StrokeAndUndoByLength)
    ->ArgNames({"mode", "minutes"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_StrokeAndUndoByLength)
    ->ArgNames({"mode", "minutes"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {10}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_SessionImage960x385(benchmark::State& state)
{
    int working = 0;
    const int session = openSessionOrSkip(state, engine().source, working);
    if (session == 0)
        return;
    std::vector<float> image(960 * 385);
    const auto first = std::chrono::steady_clock::now();
    tessarine_engine_get_cqt_spectral_session_image(session, image.data(), 960, 385); // also locks the reference
    state.counters["first_image_ms"] = secondsSince(first) * 1000.0;
    double total = 0.0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        tessarine_engine_get_cqt_spectral_session_image(session, image.data(), 960, 385);
        total += secondsSince(start);
    }
    report(state, total);
    tessarine_engine_end_cqt_spectral_session(session);
}
BENCHMARK(BM_SessionImage960x385)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
