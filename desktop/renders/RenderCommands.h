/*
 * Declares the function that adds the render commands to a room.
 */
#pragma once

#include "shell/DesktopRoom.h"

namespace tessarine::renders {

void registerRenderCommands(shell::DesktopRoom& room);

}  // namespace tessarine::renders
