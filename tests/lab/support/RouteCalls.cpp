#include "RouteCalls.h"

namespace tessarine::tests {

static RouteAnswer toAnswer(const httplib::Result& result)
{
    RouteAnswer answer;
    if (!result)
        return answer;
    answer.status = result->status;
    answer.body = result->body;
    answer.json = nlohmann::json::parse(answer.body, nullptr, false);
    if (answer.json.is_discarded())
        answer.json = nullptr;
    return answer;
}

RouteAnswer postJson(const std::string& path, const std::string& body)
{
    return toAnswer(helperClient()->Post(path.c_str(), secretHeaders(), body, "application/json"));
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
