// The forge's front-end commands: the composite preview (play, refresh,
// export with its post-process), the region and join auditions, pitch
// detection and the live controls of what plays.
#pragma once

#include "KilnworthEngine.h"
#include "shell/DesktopRoom.h"

namespace tessarine::sound_design {

void registerKilnworthCommands(shell::DesktopRoom& room);
// The same commands over another set of engine functions.
void registerKilnworthCommands(shell::DesktopRoom& room, const KilnworthEngine& engine);

// Each registers its part of the forge commands (both called by the above).
void registerKilnworthPreviewCommands(shell::DesktopRoom& room, const KilnworthEngine& engine);
void registerKilnworthAuditionCommands(shell::DesktopRoom& room, const KilnworthEngine& engine);

}  // namespace tessarine::sound_design
