#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace tessarine::farstead {

// A command's answer: a JSON value (keys in the order the front end reads
// them) or one message text.
struct FarsteadCommandResult {
  bool ok = true;
  nlohmann::ordered_json value;
  std::string message;

  static FarsteadCommandResult success(nlohmann::ordered_json value = nullptr) { return {true, std::move(value), {}}; }
  static FarsteadCommandResult failure(std::string message) { return {false, nullptr, std::move(message)}; }
};

// Reads the camelCase arguments of one command. The first missing required
// argument or argument of the wrong JSON type is kept as the failure; an
// optional argument may be absent or null.
class FarsteadArgs {
 public:
  FarsteadArgs(const nlohmann::json& args, std::string_view command) : args_(args), command_(command) {}

  std::string string(const char* key);
  std::optional<std::string> optionalString(const char* key);
  bool boolean(const char* key);
  std::optional<bool> optionalBoolean(const char* key);
  std::optional<double> optionalNumber(const char* key);

  const std::optional<std::string>& failure() const { return failure_; }

 private:
  const nlohmann::json* find(const char* key, bool required);
  std::optional<std::string> readString(const char* key, bool required);
  std::optional<bool> readBoolean(const char* key, bool required);
  void wrongType(const char* key, const char* expected);

  const nlohmann::json& args_;
  std::string command_;
  std::optional<std::string> failure_;
};

}  // namespace tessarine::farstead
