// The Dravel constant-Q morph of two cached samples into a new one, which
// the page then publishes as a Dravel source.
#pragma once

#include "Result.h"

#include <cstdint>
#include <string>

namespace tessarine::services {

// The message for an engine result that is not a new id (0 and below).
std::string dravel_cqt_morph_failure(int code);

// The blend is passed to the engine unchanged; its range is the engine's.
storage::Result<std::int32_t> create_dravel_cqt_morph(std::int32_t sampleAId, std::int32_t sampleBId,
                                                      float blendPercent);

}  // namespace tessarine::services
