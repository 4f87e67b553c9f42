/*
 * Runs a two-leg transfer: checks the asset ID, downloads the audio over HTTP, then posts it as
 * Base64 JSON to the local helper and returns the parsed reply. Each leg tests its result in the
 * same order: exchangeFailure first, then the remaining failures, and the response is read after
 * both. Any failed step ends the command with its own message, and nothing is written to disk
 * here.
 */
#include "DriftleCandidateLoad.h"

#include "AccessToken.h"
#include "MakerApi.h"
#include "ServiceBase64.h"
#include "ServiceJson.h"
#include "ServiceMessages.h"
#include "UnicodeText.h"
#include "platform/HttpClient.h"
#include "platform/JsonWriter.h"

#include <chrono>

namespace tessarine::services {

namespace {

using namespace std::chrono_literals;
using shell::CommandOutcome;

CommandOutcome fail(std::string message) { return CommandOutcome::failure(std::move(message)); }

// Converts with lossy_utf8 before trimming, so the trim works on the converted text.
std::string trimmed(std::string_view text) { return storage::trim_unicode_white_space(storage::lossy_utf8(text)); }

}  // namespace

// The ID becomes the last segment of a URL path, so the character set leaves out "/", ".", "%" and
// "?", which could change the address. Lengths count bytes: 15 is refused, 16 and 128 pass, 129 is
// refused.
bool isDriftleAssetId(std::string_view id) {
    if (id.size() < 16 || id.size() > 128) return false;
    for (char c : id) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                             c == '_';
        if (!allowed) return false;
    }
    return true;
}

CommandOutcome load_driftle_candidate(const DriftleCandidate& candidate, platform::TaskPools& pools,
                                      const HelperPeer& helper) {
    const std::string assetId = trimmed(candidate.assetId);
    if (!isDriftleAssetId(assetId)) return fail("The SPANLINK candidate asset ID is invalid.");
    auto token = obtainAccessToken(pools);
    // A string in the variant is the token failure, returned unchanged; past this line
    // std::get<AccessToken> cannot throw.
    if (auto* message = std::get_if<std::string>(&token)) return fail(std::move(*message));

    constexpr const char* kContactFailed = "Could not contact the SPANLINK asset service";
    auto client = platform::HttpClient::create();
    if (!client) return fail(transportFailureMessage("Could not initialise the SPANLINK asset client", kNoHttpClient));
    platform::HttpRequest request;
    request.method = "GET";
    if (auto refused = targetMaker(request, MakerHost::Api, std::string(kDriftleAssetPath) + "/" + assetId,
                                   std::get<AccessToken>(token))) {
        return fail(transportFailureMessage(kContactFailed, *refused));
    }
    request.connectTimeout = 15s;
    request.totalTimeout = 60s;
    request.maxBodyBytes = kDriftleAssetLimit;
    // Makes the download arrive in response->audio, which is where it is taken from below.
    request.audioBody = true;
    platform::HttpResult result = client->perform(request);
    if (auto failed = exchangeFailure(result, {kContactFailed, "SPANLINK asset download failed"})) {
        return fail(std::move(*failed));
    }
    // Over the cap while streaming: what arrived is wiped with the response.
    if (result.failure == platform::HttpFailure::OverCap) return fail("The SPANLINK asset exceeds the 64 MiB desktop limit.");
    if (!result.ok()) return fail(transportFailureMessage("Could not read the SPANLINK audio", result.error));
    platform::AudioBytes audio = std::move(result.response->audio);
    if (audio.empty()) return fail("The SPANLINK asset was empty.");

    platform::Json body = platform::Json::object();
    // Base64 turns 3 bytes into 4 characters, so a full 64 MiB asset grows to about 85.3 MiB of
    // text. The raw bytes can be cleared only after this call has read them.
    body["audio_base64"] = encodeBase64(audio);
    audio.clear();
    body["sample_id"] = candidate.sampleId;
    body["artist"] = trimmed(candidate.artist);
    body["category"] = trimmed(candidate.category);
    body["filename"] = trimmed(candidate.filename);

    HelperExchange exchange =
        postToHelper({"/snare-lab/prepare-driftle-candidate", platform::toJsonText(body), 15s, {}, 60s}, helper);
    // Must be tested before exchange.result, which postToHelper leaves at its defaults when the
    // secret could not be read.
    if (exchange.secretFailure) return fail(std::move(*exchange.secretFailure));
    if (auto failed = exchangeFailure(exchange.result, {"Could not reach the local SPANLINK preparation helper",
                                                        "Local SPANLINK candidate preparation failed"})) {
        return fail(std::move(*failed));
    }
    constexpr const char* kInvalid = "The local SPANLINK helper returned invalid data";
    if (!exchange.result.ok()) return fail(transportFailureMessage(kInvalid, exchange.result.error));
    // The reply is parsed but none of its keys are checked here, so a change in the helper's
    // format reaches the caller as it is.
    auto value = readAnswerJson(exchange.result.response->body);
    if (!value.ok()) return fail(transportFailureMessage(kInvalid, value.error()));
    return CommandOutcome::value(std::move(*value));
}

}  // namespace tessarine::services
