// Redrawing one layer of a stored generation: respin puts a new source in
// the layer's pending slot; prefetch draws the next one ahead of time into
// the prefetch slot, so that the following respin needs no network at all.
// The matrix lock is never held across the token, the draw or the caching:
// every step that takes it again looks the generation and layer up anew.
#pragma once

#include <string>

#include "HelperBridge.h"
#include "LibraryAudioCache.h"
#include "platform/TaskPools.h"
#include "plexwell/PlexwellGenerationRecord.h"
#include "plexwell/PlexwellLibraryDraw.h"
#include "shell/CommandRegistry.h"

namespace tessarine::plexwell {

// "foley" draws from the foley library in the generation's foley type; any
// other layer from the generation's artist in the layer's own category.
LibraryDrawArgs matrix_layer_draw_args(const NativePlexwellGeneration& generation, const std::string& layer);

// JSON true when the prefetch slot now holds a loaded source.
shell::CommandOutcome prefetch_plexwell_matrix_layer(platform::TaskPools& pools,
                                                     const storage::LibraryAudioCache& cache,
                                                     shell::PlexwellMatrixState& matrix,
                                                     const services::HelperPeer& helper,
                                                     const std::string& generationId, const std::string& layer);

shell::CommandOutcome respin_plexwell_matrix_layer(platform::TaskPools& pools, const storage::LibraryAudioCache& cache,
                                                   shell::PlexwellMatrixState& matrix,
                                                   const services::HelperPeer& helper,
                                                   const std::string& generationId, const std::string& layer);

void registerLayerRespin(shell::CommandRegistry& commands);

}  // namespace tessarine::plexwell
