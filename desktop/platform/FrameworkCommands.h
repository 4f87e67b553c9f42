// The framework's own commands for the page ("plugin:<area>|<action>"):
// window control, native dialogs, the https opener and a channel echo.
#pragma once

#include "Invocation.h"

namespace tessarine::platform {

class Application;

// True when the name belongs to the framework (the answer is then sent).
bool handleFrameworkCommand(const Invocation& invocation, Application& app);

}  // namespace tessarine::platform
