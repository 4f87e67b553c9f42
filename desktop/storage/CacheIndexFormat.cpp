/*
 * Writes the cache index as JSON text, reads it back, and shapes the cache statistics for the
 * front end. Reading runs in two stages: the strict parser applies the depth, duplicate and member
 * rules set here, then the remaining document is checked field by field. The first bad field fails
 * the whole decode, so a caller gets a complete index or an error text.
 */
#include "ContentIds.h"
#include "LibraryAudioCache.h"
#include "StrictJson.h"

#include <limits>

namespace tessarine::storage {

using json = nlohmann::json;

namespace {

Result<std::uint64_t> unsignedMember(const json& object, const char* key, std::uint64_t maximum)
{
    auto it = object.find(key);
    if (it == object.end())
        return fail(std::string("missing field `") + key + "`");
    // A negative number, a fraction or a value written as 1.0 is not stored as unsigned, so it is
    // refused along with anything above the maximum.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > maximum)
        return fail(std::string("invalid value for `") + key + "`");
    return it->get<std::uint64_t>();
}

} // namespace

std::string encode_cache_index(const CacheIndex& index)
{
    // Built by hand in a fixed member order. An index at version 1 without entries gives
    // {"version":1,"last_maintenance":0,"entries":{}}.
    std::string out = "{\"version\":" + std::to_string(index.version) +
                      ",\"last_maintenance\":" + std::to_string(index.lastMaintenance) + ",\"entries\":{";
    bool first = true;
    for (const auto& [id, e] : index.entries) {
        if (!first)
            out += ',';
        first = false;
        // Ids are hex digits only, so they need no escaping.
        out += "\"" + id + "\":{\"size_bytes\":" + std::to_string(e.sizeBytes) + ",\"created_at\":" +
               std::to_string(e.createdAt) + ",\"last_access\":" + std::to_string(e.lastAccess) + "}";
    }
    out += "}}";
    return out;
}

Result<CacheIndex> decode_cache_index(std::string_view text)
{
    StrictJsonRules rules;
    rules.maxDepth = 3;
    // Depth 1 is the top object, depth 2 the ids inside `entries`, depth 3 the fields of one
    // entry. A repeated id is therefore tolerated, while a repeated field name is not.
    rules.uniqueKeysAt = [](std::size_t depth) { return depth != 2; };
    // Members another build may add, nested however deep, are read through
    // and ignored: its index must not count as unreadable (which would reset
    // the folder and delete every blob). An entry names a file of the cache
    // folder, so a member of `entries` keyed by anything but an id is dropped
    // alone, whatever its value.
    rules.keepMember = [](std::size_t depth, const std::string& key) {
        if (depth == 1)
            return key == "version" || key == "last_maintenance" || key == "entries";
        if (depth == 2)
            return is_hex64(key);
        if (depth == 3)
            return key == "size_bytes" || key == "created_at" || key == "last_access";
        return true;
    };
    rules.skipDepth = 64;
    auto parsed = parse_strict_json(text, rules);
    if (!parsed)
        return fail(parsed.error());
    const json& doc = *parsed;
    if (!doc.is_object())
        return fail("the index is not an object");
    CacheIndex index;
    auto version = unsignedMember(doc, "version", std::numeric_limits<std::uint32_t>::max());
    if (!version)
        return fail(version.error());
    auto last = unsignedMember(doc, "last_maintenance", std::numeric_limits<std::uint64_t>::max());
    if (!last)
        return fail(last.error());
    auto entries = doc.find("entries");
    if (entries == doc.end())
        return fail("missing field `entries`");
    if (!entries->is_object())
        return fail("invalid value for `entries`");
    // The cast cannot lose bits, because the maximum passed for `version` is the 32-bit limit.
    index.version = (std::uint32_t) *version;
    index.lastMaintenance = *last;
    constexpr auto u64 = std::numeric_limits<std::uint64_t>::max();
    for (const auto& [id, value] : entries->items()) {
        if (!value.is_object())
            return fail("an entry is not an object");
        auto size = unsignedMember(value, "size_bytes", u64);
        auto created = unsignedMember(value, "created_at", u64);
        auto access = unsignedMember(value, "last_access", u64);
        // Reports the first failing field in the order size, created, access, even when several
        // are bad.
        if (!size || !created || !access)
            return fail(!size ? size.error() : !created ? created.error() : access.error());
        // Folding can bring two spellings of one id together. The JSON object iterates in key
        // order, where upper-case letters sort before lower-case ones, so the later, lower-case
        // spelling overwrites the other.
        index.entries[ascii_lower(id)] = CacheEntry{*size, *created, *access};
    }
    return index;
}

nlohmann::ordered_json to_wire(const CacheStats& s)
{
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["entryCount"] = s.entryCount;
    j["sizeBytes"] = s.sizeBytes;
    j["maximumBytes"] = s.maximumBytes;
    j["targetBytes"] = s.targetBytes;
    return j;
}

} // namespace tessarine::storage
