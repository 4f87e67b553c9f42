/*
 * Carries out the workspace operations on a WorkspaceStore and turns their results into JSON.
 * Operations that work on manifests or survey the assets take the store's lock first and keep the
 * guard in scope until they return, because the store's _locked methods are called under it.
 * Importing a file takes no lock here and hands the bytes to store_bytes. The first failure ends
 * an operation and comes back as the error text of its Result.
 */
#include "WorkspaceCommands.h"

#include "StoreFiles.h"
#include "ContentIds.h"
#include "StrictJson.h"
#include "UnicodeText.h"

#include <algorithm>
#include <limits>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine::storage {

namespace fs = std::filesystem;
using ordered = nlohmann::ordered_json;

namespace {

WorkspaceSummary summaryOf(const WorkspaceManifest& m) { return {m.id, m.name, m.createdAt, m.updatedAt, m.assets.size()}; }

} // namespace

Result<std::vector<WorkspaceSummary>> workspace_list(const WorkspaceStore& store)
{
    auto guard = store.lock();
    if (!guard)
        return fail(guard.error());
    auto manifests = store.list_manifests_locked();
    if (!manifests)
        return fail(manifests.error());
    std::vector<WorkspaceSummary> summaries;
    for (const auto& m : *manifests)
        summaries.push_back(summaryOf(m));
    // Newest first. Times are saved in whole seconds, so ties are possible, and the stable sort
    // leaves tied workspaces in the order the store listed them.
    std::stable_sort(summaries.begin(), summaries.end(),
                     [](const WorkspaceSummary& a, const WorkspaceSummary& b) { return a.updatedAt > b.updatedAt; });
    return summaries;
}

Result<WorkspaceDocument> workspace_load(const WorkspaceStore& store, std::string_view workspaceId)
{
    auto guard = store.lock();
    if (!guard)
        return fail(guard.error());
    auto manifest = store.read_manifest_locked(workspaceId);
    if (!manifest)
        return fail(manifest.error());
    // One missing asset fails the whole load, so a returned document names only assets whose files
    // were present under the lock.
    for (const auto& id : manifest->assets) {
        auto path = store.asset_path(id);
        if (!path)
            return fail(path.error());
        if (!is_regular_file_following_links(*path))
            return fail("Workspace '" + manifest->name + "' is incomplete because audio asset " + id + " is missing.");
    }
    WorkspaceDocument doc;
    try {
        // Compact output with non-ASCII characters left as they are. The strict handler throws on
        // a string that is not valid UTF-8, which is why the call sits in a try block.
        doc.stateJson = manifest->state.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return fail(std::string("Could not decode workspace state: ") + e.what());
    }
    doc.version = manifest->version;
    doc.id = manifest->id;
    doc.name = manifest->name;
    doc.createdAt = manifest->createdAt;
    doc.updatedAt = manifest->updatedAt;
    doc.assetIds = manifest->assets;
    return doc;
}

Result<WorkspaceSummary> workspace_save(const WorkspaceStore& store, const std::optional<std::string>& workspaceId,
                                        std::string_view name, std::string_view stateJson,
                                        const std::vector<std::string>& assetIds)
{
    // The length is measured after trimming, so white space around the name does not count towards
    // the limit, and a name of white space alone is refused as empty.
    const std::string trimmedName = trim_unicode_white_space(name);
    if (trimmedName.empty())
        return fail("Workspace name cannot be empty.");
    if (scalar_count(trimmedName) > kWorkspaceNameMaxScalars)
        return fail("Workspace name is too long.");
    // Measured in bytes and before parsing, so an oversized text is never built into a tree.
    if (stateJson.size() > kWorkspaceStateLimit)
        return fail("Workspace state exceeds the 16 MiB limit.");
    // One level less than a manifest may hold, so that every saved state reads back.
    StrictJsonRules rules;
    rules.maxDepth = kWorkspaceStateMaxDepth;
    auto state = parse_strict_json(stateJson, rules);
    if (!state)
        return fail("Workspace state JSON is invalid: " + state.error());

    std::vector<std::string> assets;
    std::set<std::string> seen;
    for (const auto& id : assetIds) {
        if (!is_hex64(id))
            return fail("Workspace asset ID is invalid.");
        // IDs are compared and stored in lower case, so the same ID in upper and lower case gives
        // one entry. The list keeps the order of first appearance; the set only detects repeats,
        // and it takes a copy so that the string can still be moved into the list.
        std::string lower = ascii_lower(id);
        if (seen.insert(lower).second)
            assets.push_back(std::move(lower));
    }

    // The arguments have been checked by now, apart from the workspace ID, so bad input mostly
    // fails without waiting for the lock. The asset check and the manifest write share one lock,
    // which keeps workspace_delete and workspace_gc_assets from collecting an asset between the
    // two.
    auto guard = store.lock();
    if (!guard)
        return fail(guard.error());
    for (const auto& id : assets) {
        auto path = store.asset_path(id);
        if (!path)
            return fail(path.error());
        if (!is_regular_file_following_links(*path))
            return fail("Workspace cannot be saved because audio asset " + id + " is missing.");
    }
    auto now = unix_seconds();
    if (!now)
        return fail(now.error());

    std::string id;
    // A missing or blank ID asks for a new workspace. The trimmed form serves this test only; any
    // other ID is validated and used exactly as given.
    if (workspaceId && !trim_unicode_white_space(*workspaceId).empty()) {
        if (!validate_workspace_id(*workspaceId))
            return fail("Workspace ID is invalid.");
        id = *workspaceId;
    } else {
        id = new_uuid_v4();
    }

    WorkspaceManifest manifest;
    manifest.version = 1;
    manifest.id = id;
    manifest.name = trimmedName;
    // Saving over a readable manifest keeps its creation time. Otherwise createdAt and updatedAt
    // both take the current time.
    auto existing = store.read_manifest_locked(id);
    manifest.createdAt = existing ? existing->createdAt : *now;
    manifest.updatedAt = *now;
    manifest.state = std::move(*state);
    manifest.assets = std::move(assets);
    auto written = store.write_manifest_locked(manifest);
    if (!written)
        return fail(written.error());
    // Built from the manifest because the local asset list has been moved into it and no longer
    // holds the IDs.
    return summaryOf(manifest);
}

Result<WorkspaceDeleteResult> workspace_delete(const WorkspaceStore& store, std::string_view workspaceId)
{
    auto guard = store.lock();
    if (!guard)
        return fail(guard.error());
    auto path = store.manifest_path(workspaceId);
    if (!path)
        return fail(path.error());
    // Checked first so that an unknown workspace gets its own message instead of the system's
    // text.
    if (!is_regular_file_following_links(*path))
        return fail("Workspace was not found.");
    if (::unlink(path->c_str()) != 0)
        return fail("Could not delete workspace: " + os_error_text(errno));
    // The file is already unlinked here, so a failed flush does not turn the delete into an error.
    sync_folder(store.manifests_folder());
    // Runs after the unlink and under the same lock, so the collection sees the store without this
    // manifest. An error from this step is returned although the workspace itself is gone.
    auto gc = store.gc_locked();
    if (!gc)
        return fail(gc.error());
    return WorkspaceDeleteResult{std::string(workspaceId), gc->removedAssets, gc->reclaimedBytes};
}

Result<WorkspaceGcOutcome> workspace_gc_assets(const WorkspaceStore& store)
{
    auto guard = store.lock();
    if (!guard)
        return fail(guard.error());
    return store.gc_locked();
}

Result<WorkspaceStorageStats> workspace_storage_stats(const WorkspaceStore& store)
{
    auto guard = store.lock();
    if (!guard)
        return fail(guard.error());
    auto manifests = store.list_manifests_locked();
    if (!manifests)
        return fail(manifests.error());
    WorkspaceStorageStats stats;
    stats.workspaceCount = manifests->size();
    std::error_code ec;
    fs::directory_iterator it(store.assets_folder(), ec), end;
    if (ec)
        return fail("Could not inspect workspace assets: " + error_code_text(ec));
    for (; it != end; it.increment(ec)) {
        if (ec)
            return fail("Could not inspect a workspace asset: " + error_code_text(ec));
        // Other files in the folder, such as temporary ones with a different extension, count
        // neither as assets nor as bytes.
        const std::string ext = it->path().extension().native();
        if (ext != ".twsa")
            continue;
        stats.assetCount = saturating_add(stats.assetCount, 1);
        struct stat info {};
        // An asset whose size cannot be read still counts as an asset but adds no bytes.
        if (::stat(it->path().c_str(), &info) == 0)
            stats.storedAssetBytes = saturating_add(stats.storedAssetBytes, (std::uint64_t) info.st_size);
    }
    // A failed increment turns the iterator into the end iterator and so leaves the loop; without
    // this check a partial count would pass for a complete one.
    if (ec)
        return fail("Could not inspect a workspace asset: " + error_code_text(ec));
    return stats;
}

Result<WorkspaceAsset> workspace_import_local_asset(const WorkspaceStore& store, std::string_view inputPath,
                                                    const std::optional<std::string>& originalName)
{
    // A NUL would cut the path short and name another file.
    if (inputPath.find('\0') != std::string_view::npos)
        return fail("Could not inspect workspace audio file: the path contains a NUL byte");
    const fs::path path{std::string(inputPath)};
    // stat follows links, so a link to a regular file is accepted, while a folder, FIFO or device
    // is refused before anything is opened.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return fail("Could not inspect workspace audio file: " + os_error_text(errno));
    if (!S_ISREG(info.st_mode))
        return fail("Workspace audio path is not a file.");
    // Turns away a large file before any of it is read. The read below has the same limit, because
    // the file can grow after this check.
    if ((std::uint64_t) info.st_size > kWorkspaceAssetLimit)
        return fail("Workspace audio asset exceeds the 256 MiB limit.");
    auto bytes = read_whole_file(path, kWorkspaceAssetLimit);
    if (!bytes) {
        // Matches the exact error text of read_whole_file, so the two strings must change
        // together. Both size checks then give the caller the same message.
        if (bytes.error() == "file too large")
            return fail("Workspace audio asset exceeds the 256 MiB limit.");
        return fail("Could not read workspace audio file: " + bytes.error());
    }
    // A name from the caller wins, even an empty one. Otherwise the last part of the path is used
    // if it is valid UTF-8, so "/music/kick.wav" gives "kick.wav"; a file name in other bytes
    // falls back to "audio".
    std::string name = "audio";
    if (originalName)
        name = *originalName;
    else if (const std::string last = path.filename().native(); !last.empty() && is_valid_utf8(last))
        name = last;
    return store.store_bytes(*bytes, name);
}

ordered to_wire(const WorkspaceSummary& s)
{
    // ordered_json keeps keys in the order they are inserted, so the order of these assignments is
    // the order on the wire. The same holds for the other to_wire functions.
    ordered j = ordered::object();
    j["id"] = s.id;
    j["name"] = s.name;
    j["createdAt"] = s.createdAt;
    j["updatedAt"] = s.updatedAt;
    j["assetCount"] = s.assetCount;
    return j;
}

ordered to_wire(const WorkspaceDocument& d)
{
    ordered j = ordered::object();
    j["version"] = d.version;
    j["id"] = d.id;
    j["name"] = d.name;
    j["createdAt"] = d.createdAt;
    j["updatedAt"] = d.updatedAt;
    // Sent as a string holding JSON, not as a nested object, so the receiver has to parse it a
    // second time.
    j["stateJson"] = d.stateJson;
    j["assetIds"] = d.assetIds;
    return j;
}

ordered to_wire(const WorkspaceAsset& a)
{
    ordered j = ordered::object();
    j["assetId"] = a.assetId;
    j["sizeBytes"] = a.sizeBytes;
    j["storedSizeBytes"] = a.storedSizeBytes;
    j["reused"] = a.reused;
    j["originalName"] = a.originalName;
    return j;
}

ordered to_wire(const WorkspaceDeleteResult& r)
{
    ordered j = ordered::object();
    j["workspaceId"] = r.workspaceId;
    j["removedAssets"] = r.removedAssets;
    j["reclaimedBytes"] = r.reclaimedBytes;
    return j;
}

ordered to_wire(const WorkspaceGcOutcome& r)
{
    ordered j = ordered::object();
    j["removedAssets"] = r.removedAssets;
    j["reclaimedBytes"] = r.reclaimedBytes;
    return j;
}

ordered to_wire(const WorkspaceStorageStats& s)
{
    ordered j = ordered::object();
    j["workspaceCount"] = s.workspaceCount;
    j["assetCount"] = s.assetCount;
    j["storedAssetBytes"] = s.storedAssetBytes;
    return j;
}

} // namespace tessarine::storage
