// load_library_region: one library sample for a Rondelay region, drawn
// through the shuffle memory of its source, artist, category and region,
// prepared by the helper and answered as the helper's JSON.
#pragma once

#include <string>
#include <string_view>

#include "AccessToken.h"
#include "HelperBridge.h"
#include "ShuffledLibraryDraw.h"
#include "shell/CommandRegistry.h"

namespace tessarine::services {

inline constexpr const char* kUnsupportedSource = "Unsupported library source";
inline constexpr const char* kUnsupportedRegion = "Unsupported RONDELAY region";
inline constexpr const char* kRondelayShuffleUnavailable = "RONDELAY remote shuffle state is unavailable";

// The process-wide memory of every Rondelay region draw.
ShuffleMemory& rondelayShuffleMemory();

// The command body: arguments artist, category, region, source.
shell::CommandOutcome load_library_region(shell::CommandCall& call);

// Source and region already accepted (trimmed, lower-cased); artist and
// category as received. Blocking.
shell::CommandOutcome load_library_region_blocking(const std::string& artist, const std::string& category,
                                                   const std::string& region, const std::string& source,
                                                   const AccessToken& token, const HelperPeer& helper);

}  // namespace tessarine::services
