// A two-layer classic render as the desktop runs it once the sources are in
// the library audio cache (cache reads, temporary engine samples, the step
// render, the export and the unloads), against the engine's step render of
// the same two samples alone, in one run. The ratio shows the desktop's share.
#include "desktop/services/ServiceTestAudio.h"
#include "plexwell/PlexwellGenerationRender.h"
#include "shell/EngineCommands.h"
#include "tessarine_engine.h"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

using namespace tessarine;
namespace fs = std::filesystem;

namespace {

struct Sources {
    std::optional<storage::LibraryAudioCache> cache;
    plexwell::NativePlexwellGeneration generation;
    int engineIds[2] = {0, 0};
};

// Built once, on the first call and before either timed loop, then shared by both benchmarks. When
// the engine or the cache fails to open, the early return leaves `cache` empty, which is what each
// benchmark tests before it uses the ids or the generation.
Sources& sources()
{
    static Sources s = [] {
        Sources made;
        if (!shell::init_audio_engine().ok())
            return made;
        const fs::path folder = fs::temp_directory_path() / ("plexwell-bench-" + std::to_string(::getpid()));
        auto opened = storage::LibraryAudioCache::open(folder);
        if (!opened.ok())
            return made;
        made.cache.emplace(std::move(*opened));
        const char* words[2] = {"kick", "perc"};
        for (int i = 0; i < 2; ++i) {
            const std::string wav = testing_support::toneWav(96000, 60.0 + 200.0 * i);
            // The span only views `wav`, so the store and the engine load both have to happen in
            // this pass of the loop, before the string is destroyed.
            const std::span bytes(reinterpret_cast<const uint8_t*>(wav.data()), wav.size());
            plexwell::NativePlexwellLayer layer;
            layer.layer = words[i];
            layer.uri = made.cache->store(bytes)->uri;
            layer.gain = 0.5f;
            layer.kind = i == 0 ? 1 : 7;
            layer.duration_seconds = 2.0f;
            made.generation.layers.push_back(layer);
            made.engineIds[i] = tessarine_engine_cache_wav_memory(bytes.data(), bytes.size());
        }
        made.generation.duration_seconds = 2.0f;
        return made;
    }();
    return s;
}

void EngineRenderAlone(benchmark::State& state)
{
    auto& s = sources();
    if (!s.cache) {
        state.SkipWithError("no engine");
        return;
    }
    // These repeat the gain and kind that sources() gives the layers (0.5 with 1, 0.5 with 7).
    // Change both places together, or the ratio compares two different renders.
    const float gains[2] = {0.5f, 0.5f};
    const int kinds[2] = {1, 7};
    for (auto _ : state) {
        const int id = tessarine_engine_create_plexwell_classic(s.engineIds, gains, kinds, 2, 0, 8.0f, 0.0f, 0, 0);
        benchmark::DoNotOptimize(id);
        // Unloading inside the loop keeps renders from piling up in the engine; its cost is part
        // of the measured time.
        tessarine_engine_unload_cached(id);
    }
}

void DesktopClassicRender(benchmark::State& state)
{
    auto& s = sources();
    if (!s.cache) {
        state.SkipWithError("no engine");
        return;
    }
    // Goes up with each export, so two exports in one run of the loop never pass the same value.
    std::uint64_t millis = 1;
    for (auto _ : state) {
        auto rendered = plexwell::render_native_plexwell_generation(*s.cache, s.generation, std::nullopt, false);
        if (!std::holds_alternative<int>(rendered)) {
            state.SkipWithError(std::get<std::string>(rendered).c_str());
            return;
        }
        auto path = plexwell::export_native_plexwell_render(std::get<int>(rendered), "bench", millis++);
        // The removal is timed as well, and keeps the exports from filling the disk.
        if (path.ok())
            fs::remove(*path);
    }
}

}  // namespace

BENCHMARK(EngineRenderAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(DesktopClassicRender)->Unit(benchmark::kMillisecond);
