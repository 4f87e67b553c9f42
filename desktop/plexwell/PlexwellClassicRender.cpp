/*
 * Turns a mix of layer gains into one rendered sample and an editable generation record. Planning
 * puts the layers in order, each is drawn from the library into the record, and the engine renders
 * the record, after which the surprise pass and the export work on that sample. The order of the
 * layers matters beyond drawing, because the length rule reads the first layer as the root. The
 * record is stored only after the export has worked. The answer builder is shared with the artist
 * morph.
 */
#include "plexwell/PlexwellClassicRender.h"

#include "plexwell/PlexwellGenerationRender.h"
#include "plexwell/PlexwellGenerationStore.h"
#include "shell/PublicSampleNames.h"
#include "shell/RenderSurprisePostProcess.h"
#include "tessarine_engine.h"

#include <array>
#include <cmath>

namespace tessarine::plexwell {

namespace {

// The order in which an active layer is picked as root: with perc and kick both active, kick is
// taken.
constexpr std::array<const char*, 8> kRootPriority = {"bass", "beat", "kick", "snare", "perc", "mid", "fx", "atmosphere"};
// In seconds. It caps the length taken from the root and serves as the length when no artist layer
// gives one.
constexpr float kMaximumLength = 8.0f;

// A word without a category code gets kind 0 and is still planned.
PlannedLayer artistLayer(const ClassicRenderRequest& request, const std::string& word, float gain)
{
    return {word, {request.artistA, word, "artist"}, gain, plexwell_category_code(word).value_or(0)};
}

}  // namespace

// All seven keys are written whatever the render, so a classic render answers with an empty
// sourceB instead of leaving it out.
shell::CommandOutcome answer_native_plexwell_result(NativePlexwellResult result)
{
    platform::Json answer = platform::Json::object();
    answer["name"] = std::move(result.name);
    answer["nativePath"] = std::move(result.nativePath);
    answer["generationId"] = std::move(result.generationId);
    answer["sourceA"] = std::move(result.sourceA);
    answer["sourceB"] = std::move(result.sourceB);
    answer["mode"] = std::move(result.mode);
    answer["stems"] = std::move(result.stems);
    return shell::CommandOutcome::value(std::move(answer));
}

// With fx at 0.5, kick at 0.8 and foley at 0.3 the plan is kick, fx, foley. The root must stay in
// front, since classic_render_length depends on it.
std::vector<PlannedLayer> plan_classic_layers(const ClassicRenderRequest& request)
{
    const float foleyGain = plexwell_mix_gain(request.mix, "foley");
    std::vector<std::string> active;
    for (const char* word : kPlexwellArtistLayers)
        if (plexwell_mix_gain(request.mix, word) > 0.0f)
            active.push_back(word);

    std::vector<PlannedLayer> planned;
    // A silent mix still renders, as bass at full gain. The negated test also counts a NaN foley
    // gain as silent. Foley alone does not bring in bass.
    if (active.empty() && !(foleyGain > 0.0f)) {
        planned.push_back(artistLayer(request, "bass", 1.0f));
        return planned;
    }
    std::string root;
    // The check for an empty root makes the first hit stick, so later words cannot replace it.
    for (const char* word : kRootPriority)
        if (root.empty() && std::find(active.begin(), active.end(), word) != active.end())
            root = word;
    if (!root.empty())
        planned.push_back(artistLayer(request, root, plexwell_mix_gain(request.mix, root)));
    for (const auto& word : active)
        if (word != root)
            planned.push_back(artistLayer(request, word, plexwell_mix_gain(request.mix, word)));
    // Foley goes last and so comes first only when it is alone. Its kind is set directly, not
    // through the category lookup.
    if (foleyGain > 0.0f)
        planned.push_back({"foley", {"foley", request.foleyType, "foley"}, foleyGain, 8});
    return planned;
}

// Kick of 2.5 s with mid of 12 s gives 2.5. Mid of 12 s alone, or with foley, gives 12, but mid as
// root beside an fx layer is cut to 8.
float classic_render_length(const std::vector<NativePlexwellLayer>& layers)
{
    if (layers.empty())
        return kMaximumLength;
    std::size_t artistLayers = 0;
    // Ends up at the last artist layer found, so it is read only when the count is exactly one.
    const NativePlexwellLayer* onlyArtist = nullptr;
    for (const auto& layer : layers)
        if (layer.layer != "foley") {
            ++artistLayers;
            onlyArtist = &layer;
        }
    if (artistLayers == 0)
        return kMaximumLength;
    // Foley is no artist layer: a lone long layer keeps its length beside it.
    if (artistLayers == 1
        && (onlyArtist->layer == "mid" || onlyArtist->layer == "fx" || onlyArtist->layer == "atmosphere"))
        return onlyArtist->duration_seconds;
    // With an artist layer present the front entry is the root, because foley is planned last. A
    // NaN length falls back to the maximum.
    const float root = layers.front().duration_seconds;
    return std::isnan(root) || root > kMaximumLength ? kMaximumLength : root;
}

shell::CommandOutcome render_plexwell_classic(const ClassicRenderRequest& request, platform::TaskPools& pools,
                                              const storage::LibraryAudioCache& cache,
                                              shell::PlexwellMatrixState& matrix, const services::HelperPeer& helper)
{
    using shell::CommandOutcome;
    auto token = services::obtainAccessToken(pools);
    if (auto* message = std::get_if<std::string>(&token))
        return CommandOutcome::failure(std::move(*message));
    const auto& accessToken = std::get<services::AccessToken>(token);

    const auto planned = plan_classic_layers(request);
    NativePlexwellGeneration generation;
    std::string sources;
    // One failed draw ends the command, so the record that goes on to the render holds every
    // planned layer, in planned order.
    for (const auto& plan : planned) {
        auto drawn = draw_remote_plexwell_carvex_sample_async(pools, cache, plan.draw, accessToken,
                                                              helper);
        if (auto* message = std::get_if<std::string>(&drawn))
            return CommandOutcome::failure(std::move(*message));
        const auto& asset = std::get<LibraryAsset>(drawn);
        NativePlexwellLayer layer;
        layer.layer = plan.word;
        layer.uri = asset.uri;
        layer.source_name = asset.name;
        layer.duration_seconds = asset.durationSeconds;
        layer.gain = plan.gain;
        layer.kind = plan.kind;
        generation.layers.push_back(std::move(layer));
        sources += (sources.empty() ? "" : ", ") + asset.name;
    }

    const auto now = plexwell_now_millis();
    if (const auto* message = std::get_if<std::string>(&now))
        return CommandOutcome::failure(*message);
    // The same adjusted value feeds the generation id and the export, so the id and the file name
    // agree.
    const std::uint64_t millis = unique_generation_millis(std::get<std::uint64_t>(now));
    const std::string id = generation_id(millis);

    std::string artistLabel = safe_plexwell_name(request.artistA);
    if (artistLabel.empty())
        artistLabel = "PLEXWELL";
    // A single layer is named by its type, foley included; two or more are named CustomMorph.
    const std::string typeLabel = planned.size() == 1 ? plexwell_type_label(planned.front().word) : "CustomMorph";
    const std::string baseName = "TSSRN_" + artistLabel + "_" + typeLabel + "_" +
                                 std::to_string(shell::random_five_digit_sample_id());

    generation.artist = request.artistA;
    generation.foley_type = request.foleyType;
    generation.name = baseName;
    generation.version = 1;
    // Has to follow the loop, because it reads the lengths of the drawn sources.
    generation.duration_seconds = classic_render_length(generation.layers);
    generation.active = false;

    // Without gain overrides each layer keeps its planned gain. As the length is not fixed, the
    // duration recorded above is not handed to the engine.
    auto rendered = render_native_plexwell_generation(cache, generation, std::nullopt, false);
    if (auto* message = std::get_if<std::string>(&rendered))
        return CommandOutcome::failure(std::move(*message));
    const int sampleId = std::get<int>(rendered);
    if (auto failed = shell::apply_native_render_surprise_to_cache(sampleId, request.ombraEx, request.vrennAmount,
                                                                   request.vrennMode, request.carvexFxOrder)) {
        // No holder owns this sample, so this path must unload it by hand. After this point the
        // export does so.
        tessarine_engine_unload_cached(sampleId);
        return CommandOutcome::failure(std::move(*failed));
    }
    auto path = export_native_plexwell_render(sampleId, "classic", millis);
    if (!path.ok())
        return CommandOutcome::failure(path.error());

    platform::Json stems = platform::Json::object();
    const bool processed = request.ombraEx > 0.0f || request.vrennAmount > 0.0f;
    // A processed render of two or more layers is not stored and answers with empty stems. A
    // processed single layer is still stored.
    if (!(processed && planned.size() >= 2)) {
        // The stems must be built first, since the next call moves the record away.
        stems = plexwell_generation_stems(generation);
        if (auto failed = store_generation(matrix, id, std::move(generation)))
            return CommandOutcome::failure(std::move(*failed));
    }

    return answer_native_plexwell_result(
        {baseName + ".wav", *path, id, sources, "", "native-classic", std::move(stems)});
}

void registerClassicRender(shell::CommandRegistry& commands)
{
    commands.add("render_plexwell_classic", shell::CommandMode::Blocking, [](shell::CommandCall& call) {
        ClassicRenderRequest request;
        request.artistA = call.text("artistA");
        request.mix = call.realMap("mix");
        request.foleyType = call.text("foleyType");
        request.ombraEx = call.real("ombraEx");
        request.vrennAmount = call.real("vrennAmount");
        request.vrennMode = call.text("vrennMode");
        request.carvexFxOrder = call.integer("carvexFxOrder");
        const auto cache = call.state<storage::LibraryAudioCache>();
        const auto matrix = call.state<shell::PlexwellMatrixState>();
        return render_plexwell_classic(request, call.pools(), *cache, *matrix, services::helperPeer(call));
    });
}

}  // namespace tessarine::plexwell
