/*
 * Fetches the account's token balance and turns it into the command's JSON. desktop_token_balance
 * obtains an access token, aims a GET at the maker's web host, sends it, and passes the body
 * through decodeTokenBalance and toJson. A step that fails ends the command with its text, so
 * later steps can rely on the earlier ones.
 */
#include "TokenBalance.h"

#include "AccessToken.h"
#include "MakerApi.h"
#include "ServiceMessages.h"
#include "ServiceJson.h"

namespace tessarine::services {

namespace {

constexpr const char* kContactFailed = "Could not contact the TESSARINE token wallet";
constexpr const char* kRequestFailed = "Token balance request failed";
constexpr const char* kInvalidResponse = "The token wallet returned an invalid response";

}  // namespace

// All three fields are required: the first that is missing or not readable as a 64-bit integer
// ends the decoding with its error, and no partly filled record is returned.
std::variant<NativeTokenBalance, std::string> decodeTokenBalance(std::string_view body) {
    auto object = readAnswerObject(body);
    if (!object.ok()) return object.error();
    NativeTokenBalance balance;
    for (auto [key, target] : {std::pair{"balance", &balance.balance}, std::pair{"free_balance", &balance.freeBalance},
                               std::pair{"paid_balance", &balance.paidBalance}}) {
        auto value = requiredInteger64(*object, key);
        if (!value.ok()) return value.error();
        *target = *value;
    }
    return balance;
}

shell::Json toJson(const NativeTokenBalance& balance) {
    shell::Json json = shell::Json::object();
    json["balance"] = balance.balance;
    json["free_balance"] = balance.freeBalance;
    json["paid_balance"] = balance.paidBalance;
    return json;
}

shell::CommandOutcome desktop_token_balance(platform::TaskPools& pools) {
    auto token = obtainAccessToken(pools);
    if (token.index() == 1) return shell::CommandOutcome::failure(std::get<1>(std::move(token)));

    platform::HttpRequest request;
    request.method = "GET";
    // A refused target ends the command before anything is sent, under the same contact prefix as
    // a missing client below.
    if (auto refused = targetMaker(request, MakerHost::Web, kTokenBalancePath, std::get<0>(token))) {
        return shell::CommandOutcome::failure(transportFailureMessage(kContactFailed, *refused));
    }
    auto client = platform::HttpClient::create();
    if (!client) return shell::CommandOutcome::failure(transportFailureMessage(kContactFailed, kNoHttpClient));
    platform::HttpResult result = client->perform(request);

    if (auto failed = exchangeFailure(result, {kContactFailed, kRequestFailed})) {
        return shell::CommandOutcome::failure(std::move(*failed));
    }
    // The head is known to be 2xx here, but the body may have broken off or passed its cap; read
    // response->body only after this test.
    if (!result.ok()) return shell::CommandOutcome::failure(transportFailureMessage(kInvalidResponse, result.error));
    auto balance = decodeTokenBalance(result.response->body);
    if (balance.index() == 1) {
        return shell::CommandOutcome::failure(transportFailureMessage(kInvalidResponse, std::get<1>(balance)));
    }
    return shell::CommandOutcome::value(toJson(std::get<0>(balance)));
}

}  // namespace tessarine::services
