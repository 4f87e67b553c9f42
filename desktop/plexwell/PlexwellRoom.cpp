#include "plexwell/PlexwellRoom.h"

#include "plexwell/PlexwellArtistMorph.h"
#include "plexwell/PlexwellClassicRender.h"

namespace tessarine::plexwell {

void registerPlexwellRoom(shell::DesktopRoom& room)
{
    registerClassicRender(room.commands);
    registerArtistMorph(room.commands);
}

}  // namespace tessarine::plexwell
