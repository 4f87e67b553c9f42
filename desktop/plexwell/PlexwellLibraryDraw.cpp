/*
 * Turns a protected library draw into a cached asset with a uri, a name and a length. A plain draw
 * and a shuffled one differ only in how the audio is obtained; both then send it to the local
 * helper as base64, check the answer, decode it and store the result in the cache. A failure at
 * any stage travels on as a plain message in place of the asset. The async forms run the same work
 * through the task pools, wait for it and log its start and its result.
 */
#include "plexwell/PlexwellLibraryDraw.h"

#include "EngineCaching.h"
#include "ServiceBase64.h"
#include "ServiceJson.h"
#include "ServiceMessages.h"
#include "UnicodeText.h"
#include "helper_protocol/LibraryDrawRefusal.h"
#include "platform/JsonWriter.h"
#include "shell/PublicSampleNames.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <limits>

namespace tessarine::plexwell {

namespace {

using namespace std::chrono_literals;
using services::ProtectedLibraryAudio;

// 64 * 1,048,576 = 67,108,864 bytes, counted after base64 decoding.
constexpr std::size_t kDecodedAudioLimit = 64u << 20;  // inclusive
constexpr const char* kInvalidData = "Desktop library returned invalid data";

void logLine(const std::string& line)
{
    // The text is written as data and not as a format, so a percent sign in an artist or file name
    // prints as it is.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

std::string drawRequest(const LibraryDrawArgs& args, const ProtectedLibraryAudio& drawn)
{
    platform::Json body = platform::Json::object();
    body["artist"] = args.artist;
    body["category"] = args.category;
    body["source"] = args.source;
    body["audio_base64"] = services::encodeBase64(drawn.audio);
    return platform::toJsonText(body);
}

LibraryDrawResult fromProtected(const storage::LibraryAudioCache& cache, const LibraryDrawArgs& args,
                                std::variant<ProtectedLibraryAudio, std::string> drawn,
                                const services::HelperPeer& helper)
{
    // A failed draw ends here with its own message, and the helper is not contacted.
    if (auto* message = std::get_if<std::string>(&drawn))
        return std::move(*message);
    return normalise_and_store(cache, args, std::move(std::get<ProtectedLibraryAudio>(drawn)), helper);
}

LibraryDrawResult runLogged(platform::TaskPools& pools, const std::string& logWord, const LibraryDrawArgs& args,
                            std::function<LibraryDrawResult()> draw)
{
    const std::string subject = "artist=" + args.artist + " category=" + args.category;
    logLine("[PLEXWELL] " + logWord + "drawing protected source " + subject);
    LibraryDrawResult result;
    // An exception from the pool or the draw becomes a message, so callers have one form of
    // failure to handle. A message the draw itself returns passes through unchanged.
    try {
        result = pools.runBlocking(std::move(draw));
    } catch (const std::exception& error) {
        return std::string("Plexwell protected-library task failed: ") + error.what();
    }
    if (const auto* asset = std::get_if<LibraryAsset>(&result))
        logLine("[PLEXWELL] " + logWord + "source ready " + subject + " name=" + asset->name);
    else
        logLine("[PLEXWELL] " + logWord + "source failed " + subject + " error=" + std::get<std::string>(result));
    return result;
}

}  // namespace

services::ShuffleMemory& carvexShuffleMemory()
{
    // Built on the first call and then shared by later ones, which is what lets a shuffle cycle
    // span separate draws.
    static services::ShuffleMemory memory;
    return memory;
}

LibraryDrawResult normalise_and_store(const storage::LibraryAudioCache& cache, const LibraryDrawArgs& args,
                                      ProtectedLibraryAudio drawn, const services::HelperPeer& helper)
{
    // This must come before the clear below, because the request is encoded from drawn.audio.
    std::string json = drawRequest(args, drawn);
    const std::optional<std::string> sourceName = std::move(drawn.sourceName);
    drawn.audio.clear();  // wipes the desktop copy once it is encoded

    services::HelperExchange exchange =
        services::postToHelper({kHelperDrawRoute, std::move(json), 5s, 45s, {}}, helper);
    // The checks go from the particular to the general: the secret, then the one status with its
    // own message, then other failed exchanges.
    if (exchange.secretFailure)
        return std::move(*exchange.secretFailure);
    // The helper refuses audio too large for the answer before it encodes it.
    if (exchange.result.response && exchange.result.response->status == common::kLibraryDrawTooLargeStatus)
        return std::string(common::kLibraryDrawTooLarge);
    if (auto failed = services::exchangeFailure(
            exchange.result, {"Could not reach the local TESSARINE library bridge", "Local library normalisation failed",
                              services::DetailForm::AsReceived, services::kNoErrorDetails}))
        return std::move(*failed);
    // The response is optional, and the body read below relies on this check having passed.
    if (!exchange.result.ok())
        return services::transportFailureMessage(kInvalidData, exchange.result.error);

    auto answer = services::readAnswerObject(exchange.result.response->body);
    if (!answer.ok())
        return services::transportFailureMessage(kInvalidData, answer.error());
    auto success = services::requiredFlag(*answer, "success");
    auto name = services::requiredText(*answer, "name");
    auto sampleRate = services::requiredUnsigned64(*answer, "sample_rate");
    auto frames = services::requiredUnsigned64(*answer, "frames");
    auto audioBase64 = services::requiredText(*answer, "audio_base64");
    // All five fields are read first and the first error in this order is reported: if name and
    // frames are both bad, the message is about name.
    for (const std::string* error : {success.ok() ? nullptr : &success.error(), name.ok() ? nullptr : &name.error(),
                                     sampleRate.ok() ? nullptr : &sampleRate.error(),
                                     frames.ok() ? nullptr : &frames.error(),
                                     audioBase64.ok() ? nullptr : &audioBase64.error()})
        if (error)
            return services::transportFailureMessage(kInvalidData, *error);
    // The rate is read as 64 bits but has to fit 32: 4294967295 passes and 4294967296 is refused.
    if (*sampleRate > std::numeric_limits<std::uint32_t>::max())
        return services::transportFailureMessage(kInvalidData, "sample_rate is out of range");

    // This comes before the metadata check, so an unsuccessful answer with a zero rate is reported
    // as missing audio. Trimming serves only this test; the decoder gets the text untrimmed.
    if (!*success || storage::trim_unicode_white_space(*audioBase64).empty())
        return std::string("Desktop library did not return audio data");
    // The rate is the divisor of the duration below, so zero must not get past this point.
    if (*sampleRate == 0 || *frames == 0)
        return std::string("Desktop library returned invalid audio metadata");
    // The decoder's error is told apart by its exact text, so "too large" has to stay the same in
    // both places.
    auto wav = storage::decode_strict_base64(*audioBase64, kDecodedAudioLimit);
    if (!wav.ok())
        return std::string(wav.error() == "too large" ? common::kLibraryDrawTooLarge
                                                      : "Desktop library returned invalid base64 audio");

    auto stored = cache.store(*wav);
    // The decoded bytes are dropped once the store call has returned, whether or not it succeeded.
    wav->clear();
    if (!stored.ok())
        return stored.error();

    LibraryAsset asset;
    asset.uri = stored->uri;
    // The public name is derived from the draw's own source name, so both the artist test and that
    // name are needed; otherwise the helper's name is used.
    asset.name = shell::is_current_month_artist(args.artist) && sourceName ? shell::current_month_public_name(*sourceName)
                                                           : std::move(*name);
    // Both counts are converted before dividing to keep the fraction: 66150 frames at 44100 give
    // 1.5 seconds, where whole numbers would give 1.
    asset.durationSeconds = (float) *frames / (float) *sampleRate;
    return asset;
}

LibraryDrawResult draw_remote_plexwell_sample(const storage::LibraryAudioCache& cache, const LibraryDrawArgs& args,
                                              const services::AccessToken& token, const services::HelperPeer& helper)
{
    auto drawn = services::drawProtectedLibraryAudio(args.artist, args.category, token);
    // The draw can answer something other than audio or a message, so its result is narrowed here
    // to the two forms the shared next step accepts.
    std::variant<ProtectedLibraryAudio, std::string> outcome = std::string();
    if (auto* audio = std::get_if<ProtectedLibraryAudio>(&drawn))
        outcome = std::move(*audio);
    else if (auto* message = std::get_if<std::string>(&drawn))
        outcome = std::move(*message);
    else
        outcome = std::string("Protected library draw was dropped");  // no head check here: cannot happen
    return fromProtected(cache, args, std::move(outcome), helper);
}

LibraryDrawResult draw_remote_plexwell_carvex_sample(const storage::LibraryAudioCache& cache,
                                                     const LibraryDrawArgs& args, const services::AccessToken& token,
                                                     const services::HelperPeer& helper)
{
    const services::ShuffleWords words{"[PLEXWELL]", "artist=" + args.artist + " category=" + args.category,
                                       kCarvexShuffleUnavailable};
    // The shuffle key is made from source, artist and category, while the draw itself is asked for
    // by artist and category alone.
    auto drawn = services::drawShuffled(carvexShuffleMemory(),
                                        services::shuffleKey({args.source, args.artist, args.category}), words,
                                        args.artist, args.category, token);
    return fromProtected(cache, args, std::move(drawn), helper);
}

LibraryDrawResult draw_remote_plexwell_sample_async(platform::TaskPools& pools, storage::LibraryAudioCache cache,
                                                    LibraryDrawArgs args, const services::AccessToken& token,
                                                    services::HelperPeer helper)
{
    // The task is awaited before this returns, so the token outlives it.
    return runLogged(pools, "", args, [cache, args, token = &token, helper] {
        return draw_remote_plexwell_sample(cache, args, *token, helper);
    });
}

LibraryDrawResult draw_remote_plexwell_carvex_sample_async(platform::TaskPools& pools,
                                                           storage::LibraryAudioCache cache, LibraryDrawArgs args,
                                                           const services::AccessToken& token, services::HelperPeer helper)
{
    // The log word ends in a space because it is joined directly to the next word, giving
    // "[PLEXWELL] CARVEX drawing protected source". The token is captured by address, which holds
    // only while this call waits for the task.
    return runLogged(pools, "CARVEX ", args, [cache, args, token = &token, helper] {
        return draw_remote_plexwell_carvex_sample(cache, args, *token, helper);
    });
}

}  // namespace tessarine::plexwell
