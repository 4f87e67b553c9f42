// The Dravel commands of the desktop: the constant-Q morph of two cached
// samples, the Brute render and remodel, source publishing and the download
// of a server result into the engine.
#pragma once

#include "shell/DesktopRoom.h"

namespace tessarine::services {

void registerDravelCommands(shell::DesktopRoom& room);

}  // namespace tessarine::services
