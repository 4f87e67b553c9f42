// The storage room in the desktop application: setup steps that open the
// library audio cache (100) and the workspace store (200) as managed states
// and start the daily cache maintenance (400), its exit step, and every
// command of storage_commands() in the command registry.
#pragma once

#include "shell/DesktopRoom.h"

namespace tessarine::storage {

void registerStorageRoom(shell::DesktopRoom& room);

} // namespace tessarine::storage
