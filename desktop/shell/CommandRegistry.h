// The table of every front-end command, dispatched by exact name.
//
// Rooms add their own commands from their own folder:
//   1. In the room's sources define one registration function:
//        void registerFarsteadCommands(tessarine::shell::DesktopRoom& room) {
//            room.commands.add("list_farsteads", CommandMode::Ordered,
//                              [](CommandCall& call) { return listFarsteads(call.state<FarsteadRegistry>()); });
//        }
//   2. In the room's CMakeLists.txt:
//        tessarine_desktop_room(LIBRARY tessarine_farstead REGISTER registerFarsteadCommands)
// The executable calls every registered function once, before the
// application is built. A body decodes all its arguments first (a decoding
// failure answers the argument error and nothing runs), then answers with
// CommandOutcome::value(...) or CommandOutcome::failure(text).
// The main thread only dispatches: a command that can take longer than a
// frame (a file, a decode, an analysis, an engine lock, the network) is not
// Main; see CommandMode.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Invocation.h"
#include "platform/ManagedStates.h"
#include "platform/TaskPools.h"

namespace tessarine::platform {
class Application;
}

namespace tessarine::shell {

using platform::Json;

// A command's answer: a JSON value or one plain error text.
class CommandOutcome {
public:
    static CommandOutcome value(Json json) { return CommandOutcome(true, std::move(json), {}); }
    static CommandOutcome none() { return CommandOutcome(true, nullptr, {}); }
    static CommandOutcome failure(std::string message) { return CommandOutcome(false, nullptr, std::move(message)); }
    // An answer already written as JSON text (large arrays skip the document).
    static CommandOutcome rawJson(std::string text) {
        CommandOutcome outcome(true, nullptr, {});
        outcome.raw_ = std::move(text);
        return outcome;
    }
    bool ok() const { return ok_; }
    const Json& json() const { return value_; }
    const std::string& error() const { return error_; }
    const std::optional<std::string>& raw() const { return raw_; }

private:
    CommandOutcome(bool ok, Json value, std::string error)
        : ok_(ok), value_(std::move(value)), error_(std::move(error)) {}
    bool ok_;
    Json value_;
    std::string error_;
    std::optional<std::string> raw_;
};

// Thrown by decoding; the registry answers it as the argument error.
class ArgumentError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a command reaches besides its arguments.
struct CommandEnvironment {
    platform::ManagedStates* states = nullptr;
    platform::TaskPools* pools = nullptr;
    platform::Application* app = nullptr;
    std::uint64_t pageEpoch = 0;  // the page that sent the command, taken as it came
};

class CommandCall {
public:
    CommandCall(const platform::Invocation& invocation, CommandEnvironment environment)
        : invocation_(invocation), env_(environment) {}

    const std::string& name() const { return invocation_.name(); }
    const Json& args() const { return invocation_.args(); }

    // Strict decoding: integers only from integral JSON numbers in range,
    // floats from any number (out-of-range values become infinities), truth
    // values only from JSON booleans; optional forms take absent or null as
    // no value; keys not asked for are ignored.
    std::int32_t integer(const char* key) const;
    std::optional<std::int32_t> optionalInteger(const char* key) const;
    std::uint64_t size(const char* key) const;
    float real(const char* key) const;
    std::optional<float> optionalReal(const char* key) const;
    bool flag(const char* key) const;
    std::optional<bool> optionalFlag(const char* key) const;
    std::string text(const char* key) const;
    std::optional<std::string> optionalText(const char* key) const;
    std::vector<float> reals(const char* key) const;
    std::vector<std::string> texts(const char* key) const;
    const Json& raw(const char* key) const;  // any JSON value, missing is an error
    // Wider forms for the remote services' records.
    std::int64_t integer64(const char* key) const;
    std::optional<std::int64_t> optionalInteger64(const char* key) const;
    double real64(const char* key) const;
    std::optional<double> optionalReal64(const char* key) const;
    // A JSON object of numbers (a layer word to its level).
    std::map<std::string, float> realMap(const char* key) const;
    // A key that must be present but may hold JSON null (answered as null).
    const Json& nullable(const char* key) const;

    // A managed state; throws ArgumentError-like state error when missing.
    template <typename T>
    std::shared_ptr<T> state() const {
        std::shared_ptr<T> value = env_.states ? env_.states->get<T>() : nullptr;
        if (!value) throw std::runtime_error(stateMissing(typeid(T).name()));
        return value;
    }
    // A managed state, or null when it is not registered.
    template <typename T>
    std::shared_ptr<T> stateIfAny() const {
        return env_.states ? env_.states->get<T>() : nullptr;
    }
    platform::TaskPools& pools() const;
    platform::Application* app() const { return env_.app; }
    std::uint64_t pageEpoch() const { return env_.pageEpoch; }

private:
    const Json* find(const char* key) const;  // null for absent or null
    [[noreturn]] void invalid(const char* key, const char* expected) const;
    std::string stateMissing(const char* type) const;

    const platform::Invocation& invocation_;
    CommandEnvironment env_;
};

// Where a command's body runs; the answer goes back to the page from there.
enum class CommandMode {
    Main,      // never longer than a frame: on the dispatching (main) thread, answered at once
    Ordered,   // on its lane's one thread, one at a time in the order the page sent them
    Async,     // work that needs no order, on the task pool (one worker per core)
    Blocking,  // waits on the outside (the network, a playing device): the blocking-call pool, which grows on demand
};

// The lane of the engine, store and file commands.
inline constexpr const char* kCommandLane = "commands";

using CommandBody = std::function<CommandOutcome(CommandCall&)>;

class CommandRegistry {
public:
    // Throws std::logic_error for a name that is already taken. The lane
    // counts for Ordered commands only.
    void add(const std::string& name, CommandMode mode, CommandBody body, std::string lane = kCommandLane);

    bool contains(const std::string& name) const { return commands_.count(name) != 0; }
    std::vector<std::string> names() const;

    // Where a command runs: its mode, and its lane when it is Ordered.
    struct Place {
        CommandMode mode;
        std::string lane;  // empty unless Ordered
        bool operator==(const Place&) const = default;
    };
    std::optional<Place> placeOf(std::string_view name) const;

    // False for an unknown name (the invocation is left untouched);
    // otherwise the invocation is answered exactly once.
    bool dispatch(const platform::Invocation& invocation, CommandEnvironment environment) const;

private:
    struct Entry {
        CommandMode mode;
        CommandBody body;
        std::string lane;
    };
    std::map<std::string, Entry, std::less<>> commands_;
};

// Runs one body and answers the invocation (argument errors included).
void runCommandBody(const CommandBody& body, const platform::Invocation& invocation, CommandEnvironment environment);

}  // namespace tessarine::shell
