/*
 * Sends a prepared request and turns the WAV answer into a file in the render folder.
 * receiveWavResult tests in turn the client, the exchange, the body and the RIFF start, and writes
 * only when these hold; the caller's texts fit the messages to its service. to_wire gives the
 * result its JSON form.
 */
#include "WavResults.h"

#include "AnswerHeaders.h"
#include "AudioPayloads.h"
#include "ServiceMessages.h"
#include "UnicodeText.h"
#include "platform/RenderFolder.h"
#include "shell/PublicSampleNames.h"

namespace tessarine::services {

using storage::fail;

platform::Json to_wire(const NativeQuorvaneResult& result) {
    platform::Json out = platform::Json::object();
    out["name"] = result.name;
    out["nativePath"] = result.nativePath;
    // A missing balance is sent as null, which keeps it distinct from a balance of 0.
    out["tokenBalance"] = result.tokenBalance ? platform::Json(*result.tokenBalance) : platform::Json(nullptr);
    return out;
}

Result<NativeQuorvaneResult> receiveWavResult(platform::HttpRequest& request, const WavResultTexts& texts) {
    auto client = platform::HttpClient::create();
    if (!client) return fail(transportFailureMessage(texts.clientFailure, kNoHttpClient));
    // Changes the caller's own request: the body is wanted as audio, read from response->audio
    // below, and its size is capped.
    request.audioBody = true;
    request.maxBodyBytes = kWavAnswerCap;
    platform::HttpResult result = client->perform(request);
    if (auto failed = exchangeFailure(result, {texts.transportPrefix, texts.statusPrefix})) return fail(*failed);

    if (!result.response) return fail(transportFailureMessage(texts.transportPrefix, result.error));
    // The head's headers are read before the body.
    const platform::HttpResponse& head = *result.response;
    NativeQuorvaneResult answer;
    answer.name = resultNameHeader(head).value_or(std::string(texts.defaultName));
    answer.tokenBalance = tokenBalanceHeader(head);
    // A 2xx head can come with a body that broke off or passed the cap; nothing is saved then.
    if (!result.ok()) return fail(transportFailureMessage(texts.readFailure, result.error));

    const platform::AudioBytes& wav = result.response->audio;
    if (!beginsWithRiff(wav)) return fail(std::string(texts.invalidWav));
    auto millis = plexwell::plexwell_now_millis();
    if (millis.index() == 1) return fail(std::get<1>(millis));
    const std::string prefix(texts.filePrefix);
    // The name uses the stamp the helper passes in: prefix "tessarine_envisia_", 1700 and
    // "Envisia_Sound.wav" give "tessarine_envisia_1700_Envisia_Sound.wav".
    const platform::NewRenderFile file = platform::writeNewRenderFile(
        std::get<0>(millis), [&](std::uint64_t ms) { return prefix + std::to_string(ms) + "_" + answer.name; }, wav);
    if (!file.ok()) return fail(transportFailureMessage(texts.saveFailure, file.error));
    answer.nativePath = storage::lossy_utf8(file.path);
    return answer;
}

}  // namespace tessarine::services
