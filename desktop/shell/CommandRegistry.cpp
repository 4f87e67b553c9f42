/*
 * Holds the command table and carries each call from its name to an answer. dispatch() looks the
 * name up and either runs the body on the calling thread or submits it to the worker pool its mode
 * selects; runCommandBody() then turns the outcome, or an exception, into a resolve or reject on
 * the invocation. Bodies read their arguments through CommandCall, whose decoders share find() for
 * lookup and invalid() for the error, so a bad argument travels out of the body as an exception
 * and ends as a rejection.
 */
#include "CommandRegistry.h"

#include "PageSamples.h"

#include <cmath>
#include <limits>

namespace tessarine::shell {

// Folds three cases into a null pointer: arguments that are not an object, an absent key and a
// JSON null. The optional decoders rely on this to report no value.
const Json* CommandCall::find(const char* key) const {
    const Json& args = invocation_.args();
    if (!args.is_object()) return nullptr;
    auto it = args.find(key);
    if (it == args.end() || it->is_null()) return nullptr;
    return &*it;
}

// Looks the key up again to describe what was there: a string reads "got string", 2.5 reads "got
// the number 2.5", and an absent or null key reads "got nothing". It does not return, so callers
// may use the value right after their check.
void CommandCall::invalid(const char* key, const char* expected) const {
    const Json* value = find(key);
    std::string got = value == nullptr ? "nothing" : std::string(value->type_name());
    if (value != nullptr && value->is_number()) got = "the number " + value->dump();
    throw ArgumentError("Command " + name() + " received an invalid argument `" + key + "`: expected " + expected +
                        ", got " + got);
}

std::string CommandCall::stateMissing(const char* type) const {
    return "Command " + name() + " needs application state " + type + ", which is not registered";
}

platform::TaskPools& CommandCall::pools() const {
    if (env_.pools == nullptr) throw std::runtime_error("Command " + name() + " has no task pools");
    return *env_.pools;
}

namespace {

// Accepts integral JSON numbers only; 3.0 is stored as a floating-point number and gives no value.
std::optional<std::int64_t> asInteger(const Json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            auto u = value.get<std::uint64_t>();
            // Unsigned values can exceed the signed range: 9223372036854775808 is refused here,
            // where a cast would turn it negative.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        return value.get<std::int64_t>();
    }
    return std::nullopt;
}

float toFloat(double value) {
    // Narrowing an out-of-range double is undefined; saturate instead.
    if (std::isnan(value)) return std::numeric_limits<float>::quiet_NaN();
    // For example, 1e39 is above the largest float and becomes infinity.
    if (value > std::numeric_limits<float>::max()) return std::numeric_limits<float>::infinity();
    if (value < -std::numeric_limits<float>::max()) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

}  // namespace

std::optional<std::int32_t> CommandCall::optionalInteger(const char* key) const {
    const Json* value = find(key);
    if (value == nullptr) return std::nullopt;
    auto number = asInteger(*value);
    // Decoded at 64 bits first, so 2147483648 is refused rather than wrapped to a negative number.
    if (!number || *number < std::numeric_limits<std::int32_t>::min() ||
        *number > std::numeric_limits<std::int32_t>::max()) {
        invalid(key, "a 32-bit integer");
    }
    return static_cast<std::int32_t>(*number);
}

std::int32_t CommandCall::integer(const char* key) const {
    auto value = optionalInteger(key);
    // Reached only for an absent or null key; a value of the wrong type has already thrown in the
    // optional form. The other required scalar decoders work the same way.
    if (!value) invalid(key, "a 32-bit integer");
    return *value;
}

std::uint64_t CommandCall::size(const char* key) const {
    const Json* value = find(key);
    // The null test must come first, as the rest reads through the pointer. A signed number passes
    // if it is not negative, so 0 is accepted and -1 is not.
    if (value == nullptr || !value->is_number_integer() ||
        (!value->is_number_unsigned() && value->get<std::int64_t>() < 0)) {
        invalid(key, "a non-negative integer");
    }
    return value->get<std::uint64_t>();
}

std::optional<float> CommandCall::optionalReal(const char* key) const {
    const Json* value = find(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_number()) invalid(key, "a number");
    return toFloat(value->get<double>());
}

float CommandCall::real(const char* key) const {
    auto value = optionalReal(key);
    if (!value) invalid(key, "a number");
    return *value;
}

std::optional<bool> CommandCall::optionalFlag(const char* key) const {
    const Json* value = find(key);
    if (value == nullptr) return std::nullopt;
    // No conversion is made: 0, 1 and "true" are all refused.
    if (!value->is_boolean()) invalid(key, "a boolean");
    return value->get<bool>();
}

bool CommandCall::flag(const char* key) const {
    auto value = optionalFlag(key);
    if (!value) invalid(key, "a boolean");
    return *value;
}

std::optional<std::string> CommandCall::optionalText(const char* key) const {
    const Json* value = find(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_string()) invalid(key, "a text");
    // An empty string counts as a value, so it also satisfies the required form.
    return value->get<std::string>();
}

std::string CommandCall::text(const char* key) const {
    auto value = optionalText(key);
    if (!value) invalid(key, "a text");
    return *value;
}

std::vector<float> CommandCall::reals(const char* key) const {
    const Json* value = find(key);
    if (value == nullptr || !value->is_array()) invalid(key, "an array of numbers");
    std::vector<float> out;
    out.reserve(value->size());
    for (const auto& item : *value) {
        // One bad element refuses the whole list: [1, null] throws and no partial result is
        // returned. An empty array gives an empty vector.
        if (!item.is_number()) invalid(key, "an array of numbers");
        out.push_back(toFloat(item.get<double>()));
    }
    return out;
}

std::vector<std::string> CommandCall::texts(const char* key) const {
    const Json* value = find(key);
    if (value == nullptr || !value->is_array()) invalid(key, "an array of texts");
    std::vector<std::string> out;
    out.reserve(value->size());
    for (const auto& item : *value) {
        // The error describes the whole argument, so a number among the texts is reported as "got
        // array".
        if (!item.is_string()) invalid(key, "an array of texts");
        out.push_back(item.get<std::string>());
    }
    return out;
}

const Json& CommandCall::raw(const char* key) const {
    const Json* value = find(key);
    if (value == nullptr) invalid(key, "a value");
    return *value;
}

std::optional<std::int64_t> CommandCall::optionalInteger64(const char* key) const {
    const Json* value = find(key);
    if (value == nullptr) return std::nullopt;
    auto number = asInteger(*value);
    // Only the type and the signed 64-bit range can fail here.
    if (!number) invalid(key, "a 64-bit integer");
    return number;
}

std::int64_t CommandCall::integer64(const char* key) const {
    auto value = optionalInteger64(key);
    if (!value) invalid(key, "a 64-bit integer");
    return *value;
}

std::optional<double> CommandCall::optionalReal64(const char* key) const {
    const Json* value = find(key);
    if (value == nullptr) return std::nullopt;
    if (!value->is_number()) invalid(key, "a number");
    // Kept as a double, without the narrowing and saturation of optionalReal.
    return value->get<double>();
}

double CommandCall::real64(const char* key) const {
    auto value = optionalReal64(key);
    if (!value) invalid(key, "a number");
    return *value;
}

std::map<std::string, float> CommandCall::realMap(const char* key) const {
    const Json* value = find(key);
    if (value == nullptr || !value->is_object()) invalid(key, "an object of numbers");
    std::map<std::string, float> out;
    for (const auto& [name, item] : value->items()) {
        // As with the lists, one entry that is not a number refuses the whole object; an empty
        // object gives an empty map.
        if (!item.is_number()) invalid(key, "an object of numbers");
        out[name] = toFloat(item.get<double>());
    }
    return out;
}

const Json& CommandCall::nullable(const char* key) const {
    const Json& args = invocation_.args();
    if (args.is_object()) {
        // Searches the arguments directly because find() would report a present null as missing.
        auto it = args.find(key);
        if (it != args.end()) return *it;
    }
    invalid(key, "a value (null allowed)");
}

void CommandRegistry::add(const std::string& name, CommandMode mode, CommandBody body, std::string lane) {
    // emplace leaves an existing entry alone, so the first registration stays in place when a
    // duplicate throws.
    if (!commands_.emplace(name, Entry{mode, std::move(body), std::move(lane)}).second) {
        throw std::logic_error("command registered twice: " + name);
    }
}

std::vector<std::string> CommandRegistry::names() const {
    std::vector<std::string> out;
    // The map is ordered, so the names come out sorted, not in registration order.
    for (const auto& [name, entry] : commands_) out.push_back(name);
    return out;
}

std::optional<CommandRegistry::Place> CommandRegistry::placeOf(std::string_view name) const {
    const auto it = commands_.find(name);
    if (it == commands_.end()) return std::nullopt;
    const CommandMode mode = it->second.mode;
    // A lane given for another mode is stored but has no effect, so it is reported as empty.
    return Place{mode, mode == CommandMode::Ordered ? it->second.lane : std::string()};
}

void runCommandBody(const CommandBody& body, const platform::Invocation& invocation, CommandEnvironment environment) {
    try {
        CommandCall call(invocation, environment);
        CommandOutcome outcome = body(call);
        // Raw text is tested first because such an outcome is also ok, and its JSON value is just
        // null.
        if (outcome.ok() && outcome.raw()) {
            invocation.resolveRaw(*outcome.raw());
        } else if (outcome.ok()) {
            settleLostPageAnswer(call, invocation.name(), outcome.json());
            invocation.resolve(outcome.json());
        } else {
            invocation.reject(outcome.error());
        }
    } catch (const std::exception& e) {
        invocation.reject(e.what());
    } catch (...) {
        invocation.reject("Command " + invocation.name() + " failed unexpectedly");
    }
}

namespace {

// Null means that no pool is available for this mode; dispatch() decides which rejection that
// becomes.
std::shared_ptr<platform::WorkerPool> poolFor(const platform::TaskPools& pools, CommandMode mode, const std::string& lane) {
    switch (mode) {
        case CommandMode::Main: break;
        case CommandMode::Ordered: return pools.lanes ? pools.lanes->lane(lane) : nullptr;
        case CommandMode::Async: return pools.tasks;
        case CommandMode::Blocking: return pools.blocking;
    }
    return nullptr;
}

}  // namespace

bool CommandRegistry::dispatch(const platform::Invocation& invocation, CommandEnvironment environment) const {
    auto it = commands_.find(invocation.name());
    // Returns before touching the invocation, so answering an unknown name is left to the caller.
    if (it == commands_.end()) return false;
    const Entry& entry = it->second;
    if (entry.mode == CommandMode::Main) {
        runCommandBody(entry.body, invocation, environment);
        return true;
    }
    // Tells two null pools apart: if lanes exist but gave none for this command, the answer below
    // is the shutdown text, not "no task pool".
    const bool lanes = entry.mode == CommandMode::Ordered && environment.pools != nullptr && environment.pools->lanes;
    std::shared_ptr<platform::WorkerPool> pool =
        environment.pools == nullptr ? nullptr : poolFor(*environment.pools, entry.mode, entry.lane);
    if (!pool && !lanes) {
        invocation.reject("Command " + invocation.name() + " cannot run: no task pool");
        return true;
    }
    // The job holds its own copies; the registry outlives every job.
    CommandBody body = entry.body;
    const bool queued =
        pool && pool->submit([body, invocation, environment] { runCommandBody(body, invocation, environment); });
    // Covers both a missing lane and a pool that refused the job; without it the page would get no
    // answer.
    if (!queued) invocation.reject("TESSARINE is shutting down");
    return true;
}

}  // namespace tessarine::shell
