/*
 * Carries out the Source Matrix commands on a generation looked up by its id in the shared matrix
 * state. A layer has a current source and may have a pending one, each with a slot for its engine
 * sample id; loading fills the slot of the source in effect, and release empties the slots.
 * Looking up a generation yields either the held generation or a message, which becomes the
 * command's failure. Remix renders from a copy and touches the stored generation only when it
 * commits, after the render and the export have succeeded.
 */
#include "plexwell/PlexwellSourceMatrix.h"

#include "plexwell/PlexwellGenerationStore.h"
#include "plexwell/PlexwellNames.h"
#include "shell/EngineCommands.h"
#include "tessarine_engine.h"

#include <limits>
#include <utility>
#include <vector>

namespace tessarine::plexwell {

namespace {

using shell::CommandOutcome;

// Drops the slot's sample from the slot and from the engine.
void unloadTaken(std::optional<int>& slot)
{
    // The slot is emptied before the engine is called, so an id is handed over for unloading once,
    // and a second call on the same slot does nothing.
    if (slot)
        tessarine_engine_unload_cached(*std::exchange(slot, std::nullopt));
}

// The engine sample of the layer's effective source, loaded and recorded in
// its slot when the slot has none yet. Runs under the matrix lock.
storage::Result<int> loadEffectiveSource(const storage::LibraryAudioCache& cache, NativePlexwellLayer& layer)
{
    const std::string& uri = layer.hasPending() ? *layer.pending_uri : layer.uri;
    // Pending wins over current, and uri and slot are chosen by the same test so that they belong
    // together. The slot is a reference into the layer, which is how the id is remembered for the
    // next call.
    std::optional<int>& slot = layer.hasPending() ? layer.pending_native_id : layer.native_id;
    if (slot)
        return *slot;
    auto loaded = cache_plexwell_uri_in_engine(cache, uri);
    // A failed load leaves the slot empty, so a later call tries again.
    if (loaded.ok())
        slot = *loaded;
    return loaded;
}

void applyGains(NativePlexwellGeneration& generation, const LayerGains& gains)
{
    // Layers without an override keep the gain they have.
    for (auto& layer : generation.layers)
        if (const auto gain = gain_override(gains, layer.layer))
            layer.gain = *gain;
}

// The pending source becomes the current one; the old current sample goes.
void commitPending(NativePlexwellLayer& layer)
{
    // Call this only for a layer with a pending source, as pending_uri is dereferenced unchecked.
    // The old sample must be unloaded before native_id is overwritten, or its id would be lost
    // while the engine still held the sample.
    unloadTaken(layer.native_id);
    layer.uri = std::move(*layer.pending_uri);
    // The pending sample may never have been loaded. native_id is then empty, and the next load
    // fills it from the new uri.
    layer.native_id = std::exchange(layer.pending_native_id, std::nullopt);
    // A pending source without a name or a duration leaves the current value in place.
    if (layer.pending_source_name)
        layer.source_name = std::move(*layer.pending_source_name);
    if (layer.pending_duration_seconds)
        layer.duration_seconds = *layer.pending_duration_seconds;
    // Moving out of an optional leaves it engaged, so without these resets the layer would still
    // appear to have a pending source.
    layer.pending_uri.reset();
    layer.pending_source_name.reset();
    layer.pending_duration_seconds.reset();
    layer.changed = true;
}

// The id is passed as Json because it is a number for a preview and null for a commit. The path is
// the other way round: empty for a preview, the exported file for a commit.
platform::Json matrixResult(std::string name, std::string path, platform::Json cacheId, float durationMs,
                            const std::string& generationId, platform::Json stems, bool committed)
{
    platform::Json answer = platform::Json::object();
    answer["name"] = std::move(name);
    answer["nativePath"] = std::move(path);
    answer["nativeCacheId"] = std::move(cacheId);
    answer["durationMs"] = durationMs;
    answer["generationId"] = generationId;
    answer["stems"] = std::move(stems);
    answer["committed"] = committed;
    return answer;
}

}  // namespace

std::string matrix_clone_failure(int code, const std::string& layer)
{
    switch (code) {
    case -1: return "Source Matrix layer is no longer cached: " + layer;
    case -2: return "Source Matrix layer has no audio buffer: " + layer;
    case -3: return "Source Matrix layer has an invalid sample rate: " + layer;
    case -4: return "Source Matrix layer could not be cloned: " + layer;
    // Zero lands here too, since the cloning loop treats any result below 1 as a failure.
    default: return "Unknown native Matrix clone error " + std::to_string(code) + ": " + layer;
    }
}

CommandOutcome prepare_plexwell_matrix(shell::PlexwellMatrixState& matrix, const storage::LibraryAudioCache& cache,
                                       const std::string& generationId)
{
    const auto ready = shell::init_audio_engine();
    if (!ready.ok())
        return CommandOutcome::failure(ready.error());
    auto held = hold_generation(matrix, generationId);
    if (auto* message = std::get_if<std::string>(&held))
        return CommandOutcome::failure(std::move(*message));
    auto& generation = *std::get<HeldGeneration>(held);
    generation.active = true;
    platform::Json ids = platform::Json::object();
    for (auto& layer : generation.layers) {
        auto loaded = loadEffectiveSource(cache, layer);
        // Layers loaded before the failure keep their samples in their slots: a repeated call
        // reuses them, and release_plexwell_matrix unloads them.
        if (!loaded.ok())
            return CommandOutcome::failure(loaded.error());
        ids[layer.layer] = *loaded;
    }
    return CommandOutcome::value(std::move(ids));
}

CommandOutcome release_plexwell_matrix(shell::PlexwellMatrixState& matrix, const std::string& generationId)
{
    auto held = hold_generation(matrix, generationId);
    if (auto* message = std::get_if<std::string>(&held))
        return CommandOutcome::failure(std::move(*message));
    auto& generation = *std::get<HeldGeneration>(held);
    generation.active = false;
    // Only engine samples go. The uris and any pending source stay, so the generation can be
    // prepared again.
    for (auto& layer : generation.layers) {
        unloadTaken(layer.native_id);
        unloadTaken(layer.pending_native_id);
        unloadTaken(layer.prefetch_native_id);
    }
    return CommandOutcome::none();
}

CommandOutcome cancel_plexwell_matrix_pending(shell::PlexwellMatrixState& matrix, const std::string& generationId)
{
    auto held = hold_generation(matrix, generationId);
    if (auto* message = std::get_if<std::string>(&held))
        return CommandOutcome::failure(std::move(*message));
    for (auto& layer : std::get<HeldGeneration>(held)->layers) {
        // The sample is unloaded along with the pending details, while uri and native_id, the
        // current source, are left as they were.
        unloadTaken(layer.pending_native_id);
        layer.pending_uri.reset();
        layer.pending_source_name.reset();
        layer.pending_duration_seconds.reset();
    }
    return CommandOutcome::none();
}

CommandOutcome clone_plexwell_matrix_layers(shell::PlexwellMatrixState& matrix, const storage::LibraryAudioCache& cache,
                                            const std::string& generationId)
{
    const auto ready = shell::init_audio_engine();
    if (!ready.ok())
        return CommandOutcome::failure(ready.error());
    // Names and ids are copied out under the lock, so that the cloning loop needs no reference
    // into the generation.
    std::vector<std::pair<std::string, int>> sources;
    {
        auto held = hold_generation(matrix, generationId);
        if (auto* message = std::get_if<std::string>(&held))
            return CommandOutcome::failure(std::move(*message));
        for (auto& layer : std::get<HeldGeneration>(held)->layers) {
            auto loaded = loadEffectiveSource(cache, layer);
            if (!loaded.ok())
                return CommandOutcome::failure(loaded.error());
            sources.emplace_back(layer.layer, *loaded);
        }
    }
    // Cloning copies whole buffers: outside the lock, so the matrix stays responsive.
    platform::Json clones = platform::Json::object();
    std::vector<int> made;
    for (const auto& [name, id] : sources) {
        const int clone = tessarine_engine_clone_cached(id);
        if (clone < 1) {
            // All or nothing: if the third layer fails, the two clones already made are unloaded,
            // because their ids would otherwise reach nobody.
            for (int earlier : made)
                tessarine_engine_unload_cached(earlier);
            return CommandOutcome::failure(matrix_clone_failure(clone, name));
        }
        made.push_back(clone);
        clones[name] = clone;
    }
    // The clone ids are recorded in no layer slot, so releasing the matrix does not unload them;
    // that falls to whoever receives this answer.
    return CommandOutcome::value(std::move(clones));
}

CommandOutcome remix_plexwell_matrix(shell::PlexwellMatrixState& matrix, const storage::LibraryAudioCache& cache,
                                     const std::string& generationId, const LayerGains& gains, bool commit)
{
    auto copied = copy_generation(matrix, generationId);
    if (auto* message = std::get_if<std::string>(&copied))
        return CommandOutcome::failure(std::move(*message));
    auto& copy = std::get<NativePlexwellGeneration>(copied);

    // Rendering works on the copy, so a failure up to the commit below leaves the stored
    // generation unchanged.
    auto rendered = render_native_plexwell_generation(cache, copy, gains, true);
    if (auto* message = std::get_if<std::string>(&rendered))
        return CommandOutcome::failure(std::move(*message));
    const int sampleId = std::get<int>(rendered);
    const auto now = plexwell_now_millis();
    if (const auto* message = std::get_if<std::string>(&now)) {
        // The rendered sample is known only to this function so far, so it has to be unloaded
        // before giving up.
        tessarine_engine_unload_cached(sampleId);
        return CommandOutcome::failure(*message);
    }
    const std::uint64_t millis = std::get<std::uint64_t>(now);
    const float durationMs = plexwell_duration_ms(copy.duration_seconds);

    if (!commit) {
        // The gains go into the copy just so that the stems in the answer show them; the stored
        // generation keeps its own. The rendered sample stays in the engine, and its id goes out
        // in the answer.
        applyGains(copy, gains);
        return CommandOutcome::value(matrixResult("matrix_preview_" + generationId + "_" + std::to_string(millis), "",
                                                  sampleId, durationMs, generationId,
                                                  plexwell_generation_stems(copy), false));
    }

    // Export comes before any change to the stored generation, so a failed write commits nothing.
    auto path = export_native_plexwell_render(sampleId, "matrix_apply", millis);
    if (!path.ok())
        return CommandOutcome::failure(path.error());
    // The generation is looked up afresh by its id, because the changes must land in the stored
    // one and not in the copy. If it can no longer be held, the commit fails.
    auto held = hold_generation(matrix, generationId);
    if (auto* message = std::get_if<std::string>(&held))
        return CommandOutcome::failure(std::move(*message));
    auto& generation = *std::get<HeldGeneration>(held);
    applyGains(generation, gains);
    for (auto& layer : generation.layers)
        if (layer.hasPending())
            commitPending(layer);
    // At its maximum the version stays put instead of wrapping to 0. Otherwise version 1 becomes
    // 2, and a generation named "Pad" is answered as "Pad_v2.wav".
    if (generation.version < std::numeric_limits<std::uint32_t>::max())
        ++generation.version;
    return CommandOutcome::value(matrixResult(generation.name + "_v" + std::to_string(generation.version) + ".wav",
                                              *path, nullptr, durationMs, generationId,
                                              plexwell_generation_stems(generation), true));
}

void registerSourceMatrix(shell::CommandRegistry& commands)
{
    using shell::CommandCall;
    using shell::CommandMode;
    // The arguments are read into locals first, which fixes their order; C++ leaves the order of
    // evaluation inside a call's argument list open.
    commands.add("prepare_plexwell_matrix", CommandMode::Ordered, [](CommandCall& call) {
        const auto id = call.text("generationId");
        return prepare_plexwell_matrix(*call.state<shell::PlexwellMatrixState>(),
                                       *call.state<storage::LibraryAudioCache>(), id);
    });
    commands.add("release_plexwell_matrix", CommandMode::Ordered, [](CommandCall& call) {
        const auto id = call.text("generationId");
        return release_plexwell_matrix(*call.state<shell::PlexwellMatrixState>(), id);
    });
    commands.add("cancel_plexwell_matrix_pending", CommandMode::Ordered, [](CommandCall& call) {
        const auto id = call.text("generationId");
        return cancel_plexwell_matrix_pending(*call.state<shell::PlexwellMatrixState>(), id);
    });
    commands.add("clone_plexwell_matrix_layers", CommandMode::Ordered, [](CommandCall& call) {
        const auto id = call.text("generationId");
        return clone_plexwell_matrix_layers(*call.state<shell::PlexwellMatrixState>(),
                                            *call.state<storage::LibraryAudioCache>(), id);
    });
    commands.add("remix_plexwell_matrix", CommandMode::Ordered, [](CommandCall& call) {
        const auto id = call.text("generationId");
        const auto gains = call.realMap("gains");
        const bool commit = call.flag("commit");
        return remix_plexwell_matrix(*call.state<shell::PlexwellMatrixState>(),
                                     *call.state<storage::LibraryAudioCache>(), id, gains, commit);
    });
}

}  // namespace tessarine::plexwell
