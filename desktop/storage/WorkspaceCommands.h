/*
 * Declares the workspace operations, the plain records they return and the JSON form of each
 * record. The operations receive the store by reference and report failure through Result, so a
 * record is available only on success.
 */
#pragma once

#include "WorkspaceStore.h"

#include <optional>

namespace tessarine::storage {

struct WorkspaceSummary {
    std::string id;
    std::string name;
    // Both times are Unix seconds. A save renews updatedAt and keeps createdAt when it replaces a
    // readable manifest.
    std::uint64_t createdAt = 0;
    std::uint64_t updatedAt = 0;
    // The number of IDs in the manifest; a save has already removed repeats.
    std::uint64_t assetCount = 0;
};

struct WorkspaceDocument {
    std::uint32_t version = 1;
    std::string id;
    std::string name;
    std::uint64_t createdAt = 0;
    std::uint64_t updatedAt = 0;
    // Written anew from the parsed state, so its spacing can differ from the text that was saved.
    std::string stateJson;
    std::vector<std::string> assetIds;
};

struct WorkspaceDeleteResult {
    std::string workspaceId;
    // Both figures come from the collection that runs once the manifest is gone.
    std::uint64_t removedAssets = 0;
    std::uint64_t reclaimedBytes = 0;
};

struct WorkspaceStorageStats {
    std::uint64_t workspaceCount = 0;
    std::uint64_t assetCount = 0;
    // The sum of the file sizes, which stops at the largest 64-bit value instead of wrapping.
    std::uint64_t storedAssetBytes = 0;
};

Result<std::vector<WorkspaceSummary>> workspace_list(const WorkspaceStore& store);
Result<WorkspaceDocument> workspace_load(const WorkspaceStore& store, std::string_view workspaceId);
// Without an ID, or with a blank one, this creates a workspace; the returned summary carries the
// new ID.
Result<WorkspaceSummary> workspace_save(const WorkspaceStore& store, const std::optional<std::string>& workspaceId,
                                        std::string_view name, std::string_view stateJson,
                                        const std::vector<std::string>& assetIds);
Result<WorkspaceDeleteResult> workspace_delete(const WorkspaceStore& store, std::string_view workspaceId);
Result<WorkspaceGcOutcome> workspace_gc_assets(const WorkspaceStore& store);
Result<WorkspaceStorageStats> workspace_storage_stats(const WorkspaceStore& store);
// Without originalName the asset is named after the file.
Result<WorkspaceAsset> workspace_import_local_asset(const WorkspaceStore& store, std::string_view inputPath,
                                                    const std::optional<std::string>& originalName);

// Wire forms: compact JSON, keys in the records' order.
nlohmann::ordered_json to_wire(const WorkspaceSummary& summary);
nlohmann::ordered_json to_wire(const WorkspaceDocument& document);
nlohmann::ordered_json to_wire(const WorkspaceAsset& asset);
nlohmann::ordered_json to_wire(const WorkspaceDeleteResult& result);
nlohmann::ordered_json to_wire(const WorkspaceGcOutcome& result);
nlohmann::ordered_json to_wire(const WorkspaceStorageStats& stats);

} // namespace tessarine::storage
