#pragma once

#include "HelperEnvironment.h"
#include "HelperServer.h"

namespace tessarine::calix {

// POST /snare-lab/reforge: forges a snare from masters and writes the result
// as a new master and preview.
void installReforgeRoute(HelperRouter& router, const HelperFolders& folders);

} // namespace tessarine::calix
