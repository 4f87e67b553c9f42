/*
 * Sends one JSON request to a loopback port with a secret header, once the listener there is
 * confirmed to belong to the expected process. Failures before sending are stored in the same
 * HelperExchange as the HTTP result, so callers test secretFailure and then treat the rest like
 * any other exchange.
 */
#include "HelperBridge.h"

#include "ServiceMessages.h"
#include "shell/CalixBackend.h"

#include <sodium.h>

namespace tessarine::services {

HelperPeer helperPeer(const shell::CommandCall& call) {
    HelperPeer peer;
    // If the backend state cannot be had, the peer gets pid 0 and the command goes on to fail in
    // its own way, not by an exception here.
    try {
        peer.pid = call.state<shell::CalixBackendState>()->childPid();
    } catch (const std::exception&) {
        peer.pid = 0;
    }
    return peer;
}

HelperExchange postToHelper(HelperPost post, const HelperPeer& peer) {
    HelperExchange exchange;
    auto secret = shell::calix_local_secret_result();
    if (secret.index() == 1) {
        exchange.secretFailure = std::get<1>(std::move(secret));
        return exchange;
    }
    std::string& text = std::get<0>(secret);
    // Must stay ahead of building the request, so the secret is not sent to a foreign process on
    // that port. Each return from here on wipes `text` first.
    if (!shell::calixListenerBelongsTo(peer.pid, peer.port)) {
        sodium_memzero(text.data(), text.size());
        exchange.result.failure = platform::HttpFailure::Transport;
        exchange.result.error = kHelperNotOurChild;
        return exchange;
    }
    auto client = platform::HttpClient::create();
    if (!client) {
        sodium_memzero(text.data(), text.size());
        exchange.result.failure = platform::HttpFailure::Transport;
        exchange.result.error = kNoHttpClient;
        return exchange;
    }
    platform::HttpRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(peer.port) + post.route;
    request.headers.emplace_back("Content-Type", "application/json");
    request.sensitiveHeaders.emplace_back(shell::kCalixSecretHeader, text);
    // The wipe has to follow the header line above, which reads the same string.
    sodium_memzero(text.data(), text.size());
    request.body = std::move(post.json);
    request.connectTimeout = post.connectTimeout;
    request.waitLimit = post.waitLimit;
    request.totalTimeout = post.totalTimeout;
    request.maxBodyBytes = kHelperAnswerLimit;
    exchange.result = client->perform(request);
    return exchange;
}

}  // namespace tessarine::services
