// The storage room in the desktop application: setup steps that open the
// library audio cache (100) and the workspace store (200) as managed states
// and start the daily cache maintenance (400), its exit step, and every
// command of storage_commands() in the command registry.
#pragma once

#include "shell/DesktopRoom.h"

namespace tessarine::storage {

// The ordered lane of the MY SAMPLES scan; every other storage command runs
// on the shell's command lane.
inline constexpr const char* kMySamplesScanLane = "my-samples";

void registerStorageRoom(shell::DesktopRoom& room);

} // namespace tessarine::storage
