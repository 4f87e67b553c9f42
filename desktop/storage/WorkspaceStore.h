#pragma once

#include "AudioBytes.h"
#include "PoisonableMutex.h"
#include "Result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tessarine::storage {

inline constexpr std::uint64_t kWorkspaceAssetLimit = 268435456;   // 256 MiB
inline constexpr std::uint64_t kWorkspaceStateLimit = 16777216;    // 16 MiB of state text
inline constexpr std::size_t kWorkspaceStateMaxDepth = 512;        // nesting of the state document
inline constexpr std::size_t kWorkspaceNameMaxScalars = 100;
inline constexpr std::size_t kOriginalNameMaxScalars = 180;

struct WorkspaceManifest {
    std::uint32_t version = 1;
    std::string id;
    std::string name;
    std::uint64_t createdAt = 0;
    std::uint64_t updatedAt = 0;
    nlohmann::json state;
    std::vector<std::string> assets;
};

struct WorkspaceAsset {
    std::string assetId;
    std::uint64_t sizeBytes = 0;
    std::uint64_t storedSizeBytes = 0;
    bool reused = false;
    std::string originalName;
};

// The manifests folder as read: the manifests decoded, the asset ids found
// in files that did not decode, and whether any file could not be read.
struct WorkspaceManifestScan {
    std::vector<WorkspaceManifest> manifests;
    std::set<std::string> undecodedIds;
    bool unreadable = false;
};

struct WorkspaceGcOutcome {
    std::uint64_t removedAssets = 0;
    std::uint64_t reclaimedBytes = 0;
};

// An asset younger than this is never collected: a save that names it may
// still be on its way (import, then save, with a delete or collection between).
inline constexpr std::int64_t kWorkspaceAssetGraceSeconds = 86400;

struct WorkspaceStoreInner {
    WorkspaceStoreInner() = default;
    WorkspaceStoreInner(const WorkspaceStoreInner&) = delete;
    WorkspaceStoreInner& operator=(const WorkspaceStoreInner&) = delete;
    ~WorkspaceStoreInner();
    std::filesystem::path root;
    std::filesystem::path manifests;
    std::filesystem::path assets;
    PoisonableMutex lock;
    int lockFile = -1; // locked with flock while an operation runs: other processes on the same folder wait
};

// The store lock: this process's mutex, then the lock file shared with other
// processes; released in the opposite order.
class WorkspaceStoreGuard {
public:
    WorkspaceStoreGuard(PoisonableMutex::Guard inner, int lockFile) : inner_(std::move(inner)), fileLock_(lockFile) {}
    WorkspaceStoreGuard(WorkspaceStoreGuard&&) noexcept = default;

private:
    struct FileLock {
        explicit FileLock(int fd) : fd(fd) {}
        FileLock(FileLock&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
        ~FileLock();
        int fd;
    };
    PoisonableMutex::Guard inner_;
    FileLock fileLock_;
};

// A cheap handle on the one store; every operation works on the files.
class WorkspaceStore {
public:
    using Guard = WorkspaceStoreGuard;

    // `localData` is the shell's path service answer (the folder or its error).
    static Result<WorkspaceStore> open(const Result<std::filesystem::path>& localData);

    Result<Guard> lock() const;

    Result<std::filesystem::path> asset_path(std::string_view assetId) const;
    Result<std::filesystem::path> manifest_path(std::string_view workspaceId) const;

    Result<WorkspaceAsset> store_bytes(std::span<const std::uint8_t> bytes, std::string_view originalName) const;
    Result<AudioBytes> load_asset_bytes(std::string_view assetId) const;

    Result<WorkspaceManifest> read_manifest_locked(std::string_view workspaceId) const;
    Result<std::vector<WorkspaceManifest>> list_manifests_locked() const;
    Result<Done> write_manifest_locked(const WorkspaceManifest& manifest) const;
    Result<WorkspaceGcOutcome> gc_locked() const;

    const std::filesystem::path& root() const { return inner_->root; }
    const std::filesystem::path& manifests_folder() const { return inner_->manifests; }
    const std::filesystem::path& assets_folder() const { return inner_->assets; }

private:
    explicit WorkspaceStore(std::shared_ptr<WorkspaceStoreInner> inner) : inner_(std::move(inner)) {}
    Result<WorkspaceManifestScan> scan_manifests_locked(bool everyVersion) const;

    std::shared_ptr<WorkspaceStoreInner> inner_;
};

// Manifest text: pretty-printed, two spaces per level, members in fixed order.
Result<std::string> encode_manifest(const WorkspaceManifest& manifest);
Result<WorkspaceManifest> decode_manifest(std::string_view text);

Result<std::uint64_t> unix_seconds();
std::string clean_original_name(std::string_view name);
Result<Done> validate_workspace_id(std::string_view workspaceId);

// Temporary files of the store: "." + UUID + ".tmp" (the name: ContentIds.h).
bool is_workspace_temp_name(const std::string& name);

} // namespace tessarine::storage
