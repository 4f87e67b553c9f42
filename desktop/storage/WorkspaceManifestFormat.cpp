/*
 * Turns a workspace manifest into JSON text and back. Encoding lays out the outer object by hand
 * and leaves the values to the JSON library, while decoding parses under strict rules, checks that
 * the required members exist, then checks their types and ranges before filling the struct.
 * Neither direction judges whether the version is supported or the ids are well formed; the store
 * does that around these calls. Failures travel as Result text.
 */
#include "StrictJson.h"
#include "WorkspaceStore.h"

#include <limits>

namespace tessarine::storage {

using json = nlohmann::json;

namespace {

// Nested values of `dump(2)` carry their own indentation; move it one level in.
std::string nested(const json& value)
{
    // The strict handler throws on invalid UTF-8 instead of replacing it; encode_manifest catches
    // that.
    const std::string text = value.dump(2, ' ', false, json::error_handler_t::strict);
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        // A newline inside a JSON string is dumped as an escape, so a raw one here is layout and
        // can be indented without altering data. For {"a":1} the member moves from two spaces to
        // four and the closing brace from none to two.
        out += c;
        if (c == '\n')
            out += "  ";
    }
    return out;
}

Result<std::uint64_t> unsignedMember(const json& object, const char* key, std::uint64_t maximum)
{
    const json& v = object.at(key);
    // A negative or fractional number is refused here rather than silently converted by get.
    if (!v.is_number_unsigned())
        return fail(std::string("invalid type for `") + key + "`: expected an unsigned integer");
    const auto n = v.get<std::uint64_t>();
    // With the 32-bit maximum, 4294967295 passes and 4294967296 fails, which is why
    // decode_manifest can narrow the version without loss.
    if (n > maximum)
        return fail(std::string("invalid value for `") + key + "`: " + std::to_string(n) + " is out of range");
    return n;
}

} // namespace

Result<std::string> encode_manifest(const WorkspaceManifest& m)
{
    try {
        json assets = json::array();
        for (const auto& id : m.assets)
            assets.push_back(id);
        // Members are written one by one because a json object sorts its keys, which would put
        // "assets" first and "version" last.
        std::string out = "{\n";
        out += "  \"version\": " + std::to_string(m.version) + ",\n";
        out += "  \"id\": " + json(m.id).dump(-1, ' ', false, json::error_handler_t::strict) + ",\n";
        out += "  \"name\": " + json(m.name).dump(-1, ' ', false, json::error_handler_t::strict) + ",\n";
        out += "  \"createdAt\": " + std::to_string(m.createdAt) + ",\n";
        out += "  \"updatedAt\": " + std::to_string(m.updatedAt) + ",\n";
        out += "  \"state\": " + nested(m.state) + ",\n";
        out += "  \"assets\": " + nested(assets) + "\n";
        out += "}";
        return out;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

Result<WorkspaceManifest> decode_manifest(std::string_view text)
{
    StrictJsonRules rules;
    // The state sits one level inside the manifest object, so the extra level lets a state of the
    // full permitted depth still decode.
    rules.maxDepth = kWorkspaceStateMaxDepth + 1;
    rules.uniqueKeysAt = [](std::size_t depth) { return depth == 1; };
    auto parsed = parse_strict_json(text, rules);
    if (!parsed)
        return fail(parsed.error());
    json& doc = *parsed;
    if (!doc.is_object())
        return fail("expected a workspace manifest object");
    // This must come before the lookups below: at() throws on a missing key, and operator[] on a
    // mutable document would insert a null.
    for (const char* key : {"version", "id", "name", "createdAt", "updatedAt", "state", "assets"})
        if (!doc.contains(key))
            return fail(std::string("missing field `") + key + "`");

    WorkspaceManifest m;
    auto version = unsignedMember(doc, "version", std::numeric_limits<std::uint32_t>::max());
    if (!version)
        return fail(version.error());
    m.version = (std::uint32_t) *version;
    if (!doc["id"].is_string())
        return fail("invalid type for `id`: expected a string");
    if (!doc["name"].is_string())
        return fail("invalid type for `name`: expected a string");
    m.id = doc["id"].get<std::string>();
    m.name = doc["name"].get<std::string>();
    auto created = unsignedMember(doc, "createdAt", std::numeric_limits<std::uint64_t>::max());
    if (!created)
        return fail(created.error());
    auto updated = unsignedMember(doc, "updatedAt", std::numeric_limits<std::uint64_t>::max());
    if (!updated)
        return fail(updated.error());
    m.createdAt = *created;
    m.updatedAt = *updated;
    const json& assets = doc["assets"];
    if (!assets.is_array())
        return fail("invalid type for `assets`: expected an array");
    for (const auto& id : assets) {
        if (!id.is_string())
            return fail("invalid type for an element of `assets`: expected a string");
        m.assets.push_back(id.get<std::string>());
    }
    // The state can be large, so it is moved out of the document, after the last check that could
    // fail.
    m.state = std::move(doc["state"]);
    return m;
}

} // namespace tessarine::storage
