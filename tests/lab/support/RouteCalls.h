#pragma once

#include "HelperProcess.h"
#include "LabAudioFixtures.h"

#include <nlohmann/json.hpp>
#include <string>

namespace tessarine::tests {

struct RouteAnswer {
    int status = 0; // 0 when no answer came: see transportError
    std::string body;
    std::string transportError; // the client's reason when no answer came
    nlohmann::json json; // null when the body is not JSON
};

// POSTs a JSON body with the secret to the running helper.
RouteAnswer postJson(const std::string& path, const std::string& body);
inline RouteAnswer postJson(const std::string& path, const nlohmann::json& body) { return postJson(path, body.dump()); }
RouteAnswer getJson(const std::string& path);

// The audio of an answer's audio_base64, as stored integers and as floats.
std::vector<std::vector<int32_t>> answerPcm(const RouteAnswer& answer, int* subtype = nullptr, int* rate = nullptr);
TestAudio answerAudio(const RouteAnswer& answer);

// The keys of a JSON object text in the order written.
std::vector<std::string> keyOrder(const std::string& objectText);

} // namespace tessarine::tests
