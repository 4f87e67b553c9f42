// A real application without a window (own folders, no single-instance lock)
// and one room's registrations, for tests of setup steps and commands.
#pragma once

#include "shell/DesktopRoom.h"
#include "shell/Run.h"

#include <memory>
#include <vector>

namespace tessarine::testing_support {

inline std::unique_ptr<platform::Application> buildTestApp() {
    platform::AppConfig config = shell::buildStaticConfiguration(false);
    config.singleInstance = false;
    auto built = platform::ApplicationBuilder().build(config, {});
    if (built.index() != 0) return nullptr;
    return std::move(std::get<0>(built));
}

// What one registration function (or every room's) hands to the shell.
struct RegisteredRoom {
    shell::CommandRegistry commands;
    std::vector<shell::SetupStep> setupSteps;
    std::vector<shell::ExitStep> exitSteps;

    explicit RegisteredRoom(void (*registerRoom)(shell::DesktopRoom&)) {
        shell::DesktopRoom room{commands, setupSteps, exitSteps};
        registerRoom(room);
    }
};

}  // namespace tessarine::testing_support
