// apply_quorvane_resampling: one source sample (an engine sample, a library
// cache entry or a WAV file) to the maker's Quorvane Resampling service; the
// WAV it answers lands in the render folder.
#pragma once

#include "LibraryAudioCache.h"
#include "WavResults.h"
#include "platform/TaskPools.h"
#include "shell/DesktopRoom.h"

namespace tessarine::services {

inline constexpr const char* kQuorvanePath = "/morph-api/desktop-reenvisia";
inline constexpr std::uint64_t kQuorvaneSourceLimit = 67108864;  // 64 MiB

struct QuorvaneArguments {
    std::string inputPath;
    std::optional<std::int32_t> sourceCacheId;
    platform::Json sourceSample;
    std::string mode;
    std::string prompt;
    std::int32_t remodelAmount = 0;
    std::string transmutaMode;
    std::optional<double> startRatio;
    std::optional<double> endRatio;
};

Result<NativeQuorvaneResult> apply_quorvane_resampling(platform::TaskPools& pools,
                                                       const storage::LibraryAudioCache& cache,
                                                       const QuorvaneArguments& args);

void registerQuorvaneCommand(shell::DesktopRoom& room);

}  // namespace tessarine::services
