/*
 * Runs the two Dravel Brute exchanges, render and remodel, from request to checked result. Both go
 * through postJson, which obtains the token, aims the request at the maker and returns only
 * results that carry a response. The caller then decodes the body, refuses a blank name or URL and
 * hands the struct back, which to_wire turns into JSON for the page. Failures travel as message
 * texts, prefixed with the wording each command supplies.
 */
#include "DravelBrute.h"

#include "AccessToken.h"
#include "AnswerHeaders.h"
#include "DravelSources.h"
#include "MakerApi.h"
#include "ServiceJson.h"
#include "ServiceMessages.h"
#include "UnicodeText.h"

#include <algorithm>

namespace tessarine::services {

using storage::fail;

namespace {

bool hasVisibleText(const std::string& text) { return !storage::trim_unicode_white_space(text).empty(); }

// An unknown balance is sent as an explicit null, so the key is present in the answer either way
// and 0 keeps its meaning as a real balance.
platform::Json balanceJson(const std::optional<std::int64_t>& balance) {
    return balance ? platform::Json(*balance) : platform::Json(nullptr);
}

// The wording that differs between the two commands. postJson uses the first two prefixes;
// invalidJson is for the callers, once they hold a response to decode.
struct ExchangeTexts {
    const char* transportPrefix;
    const char* statusPrefix;
    const char* invalidJson;
};

// Posts the JSON body on a client built for the call (client defaults: no
// time-outs); answers the 2xx result or the message.
Result<platform::HttpResult> postJson(platform::TaskPools& pools, const char* path, std::string body,
                                      const ExchangeTexts& texts) {
    AccessTokenResult token = obtainAccessToken(pools);
    // Index 1 of the token result holds the error message and index 0 the token, so std::get<0>
    // below is valid only after this test.
    if (token.index() == 1) return fail(std::get<1>(std::move(token)));
    platform::HttpRequest request;
    request.method = "POST";
    if (auto refused = targetMaker(request, MakerHost::Api, path, std::get<0>(token)))
        return fail(transportFailureMessage(texts.transportPrefix, *refused));
    setJsonBody(request, std::move(body));
    auto client = platform::HttpClient::create();
    if (!client) return fail(transportFailureMessage(texts.transportPrefix, kNoHttpClient));
    platform::HttpResult result = client->perform(request);
    if (auto failed = exchangeFailure(result, {texts.transportPrefix, texts.statusPrefix})) return fail(*failed);
    // Guarantees callers a response they can dereference. It does not promise ok(), so both
    // callers test that themselves before they decode the body.
    if (!result.response) return fail(transportFailureMessage(texts.transportPrefix, result.error));
    return result;
}

}  // namespace

// The address is sent to the maker as a JSON field of the remodel body, not used as the path of a
// request.
bool isDravelServerSource(std::string_view sourceUrl) {
    return sourceUrl.starts_with("/samples/previews/") || sourceUrl.starts_with("/samples/uploads/");
}

Result<NativeDravelRenderResult> decodeDravelRender(std::string_view body) {
    auto object = readAnswerObject(body);
    if (!object) return fail(object.error());
    auto named = readDravelNameAndUrl(*object);
    if (!named) return fail(named.error());
    NativeDravelRenderResult out;
    out.name = std::move(named->name);
    out.url = std::move(named->url);
    // A missing "dna" leaves the list empty, but a present one must be an array of numbers: null,
    // or a single text among the numbers, fails the whole answer. Whole numbers are accepted and
    // stored as doubles.
    if (const auto dna = object->find("dna"); dna != object->end()) {
        if (!dna->is_array()) return fail("dna: expected a list of numbers");
        for (const auto& value : *dna) {
            if (!value.is_number()) return fail("dna: expected a list of numbers");
            out.dna.push_back(value.get<double>());
        }
    }
    // Two layers are unwrapped here: the outer result tells whether the field was readable, the
    // inner optional whether there was a balance.
    auto balance = optionalInteger64(*object, "tokenBalance");
    if (!balance) return fail(balance.error());
    out.tokenBalance = *balance;
    return out;
}

Result<NativeDravelRemodelResult> decodeDravelRemodel(std::string_view body) {
    auto object = readAnswerObject(body);
    if (!object) return fail(object.error());
    auto named = readDravelNameAndUrl(*object);
    if (!named) return fail(named.error());
    NativeDravelRemodelResult out;
    out.name = std::move(named->name);
    out.url = std::move(named->url);
    // token_balance is another spelling of the same field: both at once is a field named twice.
    const bool camel = object->contains("tokenBalance"), snake = object->contains("token_balance");
    // Refused even if both values agree, so there is no rule about which one wins.
    if (camel && snake) return fail("duplicate key tokenBalance (also sent as token_balance)");
    // With neither key present the lookup uses tokenBalance, which is then simply absent.
    auto balance = optionalInteger64(*object, snake ? "token_balance" : "tokenBalance");
    if (!balance) return fail(balance.error());
    out.tokenBalance = *balance;
    return out;
}

std::string dravelRemodelBody(const std::string& sourceUrl, const DravelRemodelControls& controls) {
    platform::Json body = platform::Json::object();
    body["sourceUrl"] = sourceUrl;
    // Out-of-range controls are pulled to the nearest end instead of failing the command: 140 is
    // sent as 100 and -5 as 0.
    body["tone"] = std::clamp(controls.tone, 0, 100);
    body["length"] = std::clamp(controls.length, 0, 100);
    body["character"] = std::clamp(controls.character, 0, 100);
    body["complexity"] = std::clamp(controls.complexity, 0, 100);
    return body.dump();
}

Result<NativeDravelRenderResult> render_dravel_brute(platform::TaskPools& pools) {
    const ExchangeTexts texts{"Could not contact the Dravel Brute service", "Dravel Brute render failed",
                              "The Dravel Brute service returned invalid JSON"};
    auto exchanged = postJson(pools, kDravelRenderPath, "{}", texts);
    if (!exchanged) return fail(exchanged.error());
    const platform::HttpResult& result = *exchanged;
    // Dereferencing before the ok() test relies on postJson having refused results without a
    // response.
    const std::optional<std::int64_t> headerBalance = tokenBalanceHeader(*result.response);
    if (!result.ok()) return fail(transportFailureMessage(texts.invalidJson, result.error));
    auto decoded = decodeDravelRender(result.response->body);
    if (!decoded) return fail(transportFailureMessage(texts.invalidJson, decoded.error()));
    // The decoder accepts blank texts as long as the fields are there, so a name made only of
    // white space is caught here.
    if (!hasVisibleText(decoded->name) || !hasVisibleText(decoded->url))
        return fail("The Dravel Brute service returned an incomplete result.");
    // The header wins over the body: with 12 in the header and 15 in the body, the result says 12.
    // A missing or malformed header, such as "12.5", leaves the body's value in place.
    if (headerBalance) decoded->tokenBalance = headerBalance;
    return decoded;
}

Result<NativeDravelRemodelResult> remodel_dravel_brute(platform::TaskPools& pools, const std::string& sourceUrl,
                                                       const DravelRemodelControls& controls) {
    // Refused before postJson, so a bad source costs neither a token request nor a connection.
    if (!isDravelServerSource(sourceUrl)) return fail("The Dravel Brute source is not a valid server source.");
    const ExchangeTexts texts{"Could not contact the Dravel Brute AI service", "Dravel Brute remodel failed",
                              "The Dravel Brute AI service returned invalid JSON"};
    auto exchanged = postJson(pools, kDravelRemodelPath, dravelRemodelBody(sourceUrl, controls), texts);
    if (!exchanged) return fail(exchanged.error());
    const platform::HttpResult& result = *exchanged;
    if (!result.ok()) return fail(transportFailureMessage(texts.invalidJson, result.error));
    auto decoded = decodeDravelRemodel(result.response->body);
    if (!decoded) return fail(transportFailureMessage(texts.invalidJson, decoded.error()));
    if (!hasVisibleText(decoded->name) || !hasVisibleText(decoded->url))
        return fail("The Dravel Brute AI service returned an incomplete result.");
    // Unlike the render, the balance here comes from the body alone; the balance header is not
    // consulted.
    return decoded;
}

platform::Json to_wire(const NativeDravelRenderResult& result) {
    platform::Json out = platform::Json::object();
    out["name"] = result.name;
    out["url"] = result.url;
    // Built as an array from the start, so an answer without dna gives [] rather than null.
    platform::Json dna = platform::Json::array();
    for (double value : result.dna) dna.push_back(value);
    out["dna"] = std::move(dna);
    out["tokenBalance"] = balanceJson(result.tokenBalance);
    return out;
}

platform::Json to_wire(const NativeDravelRemodelResult& result) {
    platform::Json out = platform::Json::object();
    out["name"] = result.name;
    out["url"] = result.url;
    out["tokenBalance"] = balanceJson(result.tokenBalance);
    return out;
}

}  // namespace tessarine::services
