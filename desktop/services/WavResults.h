// The answer shared by Envisia and Quorvane: a WAV file the service sends
// back, stored in the render folder under a stamped name, with the name and
// balance from the answer headers.
#pragma once

#include "Result.h"
#include "platform/HttpClient.h"
#include "platform/Invocation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine::services {

using storage::Result;

struct NativeQuorvaneResult {
    std::string name;
    std::string nativePath;
    std::optional<std::int64_t> tokenBalance;
};
platform::Json to_wire(const NativeQuorvaneResult& result);

struct WavResultTexts {
    std::string_view clientFailure;    // "Could not initialise the ENVISIA client"
    std::string_view transportPrefix;  // "Could not contact the ENVISIA service"
    std::string_view statusPrefix;     // "ENVISIA failed"
    std::string_view readFailure;      // "Could not read the ENVISIA WAV"
    std::string_view invalidWav;       // "The ENVISIA service returned invalid WAV audio."
    std::string_view saveFailure;      // "Could not save the ENVISIA WAV"
    std::string_view defaultName;      // "Envisia_Sound.wav"
    std::string_view filePrefix;       // "tessarine_envisia_"
};

// A WAV answer is held whole in memory; past this it fails while streaming.
inline constexpr std::size_t kWavAnswerCap = std::size_t(256) << 20;

// Sends the prepared request (address and token already set) on a client
// built for the call and stores the WAV it answers.
Result<NativeQuorvaneResult> receiveWavResult(platform::HttpRequest& request, const WavResultTexts& texts);

}  // namespace tessarine::services
