/*
 * Connects the storage commands to the desktop shell. registerStorageRoom pairs each table entry
 * with its argument schema and adds a callable that checks the arguments, fetches the managed
 * states the command needs, runs it and converts the answer to a shell outcome. It also adds setup
 * steps that open the cache and the workspace store and then start the maintenance thread, which
 * needs the open cache, and an exit step that stops that thread.
 */
#include "StorageRoom.h"

#include "CacheMaintenance.h"
#include "StorageCommands.h"

#include "platform/Application.h"
#include "shell/ArgumentSchema.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace tessarine::storage {

namespace {

using shell::ArgumentKind;
using shell::ArgumentSchema;

// Each command's keys in the order its body reads them.
const std::map<std::string_view, ArgumentSchema>& storageSchemas()
{
    using K = ArgumentKind;
    // Built once, on the first call. Commands without arguments have an empty schema because
    // registerCommand treats a missing entry as an error. The kinds have to agree with the
    // decoding in the command bodies: sampleId is Integer here and is read with int32 there.
    static const std::map<std::string_view, ArgumentSchema> schemas{
        {"scan_my_samples_root", {{"rootPath", K::Text}}},
        {"inspect_my_sample", {{"inputPath", K::Text}, {"folder", K::Text}, {"region", K::Text}}},
        {"workspace_list", {}},
        {"workspace_save",
         {{"workspaceId", K::OptionalText}, {"name", K::Text}, {"stateJson", K::Text}, {"assetIds", K::Texts}}},
        {"workspace_load", {{"workspaceId", K::Text}}},
        {"workspace_delete", {{"workspaceId", K::Text}}},
        {"workspace_gc_assets", {}},
        {"workspace_storage_stats", {}},
        {"workspace_import_local_asset", {{"inputPath", K::Text}, {"originalName", K::OptionalText}}},
        {"workspace_store_cached_audio", {{"sampleId", K::Integer}, {"originalName", K::Text}}},
        {"workspace_cache_asset", {{"assetId", K::Text}, {"trimStartMs", K::OptionalReal}, {"fadeInMs", K::OptionalReal}}},
        {"workspace_restore_asset", {{"assetId", K::Text}, {"originalName", K::Text}, {"cacheInEngine", K::OptionalFlag}}},
        {"workspace_promote_cached_asset", {{"cacheUri", K::Text}, {"originalName", K::Text}}},
        {"cache_library_audio", {{"cacheUri", K::Text}, {"trimStartMs", K::OptionalReal}, {"fadeInMs", K::OptionalReal}}},
        {"clear_library_audio_cache", {}},
        {"library_audio_cache_stats", {}},
        {"cache_audio_file", {{"inputPath", K::Text}}},
        {"cache_audio_file_trimmed", {{"inputPath", K::Text}, {"trimStartMs", K::Real}, {"fadeInMs", K::Real}}},
        {"cache_server_audio_base64",
         {{"audioBase64", K::Text}, {"trimStartMs", K::OptionalReal}, {"fadeInMs", K::OptionalReal}}},
    };
    return schemas;
}

// An unknown folder is a failure that openStoreStep hands on to Store::open untested, so the
// message comes back through the result of open.
Result<std::filesystem::path> localDataFolder(const platform::Application& app)
{
    if (app.paths().data.empty())
        return fail("The application's local data folder is unknown");
    return app.paths().data;
}

// Opens one store in the local data folder and registers it as managed state.
template <typename Store>
shell::SetupStep openStoreStep(int order, std::string name)
{
    // A returned text reports that the step failed, and nullopt that it succeeded. The store is
    // registered after a successful open, so a failed one leaves no state behind.
    return {order, std::move(name), [](platform::Application& app) -> std::optional<std::string> {
                auto opened = Store::open(localDataFolder(app));
                if (!opened)
                    return opened.error();
                app.manage(std::make_shared<Store>(std::move(*opened)));
                return std::nullopt;
            }};
}

// A scan only reads folders, yet a whole drive takes it half a second or more:
// on a lane of its own scans keep the page's order among themselves while the
// engine and store commands behind them do not wait.
std::string laneOf(std::string_view command)
{
    return command == "scan_my_samples_root" ? kMySamplesScanLane : shell::kCommandLane;
}

// A command without a schema throws while the room is being registered, so a forgotten entry shows
// at startup and not at the first call.
void registerCommand(shell::CommandRegistry& registry, const StorageCommand& command)
{
    const auto schema = storageSchemas().find(command.name);
    if (schema == storageSchemas().end())
        throw std::logic_error("storage command without argument keys: " + std::string(command.name));
    // The callable keeps its own copies of the table entry and of the keys, so it does not depend
    // on the references passed in here.
    registry.add(std::string(command.name), shell::CommandMode::Ordered,
                 [command, keys = schema->second](shell::CommandCall& call) {
                     shell::checkArguments(call, keys);
                     // These shared pointers keep the states alive until the command has finished,
                     // since StorageStates carries raw pointers. One that the command does not
                     // need stays null.
                     std::shared_ptr<LibraryAudioCache> cache;
                     std::shared_ptr<WorkspaceStore> store;
                     if (command.needsCache)
                         cache = call.state<LibraryAudioCache>();
                     if (command.needsStore)
                         store = call.state<WorkspaceStore>();
                     // Parentheses are needed: with braces the JSON library can take the value as
                     // the one element of a new array.
                     const nlohmann::json args(call.args());
                     auto answer = run_storage_command(command.name, StorageStates{cache.get(), store.get()}, args);
                     // The outer test is for a name the table lacks, the next one for a command
                     // that ran into an error.
                     if (!answer)
                         return shell::CommandOutcome::failure("Command " + call.name() + " is not a storage command");
                     if (!*answer)
                         return shell::CommandOutcome::failure(answer->error());
                     return shell::CommandOutcome::value(std::move(answer->value()));
                 },
                 laneOf(command.name));
}

} // namespace

void registerStorageRoom(shell::DesktopRoom& room)
{
    for (const StorageCommand& command : storage_commands())
        registerCommand(room.commands, command);

    // The cache step has to succeed before step 400, which looks the cache up as managed state.
    room.setupSteps.push_back(openStoreStep<LibraryAudioCache>(100, "library audio cache"));
    room.setupSteps.push_back(openStoreStep<WorkspaceStore>(200, "workspace store"));
    room.setupSteps.push_back(
        {400, "cache maintenance thread", [](platform::Application& app) -> std::optional<std::string> {
             auto cache = app.state<LibraryAudioCache>();
             if (!cache)
                 return std::string("The library audio cache is not open");
             try {
                 // The thread holds a second handle on the cache.
                 app.manage(std::make_shared<CacheMaintenanceThread>(*cache));
             } catch (const std::system_error&) {
                 return std::string("failed to spawn thread");
             }
             return std::nullopt;
         }});
    room.exitSteps.push_back({"cache maintenance thread", [](platform::ManagedStates& states) {
                                  // The thread is absent if its setup step failed, hence the test.
                                  if (auto thread = states.get<CacheMaintenanceThread>())
                                      thread->stop();
                              }});
}

} // namespace tessarine::storage
