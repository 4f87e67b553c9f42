#pragma once

#include "LibraryAudioCache.h"
#include "WorkspaceStore.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string_view>

namespace tessarine::storage {

// Wiring into the shell: the setup hook opens LibraryAudioCache::open and then
// WorkspaceStore::open with the application's local data folder, registers
// each as managed state, and keeps a CacheMaintenanceThread (with a copy of
// the cache handle) that is stopped and joined at exit. The registry hands
// every name of storage_commands() to run_storage_command.

// The managed states a command may name; the registry hands them over.
struct StorageStates {
    const LibraryAudioCache* cache = nullptr;
    const WorkspaceStore* store = nullptr;
};

using CommandAnswer = Result<nlohmann::ordered_json>;

struct StorageCommand {
    std::string_view name;
    bool needsCache;
    bool needsStore;
    CommandAnswer (*run)(const StorageStates& states, const nlohmann::json& args);
};

// Every front-end command of this room (all synchronous, main thread).
std::span<const StorageCommand> storage_commands();

// Runs one command by its exact name; nothing when the name is not ours.
// A missing state, an argument error or a fault become the answer's message.
std::optional<CommandAnswer> run_storage_command(std::string_view name, const StorageStates& states,
                                                 const nlohmann::json& args);

} // namespace tessarine::storage
