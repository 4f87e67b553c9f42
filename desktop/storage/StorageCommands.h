#pragma once

#include "LibraryAudioCache.h"
#include "WorkspaceStore.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <span>
#include <string_view>

namespace tessarine::storage {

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
