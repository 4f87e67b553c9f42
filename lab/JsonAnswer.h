#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <string>

namespace tessarine::calix {

// Compact JSON in insertion order, invalid UTF-8 replaced rather than thrown.
inline std::string compactJson(const nlohmann::ordered_json& value)
{
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

inline void answerJson(httplib::Response& response, int status, const nlohmann::ordered_json& value)
{
    response.status = status;
    response.set_content(compactJson(value), "application/json");
}

// Every error of the service: {"detail": message}.
inline void answerDetail(httplib::Response& response, int status, const std::string& message)
{
    nlohmann::ordered_json body;
    body["detail"] = message;
    answerJson(response, status, body);
}

} // namespace tessarine::calix
