#include "plexwell/PlexwellRoom.h"

#include "plexwell/PlexwellClassicRender.h"

namespace tessarine::plexwell {

void registerPlexwellRoom(shell::DesktopRoom& room)
{
    registerClassicRender(room.commands);
}

}  // namespace tessarine::plexwell
