// load_driftle_candidate: a SPANLINK candidate's audio from the maker,
// prepared by the helper as a body region; the helper's JSON is the answer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "HelperBridge.h"
#include "platform/TaskPools.h"
#include "shell/CommandRegistry.h"

namespace tessarine::services {

inline constexpr const char* kDriftleAssetPath = "/desktop-api/api/library/asset-auth";
inline constexpr std::size_t kDriftleAssetLimit = 64u << 20;  // inclusive

// 16 to 128 ASCII letters, digits, "-" and "_" (already trimmed).
bool isDriftleAssetId(std::string_view id);

struct DriftleCandidate {
    std::string assetId;
    std::int64_t sampleId = 0;
    std::string artist;
    std::string category;
    std::string filename;
};

shell::CommandOutcome load_driftle_candidate(const DriftleCandidate& candidate, platform::TaskPools& pools,
                                             const HelperPeer& helper);

}  // namespace tessarine::services
