/*
 * Reads and changes the playing modes of one instance over its control channel. The read command
 * checks each member of the instance's reply before copying it into an ordered result, so a
 * malformed reply becomes a failure and not a partial answer. The write command builds one message
 * from the caller's arguments, with a table supplying the name, limit and non-finite rule of each
 * number.
 */
#include "FarsteadCommands.h"

#include "FarsteadControlChannel.h"
#include "FarsteadJson.h"

#include <algorithm>
#include <cmath>

namespace tessarine::farstead {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Result = FarsteadCommandResult;

// Reads the "state" member of a "get_state" reply; throws the reader's text.
struct ModesReader {
  const json& state;

  // The accessors throw std::string and not an exception class, so only a handler for std::string
  // catches them; getFarsteadState has it. The reader holds a reference, so the reply must outlive
  // it.
  const json& member(const char* key) const {
    const auto it = state.find(key);
    if (it == state.end()) throw std::string("missing member \"") + key + "\"";
    return *it;
  }
  bool boolean(const char* key) const {
    const json& value = member(key);
    if (!value.is_boolean()) throw std::string("member \"") + key + "\" is not a boolean";
    return value.get<bool>();
  }
  // Checks the range after rounding to float: 1e39 is a finite double but becomes infinity as a
  // float, so it is refused as out of range.
  double single(const char* key) const {
    const json& value = member(key);
    if (!value.is_number()) throw std::string("member \"") + key + "\" is not a number";
    const float converted = toSinglePrecision(value.get<double>());
    if (!std::isfinite(converted)) throw std::string("member \"") + key + "\" is out of range";
    return singlePrecisionForJson(converted);
  }
  std::string text(const char* key) const {
    const json& value = member(key);
    if (!value.is_string()) throw std::string("member \"") + key + "\" is not a string";
    return value.get<std::string>();
  }
  // A missing member and an explicit null both give null; another type that is not a string still
  // throws.
  ordered_json optionalText(const char* key) const {
    const auto it = state.find(key);
    if (it == state.end() || it->is_null()) return nullptr;
    if (!it->is_string()) throw std::string("member \"") + key + "\" is not a string";
    return *it;
  }
};

// Apart from sampleName each member is required, so one that is missing or mistyped fails the
// whole read.
ordered_json readModes(const json& state) {
  if (!state.is_object()) throw std::string("the mode settings are not a JSON object");
  const ModesReader read{state};
  ordered_json modes;
  modes["persistentId"] = read.text("persistentId");
  modes["sampleName"] = read.optionalText("sampleName");
  modes["preserveDuration"] = read.boolean("preserveDuration");
  modes["polyphonic"] = read.boolean("polyphonic");
  modes["cpuFriendlyMode"] = read.boolean("cpuFriendlyMode");
  modes["legato"] = read.boolean("legato");
  modes["portamentoMs"] = read.single("portamentoMs");
  modes["attackMs"] = read.single("attackMs");
  modes["decayMs"] = read.single("decayMs");
  modes["sustain"] = read.single("sustain");
  modes["releaseMs"] = read.single("releaseMs");
  return modes;
}

// Ties a caller's argument name to the key used in the command. Values are clamped to 0 through
// high, and rejectsNonFinite decides whether infinity and NaN fail the command or are turned into
// a number in range.
struct PitchNumber {
  const char* argument;
  const char* key;
  float high;
  bool rejectsNonFinite;
};

constexpr PitchNumber kPitchNumbers[] = {
    {"portamentoMs", "portamento_ms", 1000.0f, false},
    {"attackMs", "attack_ms", 5000.0f, true},
    {"decayMs", "decay_ms", 10000.0f, true},
    {"sustain", "sustain", 1.0f, true},
    {"releaseMs", "release_ms", 10000.0f, true},
};

}  // namespace

Result getFarsteadState(FarsteadRegistry& registry, const json& args) {
  FarsteadArgs read(args, "get_farstead_state");
  const std::string farsteadId = read.string("farsteadId");
  if (read.failure()) return Result::failure(*read.failure());

  auto outcome = requestControlReply(registry, farsteadId, json{{"type", "get_state"}, {"farstead_id", farsteadId}});
  if (auto* failed = std::get_if<FarsteadFailure>(&outcome)) return Result::failure(std::move(failed->message));
  const FarsteadControlReply& reply = std::get<FarsteadControlReply>(outcome);
  // A reply can arrive without a state, which is reported apart from a state that is present but
  // malformed.
  if (!reply.state) return Result::failure("FARSTEAD returned no mode settings");
  try {
    return Result::success(readModes(*reply.state));
  } catch (const std::string& error) {
    return Result::failure("FARSTEAD mode settings are unavailable: " + error);
  }
}

Result setFarsteadPitchMode(FarsteadRegistry& registry, const json& args) {
  FarsteadArgs read(args, "set_farstead_pitch_mode");
  const std::string farsteadId = read.string("farsteadId");
  const bool preserveDuration = read.boolean("preserveDuration");
  const std::optional<bool> polyphonic = read.optionalBoolean("polyphonic");
  const std::optional<bool> cpuFriendlyMode = read.optionalBoolean("cpuFriendlyMode");
  const std::optional<bool> legato = read.optionalBoolean("legato");
  // Runs parallel to kPitchNumbers: the same index links an argument to its table row in both
  // loops.
  std::optional<double> numbers[std::size(kPitchNumbers)];
  for (std::size_t i = 0; i < std::size(kPitchNumbers); ++i) numbers[i] = read.optionalNumber(kPitchNumbers[i].argument);
  if (read.failure()) return Result::failure(*read.failure());

  json command{{"type", "set_pitch_mode"}, {"farstead_id", farsteadId}, {"preserve_duration", preserveDuration}};
  // Options the caller left out are not put in the command, so the instance can tell them from an
  // explicit false.
  if (polyphonic) command["polyphonic"] = *polyphonic;
  if (cpuFriendlyMode) command["cpu_friendly_mode"] = *cpuFriendlyMode;
  if (legato) command["legato"] = *legato;
  for (std::size_t i = 0; i < std::size(kPitchNumbers); ++i) {
    if (!numbers[i]) continue;
    const PitchNumber& number = kPitchNumbers[i];
    float value = toSinglePrecision(*numbers[i]);
    // The test follows the rounding, so an attackMs of 1e39 becomes infinity and fails, while the
    // same portamentoMs goes on and is clamped to 1000.
    if (!std::isfinite(value) && number.rejectsNonFinite) return Result::failure(std::string("Invalid FARSTEAD ") + number.key);
    // Only portamentoMs can still be NaN here. It must be replaced first, because std::clamp would
    // hand a NaN back unchanged.
    if (std::isnan(value)) value = 0.0f;
    // Sent as the single-precision value widened to double.
    command[number.key] = static_cast<double>(std::clamp(value, 0.0f, number.high));
  }
  if (auto failed = sendControlCommand(registry, farsteadId, command)) return Result::failure(std::move(*failed));
  return Result::success();
}

}  // namespace tessarine::farstead
