// Audio between the desktop and the Dravel Brute server: publishing a local
// WAV (a file or an engine sample) as the Dravel LOAD source, and bringing a
// server WAV under the uploads path into the engine.
#pragma once

#include "AccessToken.h"
#include "Result.h"
#include "platform/Invocation.h"
#include "platform/TaskPools.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace tessarine::services {

using storage::Result;

inline constexpr const char* kDravelSourcePath = "/api/dravel-brute/desktop-source";
inline constexpr std::uint64_t kDravelAudioLimit = 33554432;  // 32 MiB

struct NativeDravelSourceResult {
    std::string name;
    std::string url;
};

struct NativeDravelCachedAudioResult {
    std::string nativePath;
    std::int32_t nativeCacheId = 0;
};

// The upload's file name: the last component of the preferred name, else "DRAVEL_LOAD.wav".
std::string dravelUploadFileName(std::string_view preferredName);
// The stem of the local copy's name: letters, digits, "_" and "-", at most 80.
std::string dravelRemoteStem(std::string_view preferredName);
// A path under "/samples/uploads/" that names nothing but a file below it
// there: no dot segments (also encoded), encoded separators, backslashes,
// fragment, controls or non-ASCII bytes; a query may follow it.
bool isCleanDravelUploadPath(std::string_view sourceUrl);

Result<NativeDravelSourceResult> decodeDravelSource(std::string_view body);
// The "name" and "url" texts every Dravel answer object carries.
Result<NativeDravelSourceResult> readDravelNameAndUrl(const platform::Json& object);

Result<NativeDravelSourceResult> publish_dravel_source_path(const std::string& path, std::string_view preferredName,
                                                            const AccessToken& token);
Result<NativeDravelSourceResult> publish_dravel_source(platform::TaskPools& pools, const std::string& inputPath,
                                                       const std::string& preferredName);
Result<NativeDravelSourceResult> publish_cached_dravel_source(platform::TaskPools& pools, std::int32_t sampleId,
                                                              const std::string& preferredName);
Result<NativeDravelCachedAudioResult> cache_dravel_remote_audio(platform::TaskPools& pools,
                                                                const std::string& sourceUrl,
                                                                const std::string& preferredName);

platform::Json to_wire(const NativeDravelSourceResult& result);
platform::Json to_wire(const NativeDravelCachedAudioResult& result);

}  // namespace tessarine::services
