/*
 * Asks the engine for the morph and separates its single integer answer into a new sample id or an
 * error text. The codes tell the two inputs apart where they can: -2 concerns sample A and -3
 * sample B.
 */
#include "DravelMorph.h"

#include "tessarine_engine.h"

namespace tessarine::services {

std::string dravel_cqt_morph_failure(int code) {
    switch (code) {
    case -1: return "Persistent audio engine is not initialised";
    case -2: return "Dravel A cached sample ID was not found";
    case -3: return "Dravel B cached sample ID was not found";
    case -4: return "Dravel A or B cached buffer is unavailable";
    case -5: return "Dravel A or B sample rate is invalid";
    case -6: return "Dravel A or B contains invalid audio data";
    case -7: return "Native Dravel CQT morph failed during processing";
    default: return "Unknown Dravel CQT morph error: " + std::to_string(code);
    }
}

storage::Result<std::int32_t> create_dravel_cqt_morph(std::int32_t sampleAId, std::int32_t sampleBId,
                                                      float blendPercent) {
    const int result = tessarine_engine_create_dravel_cqt_morph(sampleAId, sampleBId, blendPercent);
    // Only positive numbers are ids. Zero is no id and no listed code either, so it ends as
    // "Unknown Dravel CQT morph error: 0".
    if (result > 0) return std::int32_t(result);
    return storage::fail(dravel_cqt_morph_failure(result));
}

}  // namespace tessarine::services
