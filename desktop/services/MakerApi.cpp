/*
 * Resolves a host choice to a base address and fills in a request's address, bearer header or JSON
 * body; sending is left to the caller.
 */
#include "MakerApi.h"

namespace tessarine::services {

std::variant<common::ServiceBase, std::string> makerBase(MakerHost host) {
    std::string error;
    auto base = host == MakerHost::Api ? common::makerApiBase(error) : common::makerWebBase(error);
    if (!base) return error;
    return std::move(*base);
}

std::optional<std::string> targetMaker(platform::HttpRequest& request, MakerHost host, std::string_view path,
                                       const AccessToken& token) {
    auto base = makerBase(host);
    // Returns before touching the request, so a refusal leaves it without address or token.
    if (base.index() == 1) return std::get<1>(std::move(base));
    request.url = std::get<0>(base).url(path);
    request.sensitiveHeaders.emplace_back("Authorization", "Bearer " + token.text());
    return std::nullopt;
}

void setJsonBody(platform::HttpRequest& request, std::string json) {
    request.headers.emplace_back("Content-Type", "application/json");
    request.body = std::move(json);
}

}  // namespace tessarine::services
