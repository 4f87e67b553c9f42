// Requests to the maker's two hosts. Build the request, call targetMaker()
// to set its address and bearer token (a refused host setting comes back as
// the transport error text, before anything is sent), then perform() it on
// a client built for the call.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "AccessToken.h"
#include "platform/HttpClient.h"
#include "service_address/ServiceAddress.h"

namespace tessarine::services {

enum class MakerHost {
    Api,  // library, SPANLINK, Envisia, Quorvane, Dravel Brute
    Web,  // token balance
};

// The host's base address from its setting, or the refusal text.
std::variant<common::ServiceBase, std::string> makerBase(MakerHost host);

// Sets url = base + `path` and "Authorization: Bearer <token>" (sensitive).
// Answers the refusal text when the host setting is refused.
std::optional<std::string> targetMaker(platform::HttpRequest& request, MakerHost host, std::string_view path,
                                       const AccessToken& token);

// A compact JSON body with its content type.
void setJsonBody(platform::HttpRequest& request, std::string json);

}  // namespace tessarine::services
