// The remote services in the desktop application: their commands, and the
// exit step that ends every maker request still in flight.
#pragma once

#include "shell/DesktopRoom.h"

namespace tessarine::services {

// The page's view of the maker API host: its address, or the refusal text.
shell::CommandOutcome desktop_maker_api_base();

void registerServicesRoom(shell::DesktopRoom& room);

}  // namespace tessarine::services
