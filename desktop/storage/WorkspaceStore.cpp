/*
 * Keeps workspaces on disk as JSON manifests beside audio assets named by the SHA-256 of their
 * content. Opening creates the folders and lock file, then sweeps leftover temporary files under
 * the lock. Storing and loading an asset take the lock themselves, while the methods ending in
 * "_locked" expect the caller to hold the guard from lock() across the whole sequence. Collection
 * removes assets that no manifest names, once they are old enough, and gives up when it can't know
 * what is named.
 */
#include "WorkspaceStore.h"

#include "StoreFiles.h"
#include "ContentIds.h"
#include "UnicodeText.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine::storage {

namespace fs = std::filesystem;

namespace {

// 2^30 bytes, the ceiling for one manifest file in both single reads and folder scans.
constexpr std::uint64_t kManifestReadLimit = std::uint64_t(1) << 30;

// The match is exact and case-sensitive: "a.json" passes for "json", but "a.JSON", "a" and "a." do
// not.
bool hasExtension(const fs::path& path, const char* extension)
{
    const std::string ext = path.extension().native();
    return ext.size() > 1 && is_valid_utf8(ext) && ext.substr(1) == extension;
}

Result<Done> writeIntoStore(const fs::path& target, std::span<const std::uint8_t> bytes, std::string_view writeFailure,
                            std::string_view commitFailure)
{
    const fs::path parent = target.parent_path();
    if (parent.empty())
        return fail("Workspace storage path is invalid.");
    std::error_code ec;
    // Repeated on each write, so a folder removed after the store was opened is made again.
    fs::create_directories(parent, ec);
    if (ec)
        return fail("Could not create workspace storage: " + error_code_text(ec));
    // The temporary file goes in the target's own folder, which is one of the two that open()
    // sweeps after a crash.
    if (auto failed = write_file_atomically(target, parent / workspace_temp_name(), bytes))
        return fail(atomic_write_message(*failed, writeFailure, commitFailure));
    return Done{};
}

// Every run of exactly 64 hex digits in a manifest that cannot be decoded:
// the assets such a file may name stay protected.
void collectHexIds(std::string_view text, std::set<std::string>& into)
{
    std::size_t i = 0;
    while (i < text.size()) {
        // The cast matters because isxdigit is undefined for negative char values, which bytes of
        // non-ASCII text can be.
        if (!std::isxdigit((unsigned char) text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && std::isxdigit((unsigned char) text[end]))
            ++end;
        // Ids are lowered to match the asset file names. A run of 65 digits adds nothing, and
        // skipping to its end keeps its last 64 from being taken for an id.
        if (end - i == 64)
            into.insert(ascii_lower(text.substr(i, 64)));
        i = end;
    }
}

void logSkipped(const std::string& message) { std::fprintf(stderr, "[TESSARINE] %s (skipped)\n", message.c_str()); }

} // namespace

// Runs when the last copy of the store handle goes. A guard holds only the descriptor number, so a
// handle must outlive it.
WorkspaceStoreInner::~WorkspaceStoreInner()
{
    if (lockFile >= 0)
        ::close(lockFile);
}

WorkspaceStoreGuard::FileLock::~FileLock()
{
    // A moved-from lock holds -1, so moving a guard doesn't unlock early or twice. The guard
    // declares this member after the mutex guard, so it is destroyed first.
    if (fd >= 0)
        ::flock(fd, LOCK_UN);
}

bool is_workspace_temp_name(const std::string& name)
{
    // 41 is the dot, 36 characters of UUID and the four of ".tmp".
    return name.size() == 41 && name.front() == '.' && name.ends_with(".tmp") && parses_as_uuid(std::string_view(name).substr(1, 36));
}

Result<WorkspaceStore> WorkspaceStore::open(const Result<fs::path>& localData)
{
    if (!localData)
        return fail("Could not locate TESSARINE local data: " + localData.error());
    auto inner = std::make_shared<WorkspaceStoreInner>();
    inner->root = *localData / "workspaces";
    inner->manifests = inner->root / "manifests";
    inner->assets = inner->root / "assets";
    std::error_code ec;
    fs::create_directories(inner->manifests, ec);
    if (ec)
        return fail("Could not create workspace storage: " + error_code_text(ec));
    fs::create_directories(inner->assets, ec);
    if (ec)
        return fail("Could not create workspace asset storage: " + error_code_text(ec));
    // Close-on-exec keeps a launched program from inheriting the descriptor and, with it, the
    // flock. O_NOFOLLOW makes the open fail if store.lock is a symbolic link.
    inner->lockFile = ::open((inner->root / "store.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (inner->lockFile < 0)
        return fail("Could not create workspace storage: " + os_error_text(errno));
    WorkspaceStore store(std::move(inner));
    // Temporary files only exist while a write runs; any found now are left by a crash
    // (or belong to another process's write, hence the lock).
    auto guard = store.lock();
    if (!guard)
        return fail(guard.error());
    sweep_temp_files(store.inner_->manifests, is_workspace_temp_name);
    sweep_temp_files(store.inner_->assets, is_workspace_temp_name);
    return store;
}

Result<WorkspaceStore::Guard> WorkspaceStore::lock() const
{
    // The mutex is needed as well as flock: flock belongs to the open file, which this process's
    // threads share through one descriptor, so it would not make them wait for each other.
    auto guard = inner_->lock.lock();
    if (!guard)
        return fail("Workspace storage is unavailable.");
    // A signal can interrupt the wait, so EINTR tries again; another error returns and releases
    // the mutex guard.
    while (::flock(inner_->lockFile, LOCK_EX) != 0) {
        if (errno != EINTR)
            return fail("Could not lock workspace storage: " + os_error_text(errno));
    }
    return Guard(std::move(*guard), inner_->lockFile);
}

Result<fs::path> WorkspaceStore::asset_path(std::string_view assetId) const
{
    if (!is_hex64(assetId))
        return fail("Workspace asset ID is invalid.");
    // Lowering the id gives both spellings of a hash the same file. The hex check comes first, so
    // no path separator can enter the name.
    return inner_->assets / (ascii_lower(assetId) + ".twsa");
}

Result<fs::path> WorkspaceStore::manifest_path(std::string_view workspaceId) const
{
    if (!validate_workspace_id(workspaceId))
        return fail("Workspace ID is invalid.");
    return inner_->manifests / (std::string(workspaceId) + ".json");
}

Result<WorkspaceAsset> WorkspaceStore::store_bytes(std::span<const std::uint8_t> bytes, std::string_view originalName) const
{
    if (bytes.empty())
        return fail("Workspace audio asset was empty.");
    if (bytes.size() > kWorkspaceAssetLimit)
        return fail("Workspace audio asset exceeds the 256 MiB limit.");
    // Hashing up to 256 MiB happens before the lock is taken, so other operations don't wait for
    // it.
    const std::string id = hex_sha256(bytes);

    auto guard = lock();
    if (!guard)
        return fail(guard.error());
    auto path = asset_path(id);
    if (!path)
        return fail(path.error());

    WorkspaceAsset asset{id, bytes.size(), bytes.size(), false, clean_original_name(originalName)};
    // The size is compared first because it is cheap; the file is read and hashed only when it
    // matches. A damaged file falls through and is written again.
    if (regular_file_size(*path) == bytes.size()) {
        // Reuse only a file that still holds exactly this content.
        auto existing = read_whole_file(*path, kWorkspaceAssetLimit);
        if (existing && hex_sha256(*existing) == id) {
            // Stored again now: its grace before collection starts again.
            ::utimensat(AT_FDCWD, path->c_str(), nullptr, 0);
            asset.storedSizeBytes = bytes.size();
            asset.reused = true;
            return asset;
        }
    }

    auto written = writeIntoStore(*path, bytes, "Could not write workspace asset", "Could not finalise workspace asset");
    if (!written)
        return fail(written.error());
    return asset;
}

Result<AudioBytes> WorkspaceStore::load_asset_bytes(std::string_view assetId) const
{
    auto guard = lock();
    if (!guard)
        return fail(guard.error());
    auto path = asset_path(assetId);
    if (!path)
        return fail(path.error());
    auto bytes = read_whole_file(*path, kWorkspaceAssetLimit);
    if (!bytes)
        return fail("Could not read workspace asset " + std::string(assetId) + ": " + bytes.error());
    // The id is the hash of the content, so bytes that changed on disk are refused instead of
    // returned.
    if (hex_sha256(*bytes) != ascii_lower(assetId))
        return fail("Workspace asset integrity check failed.");
    return std::move(*bytes);
}

Result<WorkspaceManifest> WorkspaceStore::read_manifest_locked(std::string_view workspaceId) const
{
    auto path = manifest_path(workspaceId);
    if (!path)
        return fail(path.error());
    auto text = read_text_file(*path, kManifestReadLimit);
    if (!text)
        return fail("Could not read workspace: " + text.error());
    auto manifest = decode_manifest(*text);
    if (!manifest)
        return fail("Workspace manifest is invalid: " + manifest.error());
    // Checked after decoding, so a manifest of another version is reported as unsupported only if
    // it has the same members and types.
    if (manifest->version != 1)
        return fail("Workspace version " + std::to_string(manifest->version) + " is not supported by this build.");
    return manifest;
}

// A manifest file that cannot be read or decoded is skipped (and logged), so
// one broken file never hides every other workspace.
Result<WorkspaceManifestScan> WorkspaceStore::scan_manifests_locked(bool everyVersion) const
{
    // A file ends up in one of three ways: unreadable sets a flag, undecodable yields the hex ids
    // in its text, and decoded joins the list if its version is wanted.
    WorkspaceManifestScan scan;
    std::error_code ec;
    fs::directory_iterator it(inner_->manifests, ec), end;
    if (ec)
        return fail("Could not inspect saved workspaces: " + error_code_text(ec));
    for (; it != end; it.increment(ec)) {
        if (ec)
            return fail("Could not inspect a saved workspace: " + error_code_text(ec));
        const fs::path& path = it->path();
        if (!hasExtension(path, "json"))
            continue;
        const std::string fileName = lossy_utf8(path.filename());
        auto text = read_text_file(path, kManifestReadLimit);
        if (!text) {
            logSkipped("Could not read saved workspace " + fileName + ": " + text.error());
            scan.unreadable = true;
            continue;
        }
        auto manifest = decode_manifest(*text);
        if (!manifest) {
            logSkipped("Saved workspace " + fileName + " is invalid: " + manifest.error());
            collectHexIds(*text, scan.undecodedIds);
            continue;
        }
        if (everyVersion || manifest->version == 1)
            scan.manifests.push_back(std::move(*manifest));
    }
    // On an error increment() turns the iterator into the end, so the loop just stops. Without
    // this check a partial list would pass for a full one, and collection could remove assets
    // named by the manifests not reached.
    if (ec)
        return fail("Could not inspect a saved workspace: " + error_code_text(ec));
    return scan;
}

Result<std::vector<WorkspaceManifest>> WorkspaceStore::list_manifests_locked() const
{
    // Passing false leaves out other versions. Skipped files are only logged, so the list can be
    // shorter than the folder.
    auto scan = scan_manifests_locked(false);
    if (!scan)
        return fail(scan.error());
    return std::move(scan->manifests);
}

Result<Done> WorkspaceStore::write_manifest_locked(const WorkspaceManifest& manifest) const
{
    // Building the path also validates the id, so a malformed one fails before anything is encoded
    // or written.
    auto path = manifest_path(manifest.id);
    if (!path)
        return fail(path.error());
    auto text = encode_manifest(manifest);
    if (!text)
        return fail("Could not encode workspace: " + text.error());
    const auto* data = reinterpret_cast<const std::uint8_t*>(text->data());
    return writeIntoStore(*path, {data, text->size()}, "Could not write workspace manifest", "Could not finalise workspace manifest");
}

Result<WorkspaceGcOutcome> WorkspaceStore::gc_locked() const
{
    // Manifests of other versions still protect their assets, and so does
    // every asset id written in a manifest that cannot be decoded.
    auto scan = scan_manifests_locked(true);
    // The first half gathers the ids in use, the second walks the asset folder and removes the
    // rest. A failed scan must stop here, as an incomplete set would expose assets still in use.
    if (!scan)
        return fail(scan.error());
    WorkspaceGcOutcome outcome;
    if (scan->unreadable)
        return outcome; // what an unreadable manifest names is unknown: nothing is removed
    std::set<std::string> referenced = std::move(scan->undecodedIds);
    // Manifests may spell ids in upper case, but file stems are lower case and the lookup below is
    // exact.
    for (const auto& m : scan->manifests)
        for (const auto& id : m.assets)
            referenced.insert(ascii_lower(id));
    const std::int64_t now = (std::int64_t) std::time(nullptr);

    std::error_code ec;
    fs::directory_iterator it(inner_->assets, ec), end;
    if (ec)
        return fail("Could not inspect workspace assets: " + error_code_text(ec));
    bool removedAny = false;
    for (; it != end; it.increment(ec)) {
        if (ec)
            return fail("Could not inspect a workspace asset: " + error_code_text(ec));
        const fs::path& path = it->path();
        const std::string stem = path.stem().native();
        if (!hasExtension(path, "twsa") || !is_valid_utf8(stem) || referenced.contains(stem))
            continue;
        // lstat doesn't follow links, so a link to a folder is not taken for a folder and stays a
        // candidate for removal.
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            continue; // only files are assets
        // With a grace of 86400 seconds, a file 86399 seconds old stays and one 86400 seconds old
        // can go. A modification time in the future gives a negative age and also stays.
        if (::stat(path.c_str(), &info) == 0 && now - (std::int64_t) info.st_mtime < kWorkspaceAssetGraceSeconds)
            continue; // stored recently: its save may still come
        // Taken before the unlink, since the size can't be read from the path afterwards.
        const auto size = regular_file_size(path);
        if (::unlink(path.c_str()) != 0)
            return fail("Could not remove orphaned workspace asset: " + os_error_text(errno));
        removedAny = true;
        outcome.removedAssets = saturating_add(outcome.removedAssets, 1);
        if (size)
            outcome.reclaimedBytes = saturating_add(outcome.reclaimedBytes, *size);
    }
    if (ec)
        return fail("Could not inspect a workspace asset: " + error_code_text(ec));
    // One sync after the loop covers all the removals, and none is made when nothing was removed.
    if (removedAny)
        sync_folder(inner_->assets);
    return outcome;
}

Result<std::uint64_t> unix_seconds()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives a negative count, which the unsigned cast would turn into a
    // huge time.
    if (since.count() < 0)
        return fail("System clock is invalid.");
    return (std::uint64_t) std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::string clean_original_name(std::string_view name)
{
    // Trimming comes first, so a name of nothing but white space becomes "audio". The cut counts
    // Unicode scalars, not bytes, so it can't split a character's UTF-8 sequence.
    const std::string trimmed = trim_unicode_white_space(name);
    if (trimmed.empty())
        return "audio";
    return first_scalars(trimmed, kOriginalNameMaxScalars);
}

Result<Done> validate_workspace_id(std::string_view workspaceId)
{
    if (!parses_as_uuid(workspaceId))
        return fail("Workspace ID is invalid.");
    return Done{};
}

} // namespace tessarine::storage
