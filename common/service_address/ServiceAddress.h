// The maker's settings: the two base addresses, one rule for the desktop and the
// helper: https anywhere, plain http only for loopback hosts, no user info,
// query or fragment. Read a setting with makerApiBase()/makerWebBase() and
// join request paths with ServiceBase::url("/path").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarine::common {

inline constexpr const char* kMakerApiBaseVariable = "TESSARINE_MAKER_API_BASE";
inline constexpr const char* kMakerWebBaseVariable = "TESSARINE_MAKER_WEB_BASE";
inline constexpr const char* kDefaultMakerApiBase = "https://api.tonewarden.com";
inline constexpr const char* kDefaultMakerWebBase = "https://tonewarden.com";
// The producer's access token on a machine without a secret store.
inline constexpr const char* kAccessTokenVariable = "TESSARINE_ACCESS_TOKEN";

struct ServiceBase {
    std::string schemeHostPort;  // "https://host[:port]", scheme and host lower-cased
    std::string pathPrefix;      // "" or "/prefix", no trailing slash
    std::string host;            // lower-cased; IPv6 keeps its brackets
    bool loopback = false;

    // The origin a content-security policy names.
    const std::string& origin() const { return schemeHostPort; }
    // The address with its prefix; `path` is appended as given ("/a/b").
    std::string url(std::string_view path) const;
};

// 127.0.0.0/8 as a dotted quad, "localhost" or "[::1]" (case-insensitive).
bool isLoopbackHost(std::string_view host);

// Parses and checks a base address (ASCII white space around it is dropped).
// Answers the reason in `error` when refused.
std::optional<ServiceBase> parseServiceBase(std::string_view text, std::string& error);

// The text a base-address setting holds: the variable's value trimmed, or
// the default when it is unset or blank.
std::string serviceBaseText(const char* variable, const char* fallback);

// A base-address setting from the environment: unset or blank gives the
// default. `error` names the variable when its value is refused.
std::optional<ServiceBase> serviceBaseSetting(const char* variable, const char* fallback, std::string& error);

inline std::optional<ServiceBase> makerApiBase(std::string& error) {
    return serviceBaseSetting(kMakerApiBaseVariable, kDefaultMakerApiBase, error);
}
inline std::optional<ServiceBase> makerWebBase(std::string& error) {
    return serviceBaseSetting(kMakerWebBaseVariable, kDefaultMakerWebBase, error);
}

}  // namespace tessarine::common
