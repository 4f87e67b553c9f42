#include "RouteCalls.h"

#include <algorithm>

namespace tessarine::tests {

static RouteAnswer toAnswer(const httplib::Result& result)
{
    RouteAnswer answer;
    if (!result) {
        answer.transportError = httplib::to_string(result.error());
        return answer;
    }
    answer.status = result->status;
    answer.body = result->body;
    answer.json = nlohmann::json::parse(answer.body, nullptr, false);
    if (answer.json.is_discarded())
        answer.json = nullptr;
    return answer;
}

RouteAnswer postJson(const std::string& path, const std::string& body)
{
    // Streamed from the caller's text: given as a string, the client copies
    // the body after connecting, which on a loaded machine took seconds for a
    // 90 MB record while the helper waited for the first byte of the request;
    // past its 5 s idle wait the helper closed the connection unread.
    return toAnswer(helperClient()->Post(
        path.c_str(), secretHeaders(), body.size(),
        [&body](size_t offset, size_t length, httplib::DataSink& sink) {
            return sink.write(body.data() + offset, std::min(length, body.size() - offset));
        },
        "application/json"));
}

RouteAnswer getJson(const std::string& path) { return toAnswer(helperClient()->Get(path.c_str(), secretHeaders())); }

std::vector<std::vector<int32_t>> answerPcm(const RouteAnswer& answer, int* subtype, int* rate)
{
    return readPcmIntegers(unbase64(answer.json.at("audio_base64").get<std::string>()), subtype, rate);
}

TestAudio answerAudio(const RouteAnswer& answer)
{
    return readSoundFile(unbase64(answer.json.at("audio_base64").get<std::string>()));
}

std::vector<std::string> keyOrder(const std::string& objectText)
{
    std::vector<std::string> keys;
    nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(objectText);
    for (auto it = ordered.begin(); it != ordered.end(); ++it)
        keys.push_back(it.key());
    return keys;
}

} // namespace tessarine::tests
