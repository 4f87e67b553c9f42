// The shell's own room registration: the engine commands.
#include "ShellCommands.h"
#include "EngineCommands.h"

namespace tessarine::shell {

void registerShellCommands(DesktopRoom& room) { registerEngineCommands(room.commands); }

}  // namespace tessarine::shell
