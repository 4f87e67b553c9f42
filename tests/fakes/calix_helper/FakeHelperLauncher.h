// Launches the helper fake (its path given) in one of its modes in place of
// the real helper, and notes what each spawn was handed.
#pragma once

#include "platform/HelperLauncher.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace tessarine::fakes {

class FakeHelperLauncher : public platform::HelperLauncher {
public:
    FakeHelperLauncher(std::string executable, std::string mode)
        : executable_(std::move(executable)), mode_(std::move(mode)) {}
    std::variant<platform::HelperCommand, std::string> prepare(const std::string& name) override {
        preparedName = name;
        platform::HelperCommand command;
        command.executable = executable_;
        command.arguments = {mode_};
        return command;
    }
    std::variant<std::unique_ptr<platform::ChildProcess>, std::string> spawn(
        const platform::HelperCommand& command) override {
        ++spawns;
        for (const auto& [key, value] : command.environment) {
            if (key == "TESSARINE_LOCAL_SECRET") secretsHandedOver.push_back(value);
        }
        return platform::spawnHelper(command);
    }
    std::string preparedName;
    int spawns = 0;
    std::vector<std::string> secretsHandedOver;

private:
    std::string executable_;
    std::string mode_;
};

}  // namespace tessarine::fakes
