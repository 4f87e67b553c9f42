/*
 * Declares the entry that adds the shell's own commands to a room.
 */
#pragma once

#include "DesktopRoom.h"

namespace tessarine::shell {

void registerShellCommands(DesktopRoom& room);

}  // namespace tessarine::shell
