/*
 * Maps command names to storage functions through one constant table and turns each result into a
 * JSON answer or a message. run_storage_command finds the entry, checks that the states its flags
 * ask for are present and calls its body. The body decodes its JSON arguments, if it has any,
 * calls the storage function and hands the result to one of the answer helpers. The bodies
 * dereference the state pointers without testing them, so the check in run_storage_command has to
 * come first.
 */
#include "StorageCommands.h"

#include "CommandArguments.h"
#include "EngineCaching.h"
#include "MySamples.h"
#include "WorkspaceCommands.h"
#include "WorkspaceLinks.h"

#include <array>

namespace tessarine::storage {

using ordered = nlohmann::ordered_json;
using json = nlohmann::json;

namespace {

// Returns from the enclosing body at the first argument that fails to decode, so the order of
// these lines decides which message is answered when several are bad. The name is bound by
// reference to the value inside its _decoded variable, which therefore has to live as long as the
// name is used. It expands to several statements and cannot stand as the unbraced branch of an if.
#define STORAGE_ARG(var, expr)                                                                                         \
    auto var##_decoded = (expr);                                                                                       \
    if (!var##_decoded)                                                                                                \
        return fail(var##_decoded.error());                                                                            \
    auto& var = *var##_decoded

// For results with a single object: the to_wire overload is chosen by T, so a new result type
// needs its own overload before a command can use this.
template <typename T>
CommandAnswer answer(const Result<T>& result)
{
    if (!result)
        return fail(result.error());
    return ordered(to_wire(*result));
}

// Converts item by item and keeps the order of the vector.
template <typename T>
CommandAnswer answerList(const Result<std::vector<T>>& result)
{
    if (!result)
        return fail(result.error());
    // Starting from an explicit array makes an empty vector answer [] and not null.
    ordered list = ordered::array();
    for (const auto& item : *result)
        list.push_back(to_wire(item));
    return list;
}

// For results that JSON can hold as they are, such as a count or an id, with no to_wire overload
// involved.
template <typename T>
CommandAnswer answerNumber(const Result<T>& result)
{
    if (!result)
        return fail(result.error());
    return ordered(*result);
}

// The two flags are needsCache and needsStore, in that order. They have to cover each state the
// body dereferences: with a flag left false, a missing state would reach the body as a null
// pointer. The array size is written out, so a new entry needs a larger number, while a size that
// is too large would leave trailing entries with a null run pointer. A new name also needs an
// entry in storageSchemas, or registration throws.
const std::array<StorageCommand, 19> kCommands{{
    {"scan_my_samples_root", false, false,
     [](const StorageStates&, const json& a) -> CommandAnswer {
         CommandArguments args("scan_my_samples_root", a);
         STORAGE_ARG(root, args.text("rootPath"));
         return answerList(scan_my_samples_root(root));
     }},
    {"inspect_my_sample", false, false,
     [](const StorageStates&, const json& a) -> CommandAnswer {
         CommandArguments args("inspect_my_sample", a);
         STORAGE_ARG(path, args.text("inputPath"));
         STORAGE_ARG(folder, args.text("folder"));
         STORAGE_ARG(region, args.text("region"));
         return answer(inspect_my_sample(path, folder, region));
     }},
    {"workspace_list", false, true,
     [](const StorageStates& s, const json&) -> CommandAnswer { return answerList(workspace_list(*s.store)); }},
    {"workspace_save", false, true,
     [](const StorageStates& s, const json& a) -> CommandAnswer {
         CommandArguments args("workspace_save", a);
         // An optional argument still has to decode; what is passed on is the optional itself, so
         // workspace_save can tell an absent id from a given one.
         STORAGE_ARG(id, args.optional_text("workspaceId"));
         STORAGE_ARG(name, args.text("name"));
         STORAGE_ARG(state, args.text("stateJson"));
         STORAGE_ARG(assets, args.text_array("assetIds"));
         return answer(workspace_save(*s.store, id, name, state, assets));
     }},
    {"workspace_load", false, true,
     [](const StorageStates& s, const json& a) -> CommandAnswer {
         CommandArguments args("workspace_load", a);
         STORAGE_ARG(id, args.text("workspaceId"));
         return answer(workspace_load(*s.store, id));
     }},
    {"workspace_delete", false, true,
     [](const StorageStates& s, const json& a) -> CommandAnswer {
         CommandArguments args("workspace_delete", a);
         STORAGE_ARG(id, args.text("workspaceId"));
         return answer(workspace_delete(*s.store, id));
     }},
    {"workspace_gc_assets", false, true,
     [](const StorageStates& s, const json&) -> CommandAnswer { return answer(workspace_gc_assets(*s.store)); }},
    {"workspace_storage_stats", false, true,
     [](const StorageStates& s, const json&) -> CommandAnswer { return answer(workspace_storage_stats(*s.store)); }},
    {"workspace_import_local_asset", false, true,
     [](const StorageStates& s, const json& a) -> CommandAnswer {
         CommandArguments args("workspace_import_local_asset", a);
         STORAGE_ARG(path, args.text("inputPath"));
         STORAGE_ARG(name, args.optional_text("originalName"));
         return answer(workspace_import_local_asset(*s.store, path, name));
     }},
    {"workspace_store_cached_audio", false, true,
     [](const StorageStates& s, const json& a) -> CommandAnswer {
         CommandArguments args("workspace_store_cached_audio", a);
         STORAGE_ARG(sampleId, args.int32("sampleId"));
         STORAGE_ARG(name, args.text("originalName"));
         return answer(workspace_store_cached_audio(*s.store, sampleId, name));
     }},
    {"workspace_cache_asset", false, true,
     [](const StorageStates& s, const json& a) -> CommandAnswer {
         CommandArguments args("workspace_cache_asset", a);
         STORAGE_ARG(id, args.text("assetId"));
         STORAGE_ARG(trim, args.optional_float32("trimStartMs"));
         STORAGE_ARG(fade, args.optional_float32("fadeInMs"));
         return answer(workspace_cache_asset(*s.store, id, trim, fade));
     }},
    {"workspace_restore_asset", true, true,
     [](const StorageStates& s, const json& a) -> CommandAnswer {
         CommandArguments args("workspace_restore_asset", a);
         STORAGE_ARG(id, args.text("assetId"));
         STORAGE_ARG(name, args.text("originalName")); // required, unused
         (void) name;
         STORAGE_ARG(inEngine, args.optional_boolean("cacheInEngine"));
         // Restoring uses both states, which is why both flags of this entry are true; the cache
         // comes first in the call.
         return answer(workspace_restore_asset(*s.cache, *s.store, id, inEngine));
     }},
    {"workspace_promote_cached_asset", true, true,
     [](const StorageStates& s, const json& a) -> CommandAnswer {
         CommandArguments args("workspace_promote_cached_asset", a);
         STORAGE_ARG(uri, args.text("cacheUri"));
         STORAGE_ARG(name, args.text("originalName"));
         return answer(workspace_promote_cached_asset(*s.cache, *s.store, uri, name));
     }},
    {"cache_library_audio", true, false,
     [](const StorageStates& s, const json& a) -> CommandAnswer {
         CommandArguments args("cache_library_audio", a);
         STORAGE_ARG(uri, args.text("cacheUri"));
         STORAGE_ARG(trim, args.optional_float32("trimStartMs"));
         STORAGE_ARG(fade, args.optional_float32("fadeInMs"));
         // The bytes are loaded here and not in the callee, so a failed load ends the command
         // before the engine is involved.
         auto bytes = s.cache->load_uri(uri);
         if (!bytes)
             return fail(bytes.error());
         // An absent trim or fade becomes 0 ms here, whereas workspace_cache_asset and
         // cache_server_audio_base64 receive the optionals unchanged.
         return answerNumber(cache_audio_bytes_in_engine(*bytes, trim.value_or(0.0f), fade.value_or(0.0f)));
     }},
    {"clear_library_audio_cache", true, false,
     [](const StorageStates& s, const json&) -> CommandAnswer { return answerNumber(s.cache->clear()); }},
    {"library_audio_cache_stats", true, false,
     [](const StorageStates& s, const json&) -> CommandAnswer { return answer(s.cache->stats()); }},
    {"cache_audio_file", true, false,
     [](const StorageStates& s, const json& a) -> CommandAnswer {
         CommandArguments args("cache_audio_file", a);
         STORAGE_ARG(path, args.text("inputPath"));
         return answerNumber(cache_audio_file(*s.cache, path));
     }},
    {"cache_audio_file_trimmed", true, false,
     [](const StorageStates& s, const json& a) -> CommandAnswer {
         CommandArguments args("cache_audio_file_trimmed", a);
         STORAGE_ARG(path, args.text("inputPath"));
         STORAGE_ARG(trim, args.float32("trimStartMs"));
         STORAGE_ARG(fade, args.float32("fadeInMs"));
         return answerNumber(cache_audio_file_trimmed(*s.cache, path, trim, fade));
     }},
    {"cache_server_audio_base64", true, false,
     [](const StorageStates& s, const json& a) -> CommandAnswer {
         CommandArguments args("cache_server_audio_base64", a);
         STORAGE_ARG(text, args.text("audioBase64"));
         STORAGE_ARG(trim, args.optional_float32("trimStartMs"));
         STORAGE_ARG(fade, args.optional_float32("fadeInMs"));
         return answer(cache_server_audio_base64(*s.cache, text, trim, fade));
     }},
}};

#undef STORAGE_ARG

} // namespace

// The span refers to a constant with static storage, so callers may keep it and the names in it
// after startup.
std::span<const StorageCommand> storage_commands() { return kCommands; }

// Searches the table in order by exact, case-sensitive comparison. The two layers of the return
// type differ in meaning: an empty optional says that the name is not in the table, while a
// failure inside it says that the command was found but did not succeed.
std::optional<CommandAnswer> run_storage_command(std::string_view name, const StorageStates& states, const json& args)
{
    for (const auto& command : kCommands) {
        if (command.name != name)
            continue;
        // The cache is tested before the store, so a command that needs both and has neither
        // reports LibraryAudioCache.
        if (command.needsCache && states.cache == nullptr)
            return CommandAnswer(fail("state not managed for field `LibraryAudioCache`"));
        if (command.needsStore && states.store == nullptr)
            return CommandAnswer(fail("state not managed for field `WorkspaceStore`"));
        // Turns exceptions derived from std::exception into an answer, so a fault in one command
        // does not unwind into the caller. Ordinary errors do not come this way; they are already
        // failures in the returned answer.
        try {
            return command.run(states, args);
        } catch (const std::exception& e) {
            // The store's lock, if held, is poisoned by now.
            return CommandAnswer(fail(std::string("Internal storage failure: ") + e.what()));
        }
    }
    return std::nullopt;
}

} // namespace tessarine::storage
