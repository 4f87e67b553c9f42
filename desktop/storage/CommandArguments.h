#pragma once

#include "Result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::storage {

// Decodes the front end's named arguments the way the command channel does:
// a missing required key or a value of the wrong JSON type is refused before
// the command runs; an optional key may be absent or null; unknown keys are ignored.
class CommandArguments {
public:
    CommandArguments(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

    Result<std::string> text(const char* key) const;
    Result<std::optional<std::string>> optional_text(const char* key) const;
    Result<std::int32_t> int32(const char* key) const;
    Result<float> float32(const char* key) const;
    Result<std::optional<float>> optional_float32(const char* key) const;
    Result<std::optional<bool>> optional_boolean(const char* key) const;
    Result<std::vector<std::string>> text_array(const char* key) const;

private:
    const nlohmann::json* find(const char* key) const;
    Failure refuse(const char* key, const std::string& why) const;

    std::string_view command_;
    const nlohmann::json& args_;
};

} // namespace tessarine::storage
