/*
 * Ties the plug-in commands to the shell in two stages. Registration pairs each command function
 * with its argument schema and an execution lane. A later setup step creates the registry those
 * functions work on, and each call looks that registry up in the managed state when it runs. The
 * exit step stops the same registry.
 */
#include "FarsteadRoom.h"

#include "FarsteadCommands.h"
#include "FarsteadRegistry.h"

#include "platform/Application.h"
#include "shell/ArgumentSchema.h"

#include <map>
#include <stdexcept>

namespace tessarine::farstead {
namespace {

using shell::ArgumentKind;
using shell::ArgumentSchema;

// Each command's keys in the order its body reads them.
const std::map<std::string_view, ArgumentSchema>& farsteadSchemas() {
  using K = ArgumentKind;
  // Built once, on first use, and never changed afterwards. The keys are views of string literals,
  // so they stay valid for the whole run. An empty schema, as for list_farsteads, still counts as
  // an entry; a name that is absent makes registerCommand throw.
  static const std::map<std::string_view, ArgumentSchema> schemas{
      {"list_farsteads", {}},
      {"get_farstead_telemetry", {{"farsteadId", K::Text}}},
      {"get_farstead_state", {{"farsteadId", K::Text}}},
      {"bind_farstead_sample",
       {{"farsteadId", K::Text},
        {"inputPath", K::Text},
        {"ownerId", K::Text},
        {"takeOwnership", K::OptionalFlag},
        {"sampleName", K::OptionalText}}},
      {"unbind_farstead", {{"farsteadId", K::Text}, {"ownerId", K::Text}}},
      {"set_farstead_live_sync", {{"farsteadId", K::Text}, {"enabled", K::Flag}, {"ownerId", K::Text}}},
      {"clear_farstead_processing", {{"farsteadId", K::Text}, {"ownerId", K::Text}}},
      {"update_farstead_processing", {{"farsteadId", K::Text}, {"settingsJson", K::Text}, {"ownerId", K::Text}}},
      {"set_farstead_pitch_mode",
       {{"farsteadId", K::Text},
        {"preserveDuration", K::Flag},
        {"polyphonic", K::OptionalFlag},
        {"cpuFriendlyMode", K::OptionalFlag},
        {"legato", K::OptionalFlag},
        {"portamentoMs", K::OptionalReal},
        {"attackMs", K::OptionalReal},
        {"decayMs", K::OptionalReal},
        {"sustain", K::OptionalReal},
        {"releaseMs", K::OptionalReal}}},
  };
  return schemas;
}

void registerCommand(shell::CommandRegistry& registry, std::string_view name, FarsteadCommandFunction run) {
  const auto schema = farsteadSchemas().find(name);
  // Fails at registration, so a command added without a row in farsteadSchemas() shows up at once
  // and not on its first call.
  if (schema == farsteadSchemas().end()) {
    throw std::logic_error("plug-in link command without argument keys: " + std::string(name));
  }
  // Control exchanges wait on the plug-in (seconds at worst): the plug-in
  // link keeps its own lane. The listing and telemetry polls only read the
  // registry, so they run on the task pool and never queue behind them.
  const bool poll = name == "list_farsteads" || name == "get_farstead_telemetry";
  const auto mode = poll ? shell::CommandMode::Async : shell::CommandMode::Ordered;
  // The lambda keeps its own copy of the schema and looks up the registry per call, because the
  // registry is managed only after the setup step has run.
  registry.add(
      std::string(name), mode,
      [run, keys = schema->second](shell::CommandCall& call) {
        // Runs before the command body, which can then read its keys without checking them again.
        shell::checkArguments(call, keys);
        const auto farsteads = call.state<FarsteadRegistry>();
        FarsteadCommandResult result = run(*farsteads, nlohmann::json(call.args()));
        if (!result.ok) return shell::CommandOutcome::failure(std::move(result.message));
        return shell::CommandOutcome::value(std::move(result.value));
      },
      "farstead");
}

}  // namespace

void registerFarsteadRoom(shell::DesktopRoom& room) {
  registerFarsteadCommands(
      [&room](std::string_view name, FarsteadCommandFunction run) { registerCommand(room.commands, name, run); });

  // A returned text reports the failure of this step; nullopt means the registry is now managed
  // and commands can find it.
  room.setupSteps.push_back({300, "plug-in link discovery", [](platform::Application& app) -> std::optional<std::string> {
                               FarsteadStartResult started = FarsteadRegistry::start();
                               if (!started.registry) return started.error;
                               app.manage(std::move(started.registry));
                               return std::nullopt;
                             }});
  room.exitSteps.push_back({"plug-in link discovery", [](platform::ManagedStates& states) {
                              // The lookup may find nothing, for instance when discovery never
                              // started, and then there is nothing to stop.
                              if (auto registry = states.get<FarsteadRegistry>()) registry->stop();
                            }});
}

}  // namespace tessarine::farstead
