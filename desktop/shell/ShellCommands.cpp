// The shell's own room registration: the engine commands and what the page holds.
#include "ShellCommands.h"
#include "EngineCommands.h"
#include "PageSamples.h"

namespace tessarine::shell {

void registerShellCommands(DesktopRoom& room) {
    registerEngineCommands(room.commands);
    registerPageSampleCommands(room.commands);
}

}  // namespace tessarine::shell
