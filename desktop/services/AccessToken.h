// The producer's account session: call obtainAccessToken() once per command
// call, before the first maker request, and hand the token to targetMaker().
// The token is never cached, logged, written or put in a message; the
// object wipes its copy when dropped.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/TaskPools.h"

namespace tessarine::services {

inline constexpr const char* kSignInMessage =
    "You are not signed in to your TESSARINE account. Sign in (or set TESSARINE_ACCESS_TOKEN) to use the "
    "maker's services.";
inline constexpr const char* kMalformedTokenMessage =
    "The TESSARINE access token is malformed. Sign in to your TESSARINE account again.";
inline constexpr const char* kAccountClosingMessage =
    "The TESSARINE account session could not be read: TESSARINE is closing.";

class AccessToken {
public:
    explicit AccessToken(std::string text) : text_(std::move(text)) {}
    AccessToken(AccessToken&& other) noexcept;
    AccessToken& operator=(AccessToken&& other) noexcept;
    AccessToken(const AccessToken&) = delete;
    AccessToken& operator=(const AccessToken&) = delete;
    ~AccessToken();

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The token, or the one message that ends the command.
using AccessTokenResult = std::variant<AccessToken, std::string>;

// Visible ASCII without spaces (a CR or LF would inject header lines).
bool isWellFormedAccessToken(std::string_view text);

// TESSARINE_ACCESS_TOKEN when set and not blank; else the system's secret
// store, looked up on the blocking-call pool and only when a session bus
// exists; else the sign-in message. Call from a task, never the main thread.
AccessTokenResult obtainAccessToken(platform::TaskPools& pools);

// The same without pools (already on a blocking thread).
AccessTokenResult readAccessTokenBlocking();

// The secret-store lookup: the stored token, or nothing. Tests put a stand-in
// for the operating system's store here; an empty function restores it.
using SecretStoreLookup = std::function<std::optional<std::string>()>;
void setSecretStoreLookupForTesting(SecretStoreLookup lookup);

// True when a session bus address is known (no lookup ever starts one).
bool sessionBusAvailable();

}  // namespace tessarine::services
