/*
 * Declares the calls that link workspace assets with cached or library audio, together with the
 * result structs that two of them return and the JSON form of those structs. Failures come back
 * through Result, so callers must test it before they read a value.
 */
#pragma once

#include "LibraryAudioCache.h"
#include "WorkspaceStore.h"

#include <optional>

namespace tessarine::storage {

struct WorkspaceNativeCacheResult {
    std::int32_t nativeCacheId = 0;
    std::string assetId;
};

// The native id is optional while the path is a plain string, so a caller must test the id before
// using it.
struct WorkspaceRestoredAsset {
    std::optional<std::int32_t> nativeCacheId;
    std::string assetId;
    std::string nativePath;
};

Result<WorkspaceAsset> workspace_store_cached_audio(const WorkspaceStore& store, std::int32_t sampleId,
                                                    std::string_view originalName);
Result<WorkspaceNativeCacheResult> workspace_cache_asset(const WorkspaceStore& store, std::string_view assetId,
                                                         std::optional<float> trimStartMs, std::optional<float> fadeInMs);
// An absent cacheInEngine is distinct from an explicit false, so pass nullopt only when no choice
// was made.
Result<WorkspaceRestoredAsset> workspace_restore_asset(const LibraryAudioCache& cache, const WorkspaceStore& store,
                                                       std::string_view assetId, std::optional<bool> cacheInEngine);
Result<WorkspaceAsset> workspace_promote_cached_asset(const LibraryAudioCache& cache, const WorkspaceStore& store,
                                                      std::string_view cacheUri, std::string_view originalName);

nlohmann::ordered_json to_wire(const WorkspaceNativeCacheResult& result);
nlohmann::ordered_json to_wire(const WorkspaceRestoredAsset& result);

} // namespace tessarine::storage
