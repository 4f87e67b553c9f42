/*
 * Keeps audio blobs on disk, each named by the SHA-256 of its bytes, and records their sizes and
 * access times in a JSON index. store, load_uri, stats and maintain go through begin, which takes
 * the lock, reads the clock once and loads the index; clear takes the lock itself. Index changes
 * stay in memory until save_index_locked runs. The folder, not the index, decides what exists:
 * prepare_index_locked drops entries without a file, adopts blobs without an entry and evicts when
 * the total is too high. Methods ending in _locked expect the caller to hold the lock.
 */
#include "LibraryAudioCache.h"

#include "StoreFiles.h"
#include "ContentIds.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace tessarine::storage {

namespace fs = std::filesystem;

namespace {

// 64 MiB, the most index text that is read into memory. load_index_locked treats a larger file as
// damage, which leads to a reset, and not as a read error.
constexpr std::uint64_t kIndexReadLimit = std::uint64_t(64) << 20;

bool isLowerHex(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::uint64_t totalSize(const CacheIndex& index)
{
    std::uint64_t total = 0;
    // Sizes can come straight from the index text, so the sum saturates instead of wrapping to a
    // small total that would hide an overfull cache.
    for (const auto& [id, e] : index.entries)
        total = saturating_add(total, e.sizeBytes);
    return total;
}

// The folder's file names, or the listing failure as the cache words it.
Result<std::vector<fs::path>> listFolder(const fs::path& folder)
{
    std::vector<fs::path> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec)
        return fail("Could not inspect the cache: " + error_code_text(ec));
    for (; it != end; it.increment(ec)) {
        if (ec)
            return fail("Could not inspect a cache entry: " + error_code_text(ec));
        names.push_back(it->path());
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops normally and
    // the error shows up here.
    if (ec)
        return fail("Could not inspect a cache entry: " + error_code_text(ec));
    return names;
}

std::string uriOf(const std::string& id) { return std::string(kCacheUriPrefix) + id; }

} // namespace

Result<std::uint64_t> system_unix_seconds()
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0)
        return fail("the clock reads earlier than the Unix epoch");
    return (std::uint64_t) std::chrono::duration_cast<std::chrono::seconds>(since).count();
}

std::optional<std::string> cache_blob_key(const fs::path& file)
{
    const std::string name = file.filename().native();
    // 64 hex digits plus the four characters of ".tsc" make 68. The stem keeps the case it has on
    // disk; callers that need an index key lower it themselves.
    if (name.size() != 68 || !name.ends_with(".tsc"))
        return std::nullopt;
    std::string stem = name.substr(0, 64);
    if (!is_hex64(stem))
        return std::nullopt;
    return stem;
}

bool is_cache_temp_name(const std::string& name)
{
    // "<id>.<16 hex>.tmp" or "index.<16 hex>.tmp"
    constexpr std::size_t tail = 21; // "." + 16 hex digits + ".tmp"
    if (!name.ends_with(".tmp") || name.size() <= tail)
        return false;
    // For "index.0123456789abcdef.tmp", 26 characters less the tail of 21 leaves the head "index",
    // and the 16 digits start one past the dot. Matching this whole shape keeps the sweep away
    // from other .tmp files.
    const std::string head = name.substr(0, name.size() - tail);
    const std::string suffix = name.substr(name.size() - tail + 1, 16);
    return name[name.size() - tail] == '.' && isLowerHex(suffix) && (head == "index" || is_hex64(head));
}

Result<LibraryAudioCache> LibraryAudioCache::open(const Result<fs::path>& localData, CacheClock clock)
{
    if (!localData)
        return fail("Could not locate TESSARINE local data: " + localData.error());
    auto inner = std::make_shared<CacheInner>();
    inner->folder = *localData / "cache" / "audio";
    inner->clock = std::move(clock);
    std::error_code ec;
    fs::create_directories(inner->folder, ec);
    if (ec)
        return fail("Could not create the audio cache: " + error_code_text(ec));
    LibraryAudioCache cache(std::move(inner));
    // The forced pass makes index and folder agree before anyone gets a handle. If it fails, no
    // cache is returned at all.
    auto maintained = cache.maintain(true);
    if (!maintained)
        return fail(maintained.error());
    return cache;
}

Result<LibraryAudioCache::Guard> LibraryAudioCache::lock() const
{
    auto guard = inner_->lock.lock();
    if (!guard)
        return fail("The audio cache is unavailable.");
    return std::move(*guard);
}

fs::path LibraryAudioCache::blob_path(std::string_view id) const { return inner_->folder / (std::string(id) + ".tsc"); }

Result<std::uint64_t> LibraryAudioCache::now() const
{
    auto seconds = inner_->clock();
    if (!seconds)
        return fail("The system clock is invalid: " + seconds.error());
    return *seconds;
}

Result<CacheIndex> LibraryAudioCache::load_index_locked() const
{
    const fs::path path = index_path();
    // A missing index and a damaged one are handled differently. Version 1 with no entries lets
    // the reconciliation adopt the blobs already in the folder, whereas version 0 makes it delete
    // them.
    if (!is_regular_file_following_links(path))
        return CacheIndex{1, 0, {}};
    auto text = read_text_file(path, kIndexReadLimit);
    // An empty optional compares below every number, so a size that cannot be determined falls
    // through to the read error and does not trigger a reset.
    if (!text && regular_file_size(path) > kIndexReadLimit)
        return CacheIndex{0, 0, {}}; // no index of ours grows that large: damaged
    if (!text)
        return fail("Could not read the cache index: " + text.error());
    auto index = decode_cache_index(*text);
    if (!index)
        return CacheIndex{0, 0, {}}; // unreadable: the reconciliation resets the folder
    return std::move(*index);
}

Result<Done> LibraryAudioCache::save_index_locked(const CacheIndex& index) const
{
    const std::string text = encode_cache_index(index);
    // The temporary file sits in the same folder as the index, and its name fits
    // is_cache_temp_name, so one left by a crash is swept by the next reconciliation.
    const fs::path temp = inner_->folder / ("index." + random_hex(8) + ".tmp");
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    if (auto failed = write_file_atomically(index_path(), temp, {data, text.size()}))
        return fail(atomic_write_message(*failed, "Could not write the cache index", "Could not commit the cache index"));
    return Done{};
}

Result<Done> LibraryAudioCache::prepare_index_locked(CacheIndex& index, std::uint64_t now, const std::string& keep) const
{
    const fs::path& folder = inner_->folder;
    // An index that could not be decoded arrives as version 0. Its blobs and .tmp files are
    // deleted; index.json itself matches neither test and stays until the caller saves the fresh
    // index.
    if (index.version != 1) {
        auto names = listFolder(folder);
        if (!names)
            return fail(names.error());
        for (const auto& path : *names) {
            if (!cache_blob_key(path) && path.extension() != ".tmp")
                continue;
            if (!is_regular_file_following_links(path))
                continue; // a folder named like one of ours is not ours
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                return fail("Could not reset an incompatible cache entry: " + os_error_text(errno));
        }
        sync_folder(folder);
        index = CacheIndex{1, now, {}};
        return Done{};
    }

    // No write runs outside the lock, so every temporary file now is left by a crash.
    sweep_temp_files(folder, is_cache_temp_name);

    // Entries whose blob is gone are dropped, and the sizes of the rest are taken from disk, so
    // the totals used for eviction don't depend on what the index text claimed.
    for (auto it = index.entries.begin(); it != index.entries.end();) {
        if (auto size = regular_file_size(blob_path(it->first))) {
            it->second.sizeBytes = *size;
            ++it;
        } else {
            it = index.entries.erase(it);
        }
    }

    auto names = listFolder(folder);
    if (!names)
        return fail(names.error());
    for (const auto& path : *names) {
        auto key = cache_blob_key(path);
        if (!key)
            continue;
        std::string id = ascii_lower(*key);
        if (id != *key) {
            // Entries are kept under lower-case ids: give the file that name
            // unless a file already has it (then it stays, unused but intact).
            if (!is_regular_file_following_links(path) || ::access(blob_path(id).c_str(), F_OK) == 0 ||
                ::rename(path.c_str(), blob_path(id).c_str()) != 0)
                continue;
        }
        // Also covers a blob listed twice, once under each spelling, because the list of names was
        // taken before any rename.
        if (index.entries.contains(id))
            continue;
        auto size = regular_file_size(blob_path(id));
        if (!size)
            continue; // a folder or dangling link named like a blob is no entry
        // The real age of an adopted blob is unknown, so it gets the current time and ranks among
        // the most recently used for eviction.
        index.entries[id] = CacheEntry{*size, now, now};
    }

    // Eviction starts above 1 GiB but goes down to 700 MiB. The gap means that a cache near its
    // limit doesn't have to evict again on every store.
    if (totalSize(index) > kCacheMaximumBytes) {
        auto evicted = evict_to_locked(index, kCacheTargetBytes, keep);
        if (!evicted)
            return fail(evicted.error());
    }
    // Each reconciliation sets this, not just the timed one, so a saved store, load_uri or stats
    // also postpones the next pass that maintain considers due.
    index.lastMaintenance = now;
    return Done{};
}

Result<Done> LibraryAudioCache::evict_to_locked(CacheIndex& index, std::uint64_t target, const std::string& keep) const
{
    std::uint64_t total = totalSize(index);
    struct Candidate {
        std::string id;
        CacheEntry entry;
    };
    // The candidates are copies, because entries are erased from the index while this list is
    // walked.
    std::vector<Candidate> order;
    for (const auto& [id, e] : index.entries)
        order.push_back({id, e});
    // Least recently accessed first, then oldest created. Full ties keep the id order of the map,
    // so the outcome is repeatable.
    std::stable_sort(order.begin(), order.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.entry.lastAccess, a.entry.createdAt) < std::tie(b.entry.lastAccess, b.entry.createdAt);
    });
    for (const auto& c : order) {
        if (total <= target)
            break;
        // The kept entry still counts towards the total, so the result may remain above the target
        // when that entry alone is larger.
        if (c.id == keep)
            continue;
        const fs::path blob = blob_path(c.id);
        // A blob that has already vanished needs no unlink, but its entry and size still have to
        // go.
        if (is_regular_file_following_links(blob) && ::unlink(blob.c_str()) != 0)
            return fail("Could not evict an old cache entry: " + os_error_text(errno));
        index.entries.erase(c.id);
        // The sum may have saturated, so the subtraction is clamped to keep it from wrapping.
        total = total > c.entry.sizeBytes ? total - c.entry.sizeBytes : 0;
    }
    return Done{};
}

// One operation's state. The guard lives as long as the Session, so the lock stays held until the
// calling method returns, which covers its file changes and the final index save.
struct LibraryAudioCache::Session {
    Guard guard;
    std::uint64_t now;
    CacheIndex index;
};

// Takes the lock before reading the index, so that no other operation can change it between load
// and save. Changes made by the reconciliation are not written here; the caller must save them.
Result<LibraryAudioCache::Session> LibraryAudioCache::begin(bool reconcile, const std::string& keep) const
{
    auto guard = lock();
    if (!guard)
        return fail(guard.error());
    auto t = now();
    if (!t)
        return fail(t.error());
    auto index = load_index_locked();
    if (!index)
        return fail(index.error());
    if (reconcile) {
        auto prepared = prepare_index_locked(*index, *t, keep);
        if (!prepared)
            return fail(prepared.error());
    }
    return Session{std::move(*guard), *t, std::move(*index)};
}

Result<Done> LibraryAudioCache::maintain(bool force) const
{
    // Loads without reconciling, so a call that turns out not to be due never scans the folder.
    // The due check and the pass then run under the same lock.
    auto session = begin(false, {});
    if (!session)
        return fail(session.error());
    const std::uint64_t last = session->index.lastMaintenance, t = session->now;
    // With last at 1000000 the next pass is due from 1086400. The t >= last test guards the
    // unsigned subtraction: with a clock set back it would wrap to a huge number and make every
    // call due. Zero means that no pass is recorded.
    const bool due = force || last == 0 || (t >= last && t - last >= kCacheMaintenanceIntervalSeconds);
    if (!due)
        return Done{};
    auto prepared = prepare_index_locked(session->index, t, {});
    if (!prepared)
        return fail(prepared.error());
    return save_index_locked(session->index);
}

Result<CacheStoreResult> LibraryAudioCache::store(std::span<const std::uint8_t> bytes) const
{
    if (bytes.empty())
        return fail("The server audio payload was empty.");
    const std::string id = hex_sha256(bytes);
    // The id is passed as keep so that reconciling cannot evict the very blob this call may be
    // able to reuse.
    auto session = begin(true, id);
    if (!session)
        return fail(session.error());
    CacheIndex& index = session->index;
    const std::uint64_t stamp = session->now;

    const fs::path blob = blob_path(id);
    if (auto existing = regular_file_size(blob)) {
        const std::uint64_t existingSize = *existing;
        bool intact = false;
        // The cheap size comparison comes first; only a blob of the right length is read and
        // hashed. Any mismatch leads to deletion and a fresh write below.
        if (existingSize == bytes.size()) {
            auto content = read_whole_file(blob, kCacheMaximumBytes);
            intact = content && hex_sha256(*content) == id;
        }
        if (intact) {
            auto [it, added] = index.entries.try_emplace(id, CacheEntry{existingSize, stamp, stamp});
            it->second.sizeBytes = existingSize;
            it->second.lastAccess = stamp;
            auto saved = save_index_locked(index);
            if (!saved)
                return fail(saved.error());
            return CacheStoreResult{uriOf(id), existingSize, true};
        }
        if (::unlink(blob.c_str()) != 0)
            return fail("Could not replace an invalid cache entry: " + os_error_text(errno));
        // Without this the discarded copy would still count in the total below and could cause
        // needless eviction.
        index.entries.erase(id);
    }

    // Also protects the subtraction below, which would wrap for a payload larger than the target.
    if (bytes.size() > kCacheTargetBytes)
        return fail("This audio file is too large for the desktop cache.");
    if (saturating_add(totalSize(index), bytes.size()) > kCacheMaximumBytes) {
        // Makes room so that the new blob ends within the target: for 100000000 new bytes the
        // others shrink to at most 634003200, giving 734003200 together. No keep is needed, as
        // this id has no entry at this point.
        auto evicted = evict_to_locked(index, kCacheTargetBytes - bytes.size(), {});
        if (!evicted)
            return fail(evicted.error());
    }

    const fs::path temp = inner_->folder / (id + "." + random_hex(8) + ".tmp");
    // The blob is committed before the index. If the index save then fails, the file is adopted by
    // the next reconciliation that finds a readable index.
    if (auto failed = write_file_atomically(blob, temp, bytes))
        return fail(atomic_write_message(*failed, "Could not write cache audio", "Could not commit cache audio"));
    index.entries[id] = CacheEntry{bytes.size(), stamp, stamp};
    auto saved = save_index_locked(index);
    if (!saved)
        return fail(saved.error());
    return CacheStoreResult{uriOf(id), bytes.size(), false};
}

Result<AudioBytes> LibraryAudioCache::load_uri(std::string_view uri) const
{
    // The 18-character prefix plus 64 digits makes exactly 82 characters. As only hex digits pass,
    // the id cannot carry a path separator into blob_path.
    if (uri.size() != kCacheUriPrefix.size() + 64 || !uri.starts_with(kCacheUriPrefix) ||
        !is_hex64(uri.substr(kCacheUriPrefix.size())))
        return fail("The cache reference is invalid.");
    const std::string id = ascii_lower(uri.substr(kCacheUriPrefix.size()));
    auto session = begin(true, id);
    if (!session)
        return fail(session.error());
    CacheIndex& index = session->index;
    const std::uint64_t stamp = session->now;

    auto bytes = read_whole_file(blob_path(id), kCacheMaximumBytes);
    if (!bytes)
        return fail("This cached sample is no longer available.");
    if (hex_sha256(*bytes) != id) {
        ::unlink(blob_path(id).c_str());
        index.entries.erase(id);
        // The result is ignored because the call fails either way, and an entry without a file is
        // dropped by the next reconciliation.
        save_index_locked(index);
        return fail("This cached sample failed its content integrity check.");
    }
    auto [it, added] = index.entries.try_emplace(id, CacheEntry{bytes->size(), stamp, stamp});
    it->second.sizeBytes = bytes->size();
    it->second.lastAccess = stamp;
    // The bytes are read and verified: a failed index rewrite (a full disk)
    // only loses this access time, so the read still succeeds.
    if (auto saved = save_index_locked(index); !saved)
        std::fprintf(stderr, "[TESSARINE] %s (the cached read still succeeds)\n", saved.error().c_str());
    return std::move(*bytes);
}

// Never reads the old index, so it works even when that is damaged. If it stops partway, the files
// already removed stay removed and their stale entries go at the next reconciliation.
Result<std::uint64_t> LibraryAudioCache::clear() const
{
    auto guard = lock();
    if (!guard)
        return fail(guard.error());
    auto names = listFolder(inner_->folder);
    if (!names)
        return fail(names.error());
    std::uint64_t reclaimed = 0;
    for (const auto& path : *names) {
        if (!cache_blob_key(path))
            continue;
        const auto size = regular_file_size(path);
        if (!size)
            continue; // a folder named like a blob is not ours to remove
        // Added up from the sizes on disk, so blobs that had no index entry count as reclaimed
        // too.
        reclaimed = saturating_add(reclaimed, *size);
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return fail("Could not remove a cache entry: " + os_error_text(errno));
    }
    auto t = now();
    if (!t)
        return fail(t.error());
    auto saved = save_index_locked(CacheIndex{1, *t, {}});
    if (!saved)
        return fail(saved.error());
    return reclaimed;
}

Result<CacheStats> LibraryAudioCache::stats() const
{
    // Not a pure read: reconciling first makes the figures match the folder, but it can also evict
    // entries, and the index is rewritten.
    auto session = begin(true, {});
    if (!session)
        return fail(session.error());
    auto saved = save_index_locked(session->index);
    if (!saved)
        return fail(saved.error());
    return CacheStats{session->index.entries.size(), totalSize(session->index), kCacheMaximumBytes, kCacheTargetBytes};
}

} // namespace tessarine::storage
