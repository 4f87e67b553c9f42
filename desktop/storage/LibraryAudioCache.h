#pragma once

#include "AudioBytes.h"
#include "PoisonableMutex.h"
#include "Result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessarine::storage {

inline constexpr std::uint64_t kCacheMaximumBytes = 1073741824; // 1 GiB
inline constexpr std::uint64_t kCacheTargetBytes = 734003200;   // 700 MiB
inline constexpr std::uint64_t kCacheMaintenanceIntervalSeconds = 86400;
inline constexpr std::string_view kCacheUriPrefix = "tessarine-cache://";

struct CacheEntry {
    std::uint64_t sizeBytes = 0;
    std::uint64_t createdAt = 0;
    std::uint64_t lastAccess = 0;
    bool operator==(const CacheEntry&) const = default;
};

struct CacheIndex {
    std::uint32_t version = 1;
    std::uint64_t lastMaintenance = 0;
    std::map<std::string, CacheEntry> entries; // ids in lower case
};

struct CacheStats {
    std::uint64_t entryCount = 0;
    std::uint64_t sizeBytes = 0;
    std::uint64_t maximumBytes = kCacheMaximumBytes;
    std::uint64_t targetBytes = kCacheTargetBytes;
};

struct CacheStoreResult {
    std::string uri;
    std::uint64_t sizeBytes = 0;
    bool reused = false;
};

// Whole seconds since the Unix epoch, or the clock's failure text.
using CacheClock = std::function<Result<std::uint64_t>()>;
Result<std::uint64_t> system_unix_seconds();

struct CacheInner {
    std::filesystem::path folder;
    CacheClock clock;
    PoisonableMutex lock;
};

// A cheap handle on the one cache; the managed state and the maintenance
// thread each hold one.
class LibraryAudioCache {
public:
    using Guard = PoisonableMutex::Guard;

    static Result<LibraryAudioCache> open(const Result<std::filesystem::path>& localData,
                                          CacheClock clock = system_unix_seconds);

    Result<CacheStoreResult> store(std::span<const std::uint8_t> bytes) const;
    Result<AudioBytes> load_uri(std::string_view uri) const;
    Result<std::uint64_t> clear() const;
    Result<CacheStats> stats() const;
    Result<Done> maintain(bool force) const;

    Result<Guard> lock() const;
    const std::filesystem::path& folder() const { return inner_->folder; }
    std::filesystem::path blob_path(std::string_view id) const;
    std::filesystem::path index_path() const { return inner_->folder / "index.json"; }

private:
    explicit LibraryAudioCache(std::shared_ptr<CacheInner> inner) : inner_(std::move(inner)) {}

    struct Session; // the held lock, now and the loaded index of one operation
    Result<Session> begin(bool reconcile, const std::string& keep) const;
    Result<std::uint64_t> now() const;
    Result<CacheIndex> load_index_locked() const;
    Result<Done> save_index_locked(const CacheIndex& index) const;
    // `keep` names an entry that this reconciliation must not evict.
    Result<Done> prepare_index_locked(CacheIndex& index, std::uint64_t now, const std::string& keep) const;
    Result<Done> evict_to_locked(CacheIndex& index, std::uint64_t target, const std::string& keep) const;

    std::shared_ptr<CacheInner> inner_;
};

// The id of a blob file name ("<64 hex>.tsc"), as written; nothing for other names.
std::optional<std::string> cache_blob_key(const std::filesystem::path& file);
bool is_cache_temp_name(const std::string& name);

// Index text: compact JSON, keys in fixed order.
std::string encode_cache_index(const CacheIndex& index);
// Strict: every key required, no key twice in one record (an id twice keeps
// the last), integers in range, nothing after the object. An entry whose key
// is not a content id is left out.
Result<CacheIndex> decode_cache_index(std::string_view text);

nlohmann::ordered_json to_wire(const CacheStats& stats);

} // namespace tessarine::storage
