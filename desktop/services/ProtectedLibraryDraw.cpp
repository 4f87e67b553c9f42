/*
 * Posts an artist and category with the caller's token and sorts the result into audio, a dropped
 * draw or a message. The optional head check runs inside perform(), between the response head and
 * its body. Afterwards the outcomes are tested from the most specific to the most general, and the
 * audio is moved out last.
 */
#include "ProtectedLibraryDraw.h"

#include "AnswerHeaders.h"
#include "MakerApi.h"
#include "ServiceMessages.h"
#include "platform/HttpClient.h"
#include "platform/JsonWriter.h"

#include <chrono>

namespace tessarine::services {

namespace {

using namespace std::chrono_literals;

constexpr const char* kClientFailed = "Could not initialise the protected library client";
constexpr const char* kUnreachable = "Could not reach the protected TESSARINE library";
constexpr const char* kDrawFailed = "Protected library draw failed";
constexpr const char* kReadFailed = "Could not read protected library audio";
constexpr const char* kEmptyAudio = "Protected library returned an empty audio file";
constexpr const char* kOverLimit = "Protected library audio exceeds the 64 MiB limit";

std::string drawBody(std::string_view artist, std::string_view category) {
    platform::Json body = platform::Json::object();
    body["artist"] = std::string(artist);
    body["category"] = std::string(category);
    return platform::toJsonText(body);
}

}  // namespace

// The caller supplies the token, so one token can serve several draws.
ProtectedDrawOutcome drawProtectedLibraryAudio(std::string_view artist, std::string_view category,
                                               const AccessToken& token, const ProtectedHeadCheck& onHead) {
    auto client = platform::HttpClient::create();
    if (!client) return transportFailureMessage(kClientFailed, kNoHttpClient);

    platform::HttpRequest request;
    request.method = "POST";
    setJsonBody(request, drawBody(artist, category));
    if (auto refused = targetMaker(request, MakerHost::Api, kProtectedDrawPath, token)) {
        return transportFailureMessage(kUnreachable, *refused);
    }
    request.connectTimeout = 10s;
    // Limits each wait, and no total limit is set, so a slow download that keeps moving is not cut
    // off by this request.
    request.waitLimit = 45s;
    request.maxBodyBytes = kProtectedAudioLimit;
    request.audioBody = true;
    if (onHead) {
        // Captures onHead by reference, which holds because perform() returns before this function
        // does.
        request.acceptHead = [&onHead](const platform::HttpResponse& head) {
            // An error answer skips the caller's check; dropping it would lose the text that
            // exchangeFailure needs.
            if (!head.success()) return true;  // its error text is read for the message
            return onHead(ProtectedDrawHead{sampleIdHeader(head), sourceNameHeader(head)});
        };
    }

    platform::HttpResult result = client->perform(request);
    // Tested first, because a drop is the caller's own choice and must not come back as an error
    // message.
    if (result.failure == platform::HttpFailure::Dropped) return DrawDropped{};
    if (auto failed = exchangeFailure(result, {kUnreachable, kDrawFailed, DetailForm::Trimmed, kNoErrorDetails})) {
        return std::move(*failed);
    }
    if (result.failure == platform::HttpFailure::OverCap) return std::string(kOverLimit);
    if (!result.ok()) return transportFailureMessage(kReadFailed, result.error);

    platform::HttpResponse& response = *result.response;
    // A successful status with no bytes is still a failure, which keeps the promise that returned
    // audio holds at least 1 byte.
    if (response.audio.empty()) return std::string(kEmptyAudio);
    ProtectedLibraryAudio drawn;
    // Reads the same headers the head check saw, so both give the same ID and name.
    drawn.sampleId = sampleIdHeader(response);
    drawn.sourceName = sourceNameHeader(response);
    drawn.audio = std::move(response.audio);
    return drawn;
}

}  // namespace tessarine::services
