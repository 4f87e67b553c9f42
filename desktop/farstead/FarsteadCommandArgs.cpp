/*
 * Looks up typed arguments in a command's JSON object and remembers the first problem as a
 * message. The public readers go through find, which handles absence, and then check the JSON type
 * themselves. Since a failed read still returns a value, a command reads its arguments first and
 * must check failure() before acting on them.
 */
#include "FarsteadCommandArgs.h"

namespace tessarine::farstead {

const nlohmann::json* FarsteadArgs::find(const char* key, bool required) {
  // Once a failure is set, later reads return nothing, so the first message is never overwritten.
  if (failure_) return nullptr;
  const nlohmann::json* value = nullptr;
  if (args_.is_object()) {
    const auto it = args_.find(key);
    // A JSON null is treated as absent, so for a required argument it is reported as missing and
    // not as a wrong type.
    if (it != args_.end() && !it->is_null()) value = &*it;
  }
  if (value == nullptr && required) failure_ = "Command " + command_ + " is missing the argument " + key;
  return value;
}

void FarsteadArgs::wrongType(const char* key, const char* expected) {
  failure_ = "Command " + command_ + " needs the argument " + key + " as " + expected;
}

// The empty string also stands for a failed read; only failure() tells it from an argument that
// was sent empty.
std::string FarsteadArgs::string(const char* key) { return readString(key, true).value_or(std::string()); }

std::optional<std::string> FarsteadArgs::optionalString(const char* key) { return readString(key, false); }

std::optional<std::string> FarsteadArgs::readString(const char* key, bool required) {
  const nlohmann::json* value = find(key, required);
  if (value == nullptr) return std::nullopt;
  if (!value->is_string()) {
    wrongType(key, "a string");
    return std::nullopt;
  }
  return value->get<std::string>();
}

bool FarsteadArgs::boolean(const char* key) { return readBoolean(key, true).value_or(false); }

std::optional<bool> FarsteadArgs::optionalBoolean(const char* key) { return readBoolean(key, false); }

std::optional<bool> FarsteadArgs::readBoolean(const char* key, bool required) {
  const nlohmann::json* value = find(key, required);
  if (value == nullptr) return std::nullopt;
  if (!value->is_boolean()) {
    wrongType(key, "a boolean");
    return std::nullopt;
  }
  return value->get<bool>();
}

std::optional<double> FarsteadArgs::optionalNumber(const char* key) {
  const nlohmann::json* value = find(key, false);
  if (value == nullptr) return std::nullopt;
  if (!value->is_number()) {
    wrongType(key, "a number");
    return std::nullopt;
  }
  // Integers pass the check too and are converted, so 3 reads as 3.0.
  return value->get<double>();
}

}  // namespace tessarine::farstead
