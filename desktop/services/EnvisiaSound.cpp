/*
 * Turns a prompt and a duration into an authenticated JSON request and leaves the exchange and the
 * saving of the WAV to receiveWavResult. The prompt is trimmed and measured before a token is
 * fetched, so bad text costs no network call. The registered command unpacks its arguments, calls
 * the generator and converts the result to its wire form.
 */
#include "EnvisiaSound.h"

#include "AccessToken.h"
#include "MakerApi.h"
#include "ServiceMessages.h"
#include "UnicodeText.h"

#include <algorithm>
#include <chrono>

namespace tessarine::services {

using storage::fail;

namespace {

constexpr std::size_t kPromptLimit = 2000;  // Unicode scalar values

// Handed to receiveWavResult with the request, so that shared routine reports failures in this
// service's words; transportPrefix also serves the address refusal below.
const WavResultTexts kEnvisiaTexts{
    .clientFailure = "Could not initialise the ENVISIA client",
    .transportPrefix = "Could not contact the ENVISIA service",
    .statusPrefix = "ENVISIA failed",
    .readFailure = "Could not read the ENVISIA WAV",
    .invalidWav = "The ENVISIA service returned invalid WAV audio.",
    .saveFailure = "Could not save the ENVISIA WAV",
    .defaultName = "Envisia_Sound.wav",
    .filePrefix = "tessarine_envisia_",
};

}  // namespace

// Expects a prompt that is already trimmed and does not trim it again. A duration of 0 is sent as
// 1 and 30 as 8.
std::string envisiaRequestBody(std::string_view trimmedPrompt, std::int32_t duration) {
    platform::Json body = platform::Json::object();
    body["duration"] = std::clamp<std::int32_t>(duration, 1, 8);
    body["prompt"] = std::string(trimmedPrompt);
    return body.dump();
}

Result<NativeQuorvaneResult> generate_envisia_sound(platform::TaskPools& pools, const std::string& prompt,
                                                    std::int32_t duration) {
    const std::string trimmed = storage::trim_unicode_white_space(prompt);
    if (trimmed.empty()) return fail("ENVISIA prompt is empty.");
    // Counts scalar values, not bytes: a four-byte emoji uses one of the 2000.
    if (storage::scalar_count(trimmed) > kPromptLimit) return fail("ENVISIA prompt is too long.");
    AccessTokenResult token = obtainAccessToken(pools);
    // Index 1 holds the failure text, index 0 the token used below.
    if (token.index() == 1) return fail(std::get<1>(std::move(token)));

    platform::HttpRequest request;
    request.method = "POST";
    if (auto refused = targetMaker(request, MakerHost::Api, kEnvisiaPath, std::get<0>(token)))
        return fail(transportFailureMessage(kEnvisiaTexts.transportPrefix, *refused));
    setJsonBody(request, envisiaRequestBody(trimmed, duration));
    request.connectTimeout = std::chrono::seconds(20);
    request.totalTimeout = std::chrono::seconds(360);
    return receiveWavResult(request, kEnvisiaTexts);
}

void registerEnvisiaCommand(shell::DesktopRoom& room) {
    // Runs as a blocking command because the request may wait up to 360 seconds.
    room.commands.add("generate_envisia_sound", shell::CommandMode::Blocking, [](shell::CommandCall& call) {
        const std::string prompt = call.text("prompt");
        const std::int32_t duration = call.integer("duration");
        auto generated = generate_envisia_sound(call.pools(), prompt, duration);
        if (!generated) return shell::CommandOutcome::failure(generated.error());
        return shell::CommandOutcome::value(to_wire(*generated));
    });
}

}  // namespace tessarine::services
