/*
 * Draws a library sample, posts it to the local helper as JSON and passes the helper's answer on
 * as the command's outcome. load_library_region does the light work first: it normalises the
 * source and region words, then gets the token and the helper peer. It moves them into a pool task
 * running load_library_region_blocking, which does the draw and the exchange. Draws share one
 * ShuffleMemory for the life of the process, and failures at each stage become failure outcomes.
 */
#include "RondelayRegionDraw.h"

#include "ServiceBase64.h"
#include "ServiceJson.h"
#include "ServiceMessages.h"
#include "UnicodeText.h"
#include "platform/JsonWriter.h"
#include "shell/PublicSampleNames.h"

#include <array>
#include <chrono>

namespace tessarine::services {

namespace {

using namespace std::chrono_literals;

// Entries must be lower case: accepted folds only the caller's word, so one with a capital could
// never match.
constexpr std::array<std::string_view, 3> kSources = {"artist", "foley", "utility"};
constexpr std::array<std::string_view, 4> kRegions = {"transient", "body", "tail", "overtone"};

constexpr const char* kUnreachableHelper = "Could not reach the local RONDELAY helper";
constexpr const char* kPreparationFailed = "RONDELAY library preparation failed";
constexpr const char* kInvalidHelperData = "RONDELAY helper returned invalid data";

// Returns the folded word, not the one received, so " Foley " becomes "foley". That form goes on
// into the shuffle key and the request, which keeps spellings of one region from splitting its
// memory.
std::optional<std::string> accepted(std::string_view word, auto const& allowed) {
    std::string value = storage::unicode_lower(storage::trim_unicode_white_space(word));
    for (std::string_view candidate : allowed)
        if (value == candidate) return value;
    return std::nullopt;
}

// sample_id is left out, not set to null, when the draw has no id. The audio is copied as Base64,
// so the caller may drop the raw bytes afterwards.
std::string regionRequest(const std::string& artist, const std::string& category, const std::string& region,
                          const std::string& source, const ProtectedLibraryAudio& drawn) {
    platform::Json body = platform::Json::object();
    body["artist"] = artist;
    body["category"] = category;
    body["region"] = region;
    body["source"] = source;
    body["audio_base64"] = encodeBase64(drawn.audio);
    if (drawn.sampleId) body["sample_id"] = *drawn.sampleId;
    return platform::toJsonText(body);
}

}  // namespace

// Created on the first call; the language makes that initialisation happen once even when pool
// tasks race for it.
ShuffleMemory& rondelayShuffleMemory() {
    static ShuffleMemory memory;
    return memory;
}

shell::CommandOutcome load_library_region_blocking(const std::string& artist, const std::string& category,
                                                   const std::string& region, const std::string& source,
                                                   const AccessToken& token, const HelperPeer& helper) {
    const ShuffleWords words{"[RONDELAY]", "artist=" + artist + " category=" + category + " region=" + region,
                             kRondelayShuffleUnavailable};
    // The region is part of the key though it is not passed as an argument of its own, so one
    // artist and category keep separate memories for "body" and "tail".
    auto drawn = drawShuffled(rondelayShuffleMemory(), shuffleKey({source, artist, category, region}), words, artist,
                              category, token);
    if (auto* message = std::get_if<std::string>(&drawn)) return shell::CommandOutcome::failure(std::move(*message));
    auto& audio = std::get<ProtectedLibraryAudio>(drawn);

    std::string json = regionRequest(artist, category, region, source, audio);
    // The name is saved for the answer below, and the raw audio is emptied once the request holds
    // its Base64 copy, so it is not kept through the exchange.
    const std::optional<std::string> sourceName = std::move(audio.sourceName);
    audio.audio.clear();

    HelperExchange exchange = postToHelper({"/snare-lab/load-region", std::move(json), 5s, 90s, {}}, helper);
    if (exchange.secretFailure) return shell::CommandOutcome::failure(std::move(*exchange.secretFailure));
    if (auto failed = exchangeFailure(exchange.result,
                                      {kUnreachableHelper, kPreparationFailed, DetailForm::Trimmed, kNoErrorDetails})) {
        return shell::CommandOutcome::failure(std::move(*failed));
    }
    // Reached only with a success status, since exchangeFailure has taken the rest; the text
    // therefore speaks of bad data, not of an unreachable helper.
    if (!exchange.result.ok()) {
        return shell::CommandOutcome::failure(transportFailureMessage(kInvalidHelperData, exchange.result.error));
    }
    auto value = readAnswerJson(exchange.result.response->body);
    if (!value.ok()) return shell::CommandOutcome::failure(transportFailureMessage(kInvalidHelperData, value.error()));
    platform::Json answer = std::move(*value);
    // For a current-month artist the helper's name is replaced by the public name made from the
    // drawn sample's own. Without a source name, or if the answer is not an object, the answer
    // passes unchanged.
    if (shell::is_current_month_artist(artist) && sourceName && answer.is_object()) {
        answer["name"] = shell::current_month_public_name(*sourceName);
    }
    return shell::CommandOutcome::value(std::move(answer));
}

shell::CommandOutcome load_library_region(shell::CommandCall& call) {
    std::string artist = call.text("artist");
    std::string category = call.text("category");
    const std::string regionArgument = call.text("region");
    const std::string sourceArgument = call.text("source");

    // Checked before the region, so when both words are wrong the source is the one reported.
    auto source = accepted(sourceArgument, kSources);
    if (!source) return shell::CommandOutcome::failure(kUnsupportedSource);
    auto region = accepted(regionArgument, kRegions);
    if (!region) return shell::CommandOutcome::failure(kUnsupportedRegion);

    auto token = obtainAccessToken(call.pools());
    if (auto* message = std::get_if<std::string>(&token)) return shell::CommandOutcome::failure(std::move(*message));
    const HelperPeer helper = helperPeer(call);
    try {
        // The task owns its strings by move rather than referring to this function's locals.
        // Exceptions that leave runBlocking become a failure outcome below.
        return call.pools().runBlocking(
            [artist = std::move(artist), category = std::move(category), region = std::move(*region),
             source = std::move(*source), token = std::move(std::get<AccessToken>(token)), helper] {
                return load_library_region_blocking(artist, category, region, source, token, helper);
            });
    } catch (const std::exception& error) {
        return shell::CommandOutcome::failure(std::string("RONDELAY library task failed: ") + error.what());
    }
}

}  // namespace tessarine::services
