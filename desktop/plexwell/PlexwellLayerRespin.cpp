/*
 * Gives one layer of a stored generation a new source, either straight into its pending slot or
 * ahead of time into its prefetch slot. Both commands work in three steps: read what is needed
 * under the matrix lock, draw and load with the lock released, then lock again and store only if
 * the layer can still be found. A respin that finds a complete prefetch skips the last two steps.
 * The engine sample loaded in between belongs to the running call until a slot takes its id, so a
 * call that cannot store it has to unload it.
 */
#include "plexwell/PlexwellLayerRespin.h"

#include "plexwell/PlexwellGenerationRender.h"
#include "plexwell/PlexwellGenerationStore.h"
#include "plexwell/PlexwellSourceMatrix.h"
#include "tessarine_engine.h"

#include <utility>

namespace tessarine::plexwell {

namespace {

using shell::CommandOutcome;

struct DrawnSource {
    LibraryAsset asset;
    int sampleId = 0;
};

// The token, the draw and the engine copy of the drawn audio; no lock held.
std::variant<DrawnSource, std::string> drawAndCache(platform::TaskPools& pools,
                                                    const storage::LibraryAudioCache& cache,
                                                    const LibraryDrawArgs& args, const services::HelperPeer& helper)
{
    // The engine load comes last, so a failed token or draw returns before there is a sample to
    // unload.
    auto token = services::obtainAccessToken(pools);
    if (auto* message = std::get_if<std::string>(&token))
        return std::move(*message);
    auto drawn = draw_remote_plexwell_sample_async(pools, cache, args, std::get<services::AccessToken>(token), helper);
    if (auto* message = std::get_if<std::string>(&drawn))
        return std::move(*message);
    auto& asset = std::get<LibraryAsset>(drawn);
    auto cached = cache_plexwell_uri_in_engine(cache, asset.uri);
    if (!cached.ok())
        return cached.error();
    // From here the caller owns the sample and must either put the id in a slot or unload it.
    return DrawnSource{std::move(asset), *cached};
}

void unload(int sampleId)
{
    tessarine_engine_unload_cached(sampleId);
}

// The new pending source; the sample of the one it replaces goes.
void storePending(NativePlexwellLayer& layer, const LibraryAsset& asset, int sampleId)
{
    // The exchange empties the field as the old id is taken out, so the slot does not keep an id
    // whose sample is being unloaded.
    if (layer.pending_native_id)
        unload(*std::exchange(layer.pending_native_id, std::nullopt));
    layer.pending_uri = asset.uri;
    layer.pending_source_name = asset.name;
    layer.pending_duration_seconds = asset.durationSeconds;
    layer.pending_native_id = sampleId;
}

// Respin dereferences all four fields, so all four must be set. A source kept with its uri but
// without an engine id is not complete, and respin then draws a new one.
bool prefetchComplete(const NativePlexwellLayer& layer)
{
    return layer.prefetch_uri && layer.prefetch_source_name && layer.prefetch_duration_seconds &&
           layer.prefetch_native_id;
}

platform::Json respinResult(const std::string& generationId, const std::string& layer, const LibraryAsset& source)
{
    platform::Json answer = platform::Json::object();
    answer["generationId"] = generationId;
    answer["layer"] = layer;
    answer["pendingFile"] = source.name;
    answer["sourceName"] = source.name;
    answer["nativePath"] = source.uri;
    answer["durationMs"] = plexwell_duration_ms(source.durationSeconds);
    return answer;
}

}  // namespace

LibraryDrawArgs matrix_layer_draw_args(const NativePlexwellGeneration& generation, const std::string& layer)
{
    if (layer == "foley")
        return {"foley", generation.foley_type, "foley"};
    return {generation.artist, layer, "artist"};
}

CommandOutcome prefetch_plexwell_matrix_layer(platform::TaskPools& pools, const storage::LibraryAudioCache& cache,
                                              shell::PlexwellMatrixState& matrix, const services::HelperPeer& helper,
                                              const std::string& generationId, const std::string& layer)
{
    std::optional<std::string> keptUri;  // a source kept without its sample by a release
    LibraryDrawArgs drawArgs;
    {
        auto held = hold_generation(matrix, generationId);
        if (auto* message = std::get_if<std::string>(&held))
            return CommandOutcome::failure(std::move(*message));
        auto& generation = *std::get<HeldGeneration>(held);
        // An inactive generation answers false before the layer is looked up, so even an unknown
        // layer name is no failure there.
        if (!generation.active)
            return CommandOutcome::value(false);
        const auto* slot = find_layer(generation, layer);
        if (slot == nullptr)
            return CommandOutcome::failure(layer_not_found(layer));
        // The slot has three cases: with an id it is already loaded and nothing is done, with only
        // a uri that same source is loaded again, and with neither a new source is drawn.
        if (slot->prefetch_native_id)
            return CommandOutcome::value(false);
        if (slot->prefetch_uri)
            keptUri = *slot->prefetch_uri;
        else
            drawArgs = matrix_layer_draw_args(generation, layer);
    }

    // Stays empty when a kept source is reloaded; the checks after the second lock read that to
    // tell the two paths apart.
    std::optional<LibraryAsset> drawnAsset;
    int sampleId = 0;
    if (keptUri) {
        // The uri is already known, so this path needs neither a token nor a draw.
        auto cached = cache_plexwell_uri_in_engine(cache, *keptUri);
        if (!cached.ok())
            return CommandOutcome::failure(cached.error());
        sampleId = *cached;
    } else {
        auto drawn = drawAndCache(pools, cache, drawArgs, helper);
        if (auto* message = std::get_if<std::string>(&drawn))
            return CommandOutcome::failure(std::move(*message));
        auto& source = std::get<DrawnSource>(drawn);
        drawnAsset = std::move(source.asset);
        sampleId = source.sampleId;
    }

    // The earlier reference to the layer ended with its lock, so both lookups are repeated. Until
    // the id is stored at the end, each early return below has to unload the sample.
    auto held = hold_generation(matrix, generationId);
    if (auto* message = std::get_if<std::string>(&held)) {
        unload(sampleId);
        return CommandOutcome::failure(std::move(*message));
    }
    auto& generation = *std::get<HeldGeneration>(held);
    auto* slot = find_layer(generation, layer);
    if (slot == nullptr) {
        unload(sampleId);
        return CommandOutcome::failure(layer_not_found(layer));
    }
    // Another prefetch, a respin or a release may have come in meanwhile.
    const bool keep = generation.active && (drawnAsset ? !slot->prefetch_uri
                                                       : slot->prefetch_uri == keptUri && !slot->prefetch_native_id);
    // A drawn source needs a slot that still has no uri; a reloaded one needs the same uri still
    // there and no id yet. If two prefetches both draw for one empty slot, the first to lock again
    // fills it, and the second finds a uri, unloads its own sample and answers false.
    if (!keep) {
        unload(sampleId);
        return CommandOutcome::value(false);
    }
    // A reload leaves the uri, name and duration as they stand, since only the id was missing.
    if (drawnAsset) {
        slot->prefetch_uri = drawnAsset->uri;
        slot->prefetch_source_name = drawnAsset->name;
        slot->prefetch_duration_seconds = drawnAsset->durationSeconds;
    }
    // The id is set under the same lock as the other fields, so a respin cannot meet a slot that
    // is half filled by this call.
    slot->prefetch_native_id = sampleId;
    return CommandOutcome::value(true);
}

CommandOutcome respin_plexwell_matrix_layer(platform::TaskPools& pools, const storage::LibraryAudioCache& cache,
                                            shell::PlexwellMatrixState& matrix, const services::HelperPeer& helper,
                                            const std::string& generationId, const std::string& layer)
{
    LibraryDrawArgs drawArgs;
    {
        auto held = hold_generation(matrix, generationId);
        if (auto* message = std::get_if<std::string>(&held))
            return CommandOutcome::failure(std::move(*message));
        auto& generation = *std::get<HeldGeneration>(held);
        auto* slot = find_layer(generation, layer);
        if (slot == nullptr)
            return CommandOutcome::failure(layer_not_found(layer));
        if (prefetchComplete(*slot)) {
            // Taken under the same lock as it is stored, so one respin at most uses it.
            const LibraryAsset source{*std::exchange(slot->prefetch_uri, std::nullopt),
                                      *std::exchange(slot->prefetch_source_name, std::nullopt),
                                      *std::exchange(slot->prefetch_duration_seconds, std::nullopt)};
            // The sample changes slots without being reloaded. With uri and id both gone, the next
            // prefetch sees an empty slot and draws again.
            storePending(*slot, source, *std::exchange(slot->prefetch_native_id, std::nullopt));
            return CommandOutcome::value(respinResult(generationId, layer, source));
        }
        // An incomplete prefetch is left as it is: the draw below fills only the pending slot.
        drawArgs = matrix_layer_draw_args(generation, layer);
    }

    auto drawn = drawAndCache(pools, cache, drawArgs, helper);
    if (auto* message = std::get_if<std::string>(&drawn))
        return CommandOutcome::failure(std::move(*message));
    const auto& source = std::get<DrawnSource>(drawn);

    auto held = hold_generation(matrix, generationId);
    if (auto* message = std::get_if<std::string>(&held)) {
        unload(source.sampleId);
        return CommandOutcome::failure(std::move(*message));
    }
    auto* slot = find_layer(*std::get<HeldGeneration>(held), layer);
    if (slot == nullptr) {
        unload(source.sampleId);
        return CommandOutcome::failure(layer_not_found(layer));
    }
    // When two respins of one layer overlap, the later to lock wins, and the sample the earlier
    // one stored is unloaded here.
    storePending(*slot, source.asset, source.sampleId);
    return CommandOutcome::value(respinResult(generationId, layer, source.asset));
}

void registerLayerRespin(shell::CommandRegistry& commands)
{
    using shell::CommandCall;
    using shell::CommandMode;
    // Both commands wait for any token, draw and engine load they need before they answer, so they
    // are registered as blocking.
    commands.add("prefetch_plexwell_matrix_layer", CommandMode::Blocking, [](CommandCall& call) {
        const auto id = call.text("generationId");
        const auto layer = call.text("layer");
        return prefetch_plexwell_matrix_layer(call.pools(), *call.state<storage::LibraryAudioCache>(),
                                              *call.state<shell::PlexwellMatrixState>(), services::helperPeer(call),
                                              id, layer);
    });
    commands.add("respin_plexwell_matrix_layer", CommandMode::Blocking, [](CommandCall& call) {
        const auto id = call.text("generationId");
        const auto layer = call.text("layer");
        return respin_plexwell_matrix_layer(call.pools(), *call.state<storage::LibraryAudioCache>(),
                                            *call.state<shell::PlexwellMatrixState>(), services::helperPeer(call), id,
                                            layer);
    });
}

}  // namespace tessarine::plexwell
