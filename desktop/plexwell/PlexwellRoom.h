// The Plexwell generator in the desktop application: its render commands.
#pragma once

#include "shell/DesktopRoom.h"

namespace tessarine::plexwell {

void registerPlexwellRoom(shell::DesktopRoom& room);

}  // namespace tessarine::plexwell
