// The Source Matrix commands on a stored generation: load its layer sources
// for audition, hand out copies, remix (preview or commit a new version),
// drop redrawn sources and release every engine sample again.
// Lock order: the matrix lock first, then the cache's or the engine's.
#pragma once

#include <string>

#include "LibraryAudioCache.h"
#include "Result.h"
#include "plexwell/PlexwellEngineSamples.h"
#include "plexwell/PlexwellGenerationRender.h"
#include "shell/CommandRegistry.h"

namespace tessarine::plexwell {

shell::CommandOutcome prepare_plexwell_matrix(shell::PlexwellMatrixState& matrix,
                                              const storage::LibraryAudioCache& cache, const std::string& generationId);
shell::CommandOutcome release_plexwell_matrix(shell::PlexwellMatrixState& matrix, const std::string& generationId);
shell::CommandOutcome cancel_plexwell_matrix_pending(shell::PlexwellMatrixState& matrix,
                                                     const std::string& generationId);
shell::CommandOutcome clone_plexwell_matrix_layers(shell::PlexwellMatrixState& matrix,
                                                   const storage::LibraryAudioCache& cache,
                                                   const std::string& generationId);
shell::CommandOutcome remix_plexwell_matrix(shell::PlexwellMatrixState& matrix, const storage::LibraryAudioCache& cache,
                                            const std::string& generationId, const LayerGains& gains, bool commit);

std::string matrix_clone_failure(int code, const std::string& layer);

void registerSourceMatrix(shell::CommandRegistry& commands);

}  // namespace tessarine::plexwell
