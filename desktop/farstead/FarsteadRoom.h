// The plug-in link in the desktop application: the setup step (300) that
// starts discovery and registers FarsteadRegistry as managed state, its exit
// step, and the nine plug-in commands in the command registry.
#pragma once

#include "shell/DesktopRoom.h"

namespace tessarine::farstead {

void registerFarsteadRoom(shell::DesktopRoom& room);

}  // namespace tessarine::farstead
