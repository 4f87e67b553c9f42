/*
 * Renders a generation record to an engine sample, writes such a sample to a WAV and describes the
 * record's layers as JSON. The render collects ids, gains and kinds in parallel lists, loading a
 * source only if its layer has no engine sample yet, and unloads just what it loaded itself. The
 * export takes over the sample it is given and unloads it on success and failure alike. Rendering
 * and stems both prefer a layer's pending source to its current one.
 */
#include "plexwell/PlexwellGenerationRender.h"

#include "platform/RenderFolder.h"
#include "plexwell/PlexwellEngineSamples.h"
#include "shell/EngineCommands.h"
#include "tessarine_engine.h"
#include "utf8_text/Utf8Validity.h"

#include <cmath>
#include <vector>

namespace tessarine::plexwell {

std::string plexwell_render_failure(int code)
{
    switch (code) {
    case -1: return "Persistent audio engine is not initialised";
    case -2: return "Native Plexwell received invalid layer data";
    case -3: return "A selected Plexwell sample is no longer cached";
    case -4: return "A selected Plexwell sample has no audio buffer";
    case -5: return "A selected Plexwell sample has an invalid sample rate";
    case -6: return "A selected Plexwell sample contains invalid audio";
    case -7: return "Native Plexwell processing failed";
    default: return "Unknown native Plexwell error: " + std::to_string(code);
    }
}

// Code -5 is also passed in by the export itself when no output file could be reserved.
std::string plexwell_export_failure(int code)
{
    switch (code) {
    case -1: return "Plexwell output path was not provided";
    case -2: return "Rendered Plexwell sample was not found";
    case -3: return "Rendered Plexwell sample has no audio buffer";
    case -4: return "Rendered Plexwell sample has an invalid sample rate";
    case -5: return "Could not open the temporary Plexwell WAV";
    case -6: return "Could not create the Plexwell WAV writer";
    case -7: return "Could not write the rendered Plexwell WAV";
    default: return "Unknown Plexwell export error: " + std::to_string(code);
    }
}

// On success the caller owns the returned sample and must unload it or pass it to the export.
// Overrides apply to this render only; the record is not changed.
std::variant<int, std::string> render_native_plexwell_generation(const storage::LibraryAudioCache& cache,
                                                                 const NativePlexwellGeneration& generation,
                                                                 const std::optional<LayerGains>& gains,
                                                                 bool fixedLength)
{
    const auto ready = shell::init_audio_engine();
    if (!ready.ok())
        return ready.error();
    if (generation.layers.empty())
        return std::string("No Source Matrix layers are available");

    OwnedEngineSamples temporary;
    std::vector<int> ids, kinds;
    std::vector<float> layerGains;
    int mask = 0;
    for (std::size_t i = 0; i < generation.layers.size(); ++i) {
        const auto& layer = generation.layers[i];
        // A recorded sample belongs to its layer and is not put in the holder. A pending source
        // without its own sample yields no id here, so the pending URI is loaded and not the old
        // sample.
        if (const auto recorded = layer.effectiveNativeId()) {
            ids.push_back(*recorded);
        } else {
            auto cached = cache_plexwell_uri_in_engine(cache, layer.effectiveUri());
            if (!cached.ok())
                return cached.error();
            ids.push_back(temporary.hold(*cached));
        }
        float gain = layer.gain;
        // Only a finite override replaces the recorded gain; a missing or non-finite one leaves it
        // as it is.
        if (gains) {
            const auto found = gains->find(layer.layer);
            if (found != gains->end() && std::isfinite(found->second))
                gain = found->second;
        }
        // 1.4 becomes 1 and -0.2 becomes 0. NaN fails both comparisons, so it needs its own test
        // to become 0.
        layerGains.push_back(gain < 0.0f ? 0.0f : (gain > 1.0f ? 1.0f : (std::isnan(gain) ? 0.0f : gain)));
        kinds.push_back(layer.kind);
        // One bit per layer position: changes in layers 0 and 2 give 5. The limit keeps the shift
        // within the positive range of a 32-bit int.
        if ((layer.hasPending() || layer.changed) && i < 31)
            mask |= 1 << i;
    }
    // The three lists must match in length and order, since position i describes the same layer in
    // each.
    const int result = tessarine_engine_create_plexwell_classic(
        ids.data(), layerGains.data(), kinds.data(), (int) ids.size(), 0, 8.0f,
        fixedLength ? generation.duration_seconds : 0.0f, fixedLength ? 1 : 0, mask);
    temporary.unloadAll();
    if (result > 0)
        return result;
    return plexwell_render_failure(result);
}

storage::Result<std::string> export_native_plexwell_render(int sampleId, const std::string& label,
                                                                     std::uint64_t millis)
{
    using Answer = storage::Result<std::string>;
    // Takes the time as a parameter because the file producer receives this function too, not just
    // one finished name.
    const auto nameFor = [&](std::uint64_t ms) {
        return "tessarine_plexwell_" + label + "_" + std::to_string(sampleId) + "_" + std::to_string(ms) + ".wav";
    };
    // Checks the path before any file is made. Building it can throw, so that case is caught and
    // also unloads the sample.
    try {
        const std::string path = (platform::renderFolder() / nameFor(millis)).string();
        if (!text::is_valid_utf8(path)) {
            tessarine_engine_unload_cached(sampleId);
            return Answer::failure("Temporary Plexwell path is not valid UTF-8");
        }
        // The engine gets the path as a C string, which would end at an embedded null.
        if (path.find('\0') != std::string::npos) {
            tessarine_engine_unload_cached(sampleId);
            return Answer::failure("Temporary Plexwell path contains an invalid null byte");
        }
    } catch (const std::exception& error) {
        tessarine_engine_unload_cached(sampleId);
        return Answer::failure(error.what());
    }
    // Stays 0 if the writer is never called, which is why the file's own state is checked
    // separately below.
    int result = 0;
    const platform::NewRenderFile file = platform::produceNewRenderFile(millis, nameFor, [&](const std::filesystem::path& partial) {
        result = tessarine_engine_export_cached_wav(sampleId, partial.c_str());
        return result == 0;
    });
    // The engine reads the sample while writing, so it can go only now, and a single call serves
    // both outcomes.
    tessarine_engine_unload_cached(sampleId);
    // The engine's code is looked at first, because it says more than the general failure of the
    // file.
    if (result != 0)
        return Answer::failure(plexwell_export_failure(result));
    // The reservation failed (no such folder, every name taken) or the application is quitting.
    if (!file.ok())
        return Answer::failure(plexwell_export_failure(-5));
    return Answer(file.path.string());
}

// Stems are keyed by layer word, so a second layer with the same word would replace the first.
platform::Json plexwell_generation_stems(const NativePlexwellGeneration& generation)
{
    platform::Json stems = platform::Json::object();
    for (const auto& layer : generation.layers) {
        const bool foley = layer.layer == "foley";
        // Each pending value falls back to the current one on its own.
        const float ms = plexwell_duration_ms(layer.pending_duration_seconds.value_or(layer.duration_seconds));
        platform::Json stem = platform::Json::object();
        stem["file"] = layer.layer + ".wav";
        stem["gain"] = layer.gain;
        stem["source_name"] = layer.pending_source_name.value_or(layer.source_name);
        // Holds the library cache URI of the source, not the path of the exported WAV.
        stem["nativePath"] = layer.pending_uri.value_or(layer.uri);
        stem["artist"] = foley ? platform::Json(nullptr) : platform::Json(generation.artist);
        stem["category"] = layer.layer;
        stem["foley_type"] = foley ? platform::Json(generation.foley_type) : platform::Json(nullptr);
        stem["durationMs"] = ms;
        stems[layer.layer] = std::move(stem);
    }
    return stems;
}

float clamp_layer_gain(float gain)
{
    return std::isnan(gain) || gain < 0.0f ? 0.0f : (gain > 1.0f ? 1.0f : gain);
}

// No value means there is nothing to apply, which differs from 0, an override that mutes the
// layer. Finite values are clamped, so 1.5 gives 1.
std::optional<float> gain_override(const LayerGains& gains, const std::string& layer)
{
    const auto found = gains.find(layer);
    if (found == gains.end() || !std::isfinite(found->second))
        return std::nullopt;
    return clamp_layer_gain(found->second);
}

// 2.5 seconds give 2500; a negative or NaN length gives 0.
float plexwell_duration_ms(float seconds)
{
    const float ms = seconds * 1000.0f;
    return std::isnan(ms) || ms < 0.0f ? 0.0f : ms;
}

}  // namespace tessarine::plexwell
