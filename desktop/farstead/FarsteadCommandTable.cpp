/*
 * Pairs each command name with a wrapped command function and passes the pairs to a callback. The
 * wrapper calls the command and turns an escaping std::exception into a failed result, so the
 * caller gets a FarsteadCommandResult in that case too.
 */
#include "FarsteadCommands.h"

#include <exception>

namespace tessarine::farstead {
namespace {

// The command is a template argument and not a captured value, so each instance is a plain
// function that converts to FarsteadCommandFunction and can sit in a constexpr table.
template <FarsteadCommandFunction Run>
FarsteadCommandResult guarded(FarsteadRegistry& registry, const nlohmann::json& args) {
  try {
    return Run(registry, args);
  } catch (const std::exception& error) {
    return FarsteadCommandResult::failure(std::string("FARSTEAD command failed unexpectedly: ") + error.what());
  }
}

struct Entry {
  std::string_view name;
  FarsteadCommandFunction run;
};

constexpr Entry kCommands[] = {
    {"list_farsteads", guarded<listFarsteads>},
    {"get_farstead_telemetry", guarded<getFarsteadTelemetry>},
    {"bind_farstead_sample", guarded<bindFarsteadSample>},
    {"unbind_farstead", guarded<unbindFarstead>},
    {"set_farstead_live_sync", guarded<setFarsteadLiveSync>},
    {"clear_farstead_processing", guarded<clearFarsteadProcessing>},
    {"update_farstead_processing", guarded<updateFarsteadProcessing>},
    {"get_farstead_state", guarded<getFarsteadState>},
    {"set_farstead_pitch_mode", guarded<setFarsteadPitchMode>},
};

}  // namespace

void registerFarsteadCommands(const std::function<void(std::string_view name, FarsteadCommandFunction run)>& add) {
  for (const Entry& entry : kCommands) add(entry.name, entry.run);
}

}  // namespace tessarine::farstead
