/*
 * Blends two audio sources into one new engine sample and exports it as a WAV. The command handler
 * fills a request, the checks turn it into engine settings before any costly step, and each side
 * then becomes a MorphSource with an engine sample id and two names. Sources drawn from the
 * library belong to a local holder and are unloaded right after the morph, while tray samples are
 * only referred to by id. The result then goes through the surprise pass, the export and the JSON
 * answer, and a failure on the way ends the command with its message.
 */
#include "plexwell/PlexwellArtistMorph.h"

#include "AccessToken.h"
#include "UnicodeText.h"
#include "plexwell/PlexwellClassicRender.h"
#include "plexwell/PlexwellEngineSamples.h"
#include "plexwell/PlexwellGenerationRender.h"
#include "plexwell/PlexwellLibraryDraw.h"
#include "shell/EngineCommands.h"
#include "shell/PublicSampleNames.h"
#include "shell/RenderSurprisePostProcess.h"
#include "tessarine_engine.h"

#include <array>

namespace tessarine::plexwell {

namespace {

using shell::CommandOutcome;

constexpr std::size_t kTrayNameLength = 120;  // Unicode scalar values

// Ties an accepted style word to the integer the engine takes and to the label used in the
// exported file's name. The word and the label can differ: "smooth" is answered as
// native-cqt-smooth but exported as artist_covalent.
struct Style {
    const char* word;
    int mode;
    const char* exportLabel;
};
constexpr std::array<Style, 2> kStyles{{{"wrench", 0, "artist_wrench"}, {"smooth", 1, "artist_covalent"}}};

// Code = position: bar to 1/16, then the triplets, then the dotted values.
constexpr std::array<const char*, 15> kRates = {"bar",  "1/2",  "1/4",  "1/8",  "1/16",
                                                "bart", "1/2t", "1/4t", "1/8t", "1/16t",
                                                "bard", "1/2d", "1/4d", "1/8d", "1/16d"};

// Brings user text into the form of the tables, which hold lower-case words without outer spaces,
// so " Wrench " still matches "wrench".
std::string word(std::string_view text)
{
    return storage::unicode_lower(storage::trim_unicode_white_space(text));
}

float clamped(float value, float low, float high)
{
    return value < low ? low : (value > high ? high : value);
}

// One side of the morph, as the engine and the names see it.
struct MorphSource {
    int engineId = 0;
    std::string displayName;  // for the answer
    std::string namePart;     // for the public name
};

// Makes no engine call, so an id that is not cached shows up only later, as code -2 or -3 of the
// morph. It returns the same variant as drawnSource because both are branches of one conditional
// expression.
std::variant<MorphSource, std::string> traySource(int id, const std::optional<std::string>& name, const char* fallback)
{
    MorphSource source;
    source.engineId = id;
    // The fallback stands in only for an absent name. A name that is present but empty stays
    // empty.
    source.displayName = name ? storage::first_scalars(*name, kTrayNameLength) : std::string(fallback);
    source.namePart = compact_plexwell_source_name(source.displayName);
    return source;
}

// Draws one artist's source and caches it in the engine as a sample the
// caller owns through `temporary`.
std::variant<MorphSource, std::string> drawnSource(const std::string& artist, const std::string& layerWord,
                                                   const services::AccessToken& token, platform::TaskPools& pools,
                                                   const storage::LibraryAudioCache& cache,
                                                   const services::HelperPeer& helper, OwnedEngineSamples& temporary)
{
    auto drawn = draw_remote_plexwell_carvex_sample_async(pools, cache, {artist, layerWord, "artist"}, token, helper);
    if (auto* message = std::get_if<std::string>(&drawn))
        return std::move(*message);
    const auto& asset = std::get<LibraryAsset>(drawn);
    // The engine has to be running before the drawn bytes can be cached in it. A request with two
    // tray samples never gets here, which is why the command starts the engine again itself.
    if (auto ready = shell::init_audio_engine(); !ready.ok())
        return ready.error();
    auto cached = cache_plexwell_uri_in_engine(cache, asset.uri);
    if (!cached.ok())
        return cached.error();
    MorphSource source;
    // From here the caller's holder is responsible for the sample, even if the other side fails
    // later.
    source.engineId = temporary.hold(*cached);
    source.displayName = asset.name;
    // The public name is built from the artist that was asked for, while the answer shows the name
    // of the asset that was drawn.
    source.namePart = compact_plexwell_source_name(artist);
    return source;
}

}  // namespace

// Style, rate and ids are rejected with the message of the first check that fails. Blend and tempo
// are never rejected for being out of range, only pulled to the nearest limit.
std::variant<MorphSettings, std::string> check_artist_morph(const ArtistMorphRequest& request)
{
    MorphSettings settings;
    const std::string style = word(request.morphStyle);
    const Style* chosen = nullptr;
    for (const auto& candidate : kStyles)
        if (style == candidate.word)
            chosen = &candidate;
    if (!chosen)
        return std::string("Unsupported Plexwell morph style");
    const std::string rate = word(request.morphRate);
    // The marker for "no match" has to be negative because 0 is a real code, the one for "bar". As
    // an example, "1/8t" stands at index 8 and so gives code 8.
    settings.rateCode = -1;
    for (std::size_t code = 0; code < kRates.size(); ++code)
        if (rate == kRates[code])
            settings.rateCode = (int) code;
    if (settings.rateCode < 0)
        return std::string("Unsupported WRENCHMORPH musical rate");
    // An absent id is fine and means this side is drawn from its artist; one that is given must be
    // at least 1.
    if (request.sourceACacheId && *request.sourceACacheId < 1)
        return std::string("Morph source A has an invalid native cache ID");
    if (request.sourceBCacheId && *request.sourceBCacheId < 1)
        return std::string("Morph source B has an invalid native cache ID");
    settings.styleWord = chosen->word;
    settings.mode = chosen->mode;
    settings.exportLabel = chosen->exportLabel;
    // A blend of 120 becomes 100, and a tempo of 10 becomes 20.
    settings.blend = clamped(request.blend, 0.0f, 100.0f);
    settings.bpm = clamped(request.bpm, 20.0f, 400.0f);
    return settings;
}

// The order of the layer list decides, not the size of the gain: a layer at 0.1 wins over a later
// one at 1.0.
std::string morph_layer_word(const PlexwellMixMap& mix)
{
    for (const char* layer : kPlexwellArtistLayers)
        if (plexwell_mix_gain(mix, layer) > 0.0f)
            return layer;
    return "bass";
}

// The placeholders go in before the comparison, so two empty parts give SOURCE_AXSOURCE_B. "Nova"
// and "nova" give "Nova", the first spelling; "Nova" and "Echo" give "NovaXEcho".
std::string morph_name_pair(std::string a, std::string b)
{
    if (a.empty())
        a = "SOURCE_A";
    if (b.empty())
        b = "SOURCE_B";
    return equals_ignoring_ascii_case(a, b) ? a : a + "X" + b;
}

// The command calls this for every result that is not positive, so a 0 ends in the default branch
// and is reported with its number.
std::string plexwell_morph_failure(int code)
{
    switch (code) {
    case -1: return "Persistent audio engine is not initialised";
    case -2: return "Morph source A cached sample ID was not found";
    case -3: return "Morph source B cached sample ID was not found";
    case -4: return "Morph source A or B cached buffer is unavailable";
    case -5: return "Morph source A or B sample rate is invalid";
    case -6: return "Morph source A or B contains invalid audio data";
    case -7: return "Native Plexwell CQT morph failed during processing";
    case -8: return "Unsupported native Plexwell morph style";
    case -9: return "Native Plexwell morph rate is invalid";
    default: return "Unknown native Plexwell morph error: " + std::to_string(code);
    }
}

CommandOutcome render_plexwell_artist_morph(const ArtistMorphRequest& request, platform::TaskPools& pools,
                                            const storage::LibraryAudioCache& cache,
                                            const services::HelperPeer& helper)
{
    auto checked = check_artist_morph(request);
    if (auto* message = std::get_if<std::string>(&checked))
        return CommandOutcome::failure(std::move(*message));
    const auto& settings = std::get<MorphSettings>(checked);
    const std::string layerWord = morph_layer_word(request.mix);

    // Both sides from the tray: no token and no request at all.
    std::optional<services::AccessToken> token;
    // This condition must cover each case in which a side is drawn, because the lambda below
    // dereferences the token without a check.
    if (!request.sourceACacheId || !request.sourceBCacheId) {
        auto obtained = services::obtainAccessToken(pools);
        if (auto* message = std::get_if<std::string>(&obtained))
            return CommandOutcome::failure(std::move(*message));
        token.emplace(std::move(std::get<services::AccessToken>(obtained)));
    }

    OwnedEngineSamples temporary;  // drawn sources; tray samples belong to the page
    // Picks the path for one side. A tray id wins even if an artist is given too, and both drawn
    // sides share the same layer word.
    auto side = [&](const std::string& artist, const std::optional<int>& trayId, const std::optional<std::string>& name,
                    const char* fallback) {
        return trayId ? traySource(*trayId, name, fallback)
                      : drawnSource(artist, layerWord, *token, pools, cache, helper, temporary);
    };
    auto sideA = side(request.artistA, request.sourceACacheId, request.sourceAName, "TRAY SOURCE A");
    if (auto* message = std::get_if<std::string>(&sideA))
        return CommandOutcome::failure(std::move(*message));
    auto sideB = side(request.artistB, request.sourceBCacheId, request.sourceBName, "TRAY SOURCE B");
    if (auto* message = std::get_if<std::string>(&sideB))
        return CommandOutcome::failure(std::move(*message));
    const auto& a = std::get<MorphSource>(sideA);
    const auto& b = std::get<MorphSource>(sideB);

    // Needed when both sides come from the tray, since no draw has started the engine then.
    if (auto ready = shell::init_audio_engine(); !ready.ok())
        return CommandOutcome::failure(ready.error());
    // A positive result is the id of a new sample; anything else is a failure code.
    const int result = tessarine_engine_create_plexwell_cqt_morph(a.engineId, b.engineId, settings.blend, settings.mode,
                                                                  settings.bpm, settings.rateCode);
    // The drawn sources are freed before the result is looked at, so success and failure both
    // release them and they do not stay loaded through the export.
    temporary.unloadAll();
    if (result <= 0)
        return CommandOutcome::failure(plexwell_morph_failure(result));

    // A second holder covers the steps between the morph and the export: if the surprise pass or
    // the clock fails, its destructor unloads the rendered sample.
    OwnedEngineSamples rendered;
    rendered.hold(result);
    if (auto failed = shell::apply_native_render_surprise_to_cache(result, request.ombraEx, request.vrennAmount,
                                                                   request.vrennMode, request.carvexFxOrder))
        return CommandOutcome::failure(std::move(*failed));
    const auto now = plexwell_now_millis();
    if (const auto* message = std::get_if<std::string>(&now))
        return CommandOutcome::failure(*message);
    const std::uint64_t millis = std::get<std::uint64_t>(now);
    // The export unloads the rendered sample whatever happens.
    auto path = export_native_plexwell_render(rendered.release(result), settings.exportLabel, millis);
    if (!path.ok())
        return CommandOutcome::failure(path.error());

    // This is only the public name; the file on disk gets its own from the export. The type label
    // comes from the shared layer word, even when both sides are tray samples.
    const std::string name = "TSSRN_" + morph_name_pair(a.namePart, b.namePart) + "_" +
                             plexwell_type_label(layerWord) + "_Morph_" +
                             std::to_string(shell::random_five_digit_sample_id()) + ".wav";
    // The id reuses the export's milliseconds. Stems are not passed, so they stay an empty object.
    return answer_native_plexwell_result({name, *path, "plexwell-morph-" + std::to_string(millis), a.displayName,
                                          b.displayName, "native-cqt-" + settings.styleWord});
}

void registerArtistMorph(shell::CommandRegistry& commands)
{
    commands.add("render_plexwell_artist_morph", shell::CommandMode::Blocking, [](shell::CommandCall& call) {
        ArtistMorphRequest request;
        request.artistA = call.text("artistA");
        request.artistB = call.text("artistB");
        // The ids and names stay optional because absence has a meaning: no id means a draw, no
        // name means the fallback.
        request.sourceACacheId = call.optionalInteger("sourceACacheId");
        request.sourceBCacheId = call.optionalInteger("sourceBCacheId");
        request.sourceAName = call.optionalText("sourceAName");
        request.sourceBName = call.optionalText("sourceBName");
        request.mix = call.realMap("mix");
        request.blend = call.real("blend");
        request.morphStyle = call.text("morphStyle");
        request.bpm = call.real("bpm");
        request.morphRate = call.text("morphRate");
        request.ombraEx = call.real("ombraEx");
        request.vrennAmount = call.real("vrennAmount");
        request.vrennMode = call.text("vrennMode");
        request.carvexFxOrder = call.integer("carvexFxOrder");
        const auto cache = call.state<storage::LibraryAudioCache>();
        return render_plexwell_artist_morph(request, call.pools(), *cache, services::helperPeer(call));
    });
}

}  // namespace tessarine::plexwell
