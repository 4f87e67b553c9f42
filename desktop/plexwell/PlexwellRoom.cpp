/*
 * Adds the classic render, artist morph, Source Matrix and layer respin commands to the command
 * registry of the room it is given.
 */
#include "plexwell/PlexwellRoom.h"

#include "plexwell/PlexwellArtistMorph.h"
#include "plexwell/PlexwellClassicRender.h"
#include "plexwell/PlexwellLayerRespin.h"
#include "plexwell/PlexwellSourceMatrix.h"

namespace tessarine::plexwell {

void registerPlexwellRoom(shell::DesktopRoom& room)
{
    registerClassicRender(room.commands);
    registerArtistMorph(room.commands);
    registerSourceMatrix(room.commands);
    registerLayerRespin(room.commands);
}

}  // namespace tessarine::plexwell
