// The library audio cache's index as damage or another build may leave it.
// Whatever the reader accepts must be what a plain JSON reader sees in the
// same text once the unknown members are set aside, and must read back the
// same after it is written again.
#include "ContentIds.h"
#include "FuzzInput.h"
#include "LibraryAudioCache.h"

namespace {

using tessarine::storage::CacheEntry;
using tessarine::storage::CacheIndex;
using nlohmann::json;

bool sameIndex(const CacheIndex& a, const CacheIndex& b)
{
    return a.version == b.version && a.lastMaintenance == b.lastMaintenance && a.entries == b.entries;
}

// The index as the plain reader sees it, known keys only.
CacheIndex plainlyRead(const json& document)
{
    CacheIndex index;
    index.version = document.at("version").get<std::uint32_t>();
    index.lastMaintenance = document.at("last_maintenance").get<std::uint64_t>();
    for (const auto& [id, entry] : document.at("entries").items()) {
        if (!tessarine::storage::is_hex64(id))
            continue;
        index.entries[tessarine::storage::ascii_lower(id)] =
            CacheEntry{entry.at("size_bytes").get<std::uint64_t>(), entry.at("created_at").get<std::uint64_t>(),
                       entry.at("last_access").get<std::uint64_t>()};
    }
    return index;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string input = tessarine::fuzz::text(data, size);
    const auto decoded = tessarine::storage::decode_cache_index(input);
    if (!decoded)
        return 0;
    const json plain = json::parse(input, nullptr, false);
    if (plain.is_discarded() || !sameIndex(plainlyRead(plain), *decoded))
        __builtin_trap();
    const auto again = tessarine::storage::decode_cache_index(tessarine::storage::encode_cache_index(*decoded));
    if (!again || !sameIndex(*again, *decoded))
        __builtin_trap();
    return 0;
}
