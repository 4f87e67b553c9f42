// Posts JSON to the local helper for every command that needs it: reads the
// helper secret, confirms the listener on 127.0.0.1:8010 is our own child
// before the secret travels, and never carries the access token.
//   auto exchange = postToHelper({"/snare-lab/load-region", body, ...}, helperPeer(call));
//   if (exchange.secretFailure) return failure(*exchange.secretFailure);
//   then exchangeFailure(exchange.result, {...}) as for a maker request.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/HttpClient.h"
#include "shell/CommandRegistry.h"

namespace tessarine::services {

// A 64 MiB source as Base64 inside a JSON answer fits.
inline constexpr std::size_t kHelperAnswerLimit = 96u << 20;
inline constexpr const char* kHelperNotOurChild =
    "the listener on 127.0.0.1:8010 is not this TESSARINE session's helper";

struct HelperPost {
    std::string route;  // "/snare-lab/..."
    std::string json;   // the compact JSON body
    std::optional<std::chrono::milliseconds> connectTimeout;
    std::optional<std::chrono::milliseconds> waitLimit;
    std::optional<std::chrono::milliseconds> totalTimeout;
};

// Which process must own the listener, and where it listens.
struct HelperPeer {
    pid_t pid = 0;
    std::uint16_t port = 8010;
};

// The running helper child of this application (pid 0 when none).
HelperPeer helperPeer(const shell::CommandCall& call);

struct HelperExchange {
    // The secret could not be read: the command's message, unchanged; nothing was sent.
    std::optional<std::string> secretFailure;
    // A listener that is not our child is a transport failure (kHelperNotOurChild).
    platform::HttpResult result;
};

HelperExchange postToHelper(HelperPost post, const HelperPeer& peer);

}  // namespace tessarine::services
