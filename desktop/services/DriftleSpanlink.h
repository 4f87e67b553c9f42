// SPANLINK: embed_driftle_anchor uploads a WAV as an anchor and answers its
// temporary sample id; search_driftle_candidates asks for Driftle
// candidates between two samples. Answers are decoded strictly and handed
// on with exactly their known keys, in order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "Result.h"
#include "platform/Invocation.h"
#include "platform/TaskPools.h"
#include "shell/CommandRegistry.h"

namespace tessarine::services {

inline constexpr const char* kDriftleEmbedPath = "/desktop-api/api/library/driftle/embed";
inline constexpr const char* kDriftleSearchPath = "/desktop-api/api/library/driftle";
inline constexpr std::size_t kSpanlinkFileLimit = 64u << 20;  // inclusive
inline constexpr const char* kSpanlinkAnchorFallbackName = "tessarine-spanlink-anchor.wav";

// The re-encoded records, or the decoding error text.
storage::Result<platform::Json> decodeDriftleEmbedResult(std::string_view body);
storage::Result<platform::Json> decodeDriftleSearchResult(std::string_view body);

shell::CommandOutcome embed_driftle_anchor(const std::string& inputPath, const std::string& category,
                                           bool deleteAfter, platform::TaskPools& pools);
shell::CommandOutcome search_driftle_candidates(std::int64_t sample1Id, std::int64_t sample3Id, std::int32_t limit,
                                                platform::TaskPools& pools);

// Deletes a desktop export ("tessarine_dravel_*.wav" directly inside the
// private render folder) when deleteAfter is set; leaves every other path
// alone and never fails. A link is removed itself, never its target.
void remove_exported_driftle_temp(const std::string& inputPath, bool deleteAfter);

}  // namespace tessarine::services
