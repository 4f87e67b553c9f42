#pragma once

#include "FarsteadCommandArgs.h"
#include "FarsteadRegistry.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The front-end commands of the plug-in link. Each takes the registry (a
// managed state the front end never sends) and the decoded JSON arguments.
namespace tessarine::farstead {

FarsteadCommandResult listFarsteads(FarsteadRegistry& registry, const nlohmann::json& args);
FarsteadCommandResult getFarsteadTelemetry(FarsteadRegistry& registry, const nlohmann::json& args);
FarsteadCommandResult bindFarsteadSample(FarsteadRegistry& registry, const nlohmann::json& args);
FarsteadCommandResult unbindFarstead(FarsteadRegistry& registry, const nlohmann::json& args);
FarsteadCommandResult setFarsteadLiveSync(FarsteadRegistry& registry, const nlohmann::json& args);
FarsteadCommandResult clearFarsteadProcessing(FarsteadRegistry& registry, const nlohmann::json& args);
FarsteadCommandResult updateFarsteadProcessing(FarsteadRegistry& registry, const nlohmann::json& args);
FarsteadCommandResult getFarsteadState(FarsteadRegistry& registry, const nlohmann::json& args);
FarsteadCommandResult setFarsteadPitchMode(FarsteadRegistry& registry, const nlohmann::json& args);

// The name sent with "load_sample": the given name when it is not blank, else
// the path's last component; trimmed, without control characters, at most 256
// characters.
std::string farsteadSampleName(const std::optional<std::string>& sampleName, const std::string& inputPath);

// "FARSTEAD 07" for slot 7.
std::string farsteadDisplayName(std::uint32_t slot);

using FarsteadCommandFunction = FarsteadCommandResult (*)(FarsteadRegistry&, const nlohmann::json&);

// Hands each of the nine synchronous commands to the command registry: add(name,
// function). An exception that escapes a command becomes its message here.
void registerFarsteadCommands(const std::function<void(std::string_view name, FarsteadCommandFunction run)>& add);

}  // namespace tessarine::farstead
