/*
 * Handles the commands that depend on which module owns an instance: loading and clearing its
 * sample, live sync and processing settings. Each one checks its arguments, takes the control
 * lock, compares the recorded owner with the caller, and only then sends to the instance. Binding
 * and unbinding update the registry after the instance has accepted the command, so a failed send
 * leaves the recorded owner and sample name as they were.
 */
#include "FarsteadCommands.h"

#include "FarsteadControlChannel.h"
#include "unicode_text/UnicodeText.h"

#include <sys/stat.h>

namespace tessarine::farstead {
namespace {

using nlohmann::json;
using Result = FarsteadCommandResult;

constexpr const char* kControlUnavailable = "FARSTEAD control is unavailable";

json controlCommand(const char* type, const std::string& farsteadId) {
  return json{{"type", type}, {"farstead_id", farsteadId}};
}

// Returns the reason for refusal, or nothing when the caller is the owner; a true result therefore
// means no.
std::optional<std::string> requireOwner(const std::optional<std::string>& current, const std::string& ownerId) {
  if (!current) return "FARSTEAD is not owned by this TESSARINE module";
  if (*current != ownerId) return "FARSTEAD ownership has moved to another TESSARINE module";
  return std::nullopt;
}

// Uses stat, which follows symbolic links, so a link to a regular file passes. Directories,
// missing paths and paths that cannot be examined give false.
bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// Accepts both slash styles, so "C:\a\kick.wav" and "/a/kick.wav" both give "kick.wav". A path
// ending in a separator gives an empty string.
std::string lastPathComponent(const std::string& path) {
  const auto separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

// The commands that need ownership and send one command to the instance.
Result sendAsOwner(FarsteadRegistry& registry, const std::string& farsteadId, const std::string& ownerId,
                   const json& command) {
  // The guard stays alive until the send has finished. Releasing it after the owner check would
  // let another module take the instance before the command went out.
  const auto guard = registry.control().acquire();
  if (!guard) return Result::failure(kControlUnavailable);
  if (auto refused = requireOwner(registry.owner(farsteadId), ownerId)) return Result::failure(std::move(*refused));
  if (auto failed = sendControlCommand(registry, farsteadId, command)) return Result::failure(std::move(*failed));
  return Result::success();
}

}  // namespace

// Uses the caller's name unless it is absent or blank, in which case the file name stands in. The
// length limit comes last, so trimmed white space and dropped control characters do not count
// towards the 256.
std::string farsteadSampleName(const std::optional<std::string>& sampleName, const std::string& inputPath) {
  const std::string chosen =
      sampleName && text::has_non_white_space(*sampleName) ? *sampleName : lastPathComponent(inputPath);
  const std::string cleaned = text::drop_control_characters(text::trim_unicode_white_space(chosen));
  // Each ill-formed byte counts as one character, so that none passes uncounted.
  return text::first_scalars(cleaned, 256, text::IllFormed::per_byte);
}

// Loads a sample into an instance and records the caller as its owner. Without takeOwnership the
// caller must own it already; with it, an instance that is free or owned by someone else is reset
// first and then claimed.
Result bindFarsteadSample(FarsteadRegistry& registry, const json& args) {
  FarsteadArgs read(args, "bind_farstead_sample");
  const std::string farsteadId = read.string("farsteadId");
  const std::string inputPath = read.string("inputPath");
  const std::string ownerId = read.string("ownerId");
  const bool takeOwnership = read.optionalBoolean("takeOwnership").value_or(false);
  const std::optional<std::string> sampleName = read.optionalString("sampleName");
  if (read.failure()) return Result::failure(*read.failure());

  if (!isRegularFile(inputPath)) return Result::failure("The sample file no longer exists");
  if (!text::has_non_white_space(ownerId)) return Result::failure("FARSTEAD owner is missing");

  // Held across the reset, the load and the registry updates that follow.
  const auto guard = registry.control().acquire();
  if (!guard) return Result::failure(kControlUnavailable);

  const std::optional<std::string> current = registry.owner(farsteadId);
  if (!takeOwnership) {
    if (auto refused = requireOwner(current, ownerId)) return Result::failure(std::move(*refused));
  } else if (current != ownerId) {
    json liveSync = controlCommand("set_live_sync", farsteadId);
    liveSync["enabled"] = false;
    if (auto failed = sendControlCommand(registry, farsteadId, liveSync)) return Result::failure(std::move(*failed));
    if (auto failed = sendControlCommand(registry, farsteadId, controlCommand("clear_processing", farsteadId))) {
      return Result::failure(std::move(*failed));
    }
  }

  // The same cleaned name goes to the instance and into the registry, so both agree.
  const std::string name = farsteadSampleName(sampleName, inputPath);
  json load = controlCommand("load_sample", farsteadId);
  load["path"] = inputPath;
  load["sample_name"] = name;
  if (auto failed = sendControlCommand(registry, farsteadId, load)) return Result::failure(std::move(*failed));

  // Reached only after the load succeeded. An earlier return leaves the previous owner recorded,
  // even if the reset commands had already gone out.
  registry.setOwner(farsteadId, ownerId);
  registry.setSampleName(farsteadId, name);
  return Result::success();
}

// Releasing is harmless to repeat: a second call finds no matching owner and succeeds without
// sending anything.
Result unbindFarstead(FarsteadRegistry& registry, const json& args) {
  FarsteadArgs read(args, "unbind_farstead");
  const std::string farsteadId = read.string("farsteadId");
  const std::string ownerId = read.string("ownerId");
  if (read.failure()) return Result::failure(*read.failure());

  const auto guard = registry.control().acquire();
  if (!guard) return Result::failure(kControlUnavailable);
  // Someone who does not own the instance has nothing to release.
  if (requireOwner(registry.owner(farsteadId), ownerId)) return Result::success();
  // Ownership is kept when this send fails, so the owner can try again.
  if (auto failed = sendControlCommand(registry, farsteadId, controlCommand("clear_sample", farsteadId))) {
    return Result::failure(std::move(*failed));
  }
  registry.removeOwnerIfEquals(farsteadId, ownerId);
  registry.setSampleName(farsteadId, std::nullopt);
  return Result::success();
}

Result setFarsteadLiveSync(FarsteadRegistry& registry, const json& args) {
  FarsteadArgs read(args, "set_farstead_live_sync");
  const std::string farsteadId = read.string("farsteadId");
  const bool enabled = read.boolean("enabled");
  const std::string ownerId = read.string("ownerId");
  if (read.failure()) return Result::failure(*read.failure());
  // The owner check is left to sendAsOwner, which makes it under the control lock.
  json command = controlCommand("set_live_sync", farsteadId);
  command["enabled"] = enabled;
  return sendAsOwner(registry, farsteadId, ownerId, command);
}

Result clearFarsteadProcessing(FarsteadRegistry& registry, const json& args) {
  FarsteadArgs read(args, "clear_farstead_processing");
  const std::string farsteadId = read.string("farsteadId");
  const std::string ownerId = read.string("ownerId");
  if (read.failure()) return Result::failure(*read.failure());
  return sendAsOwner(registry, farsteadId, ownerId, controlCommand("clear_processing", farsteadId));
}

Result updateFarsteadProcessing(FarsteadRegistry& registry, const json& args) {
  FarsteadArgs read(args, "update_farstead_processing");
  const std::string farsteadId = read.string("farsteadId");
  const std::string settingsJson = read.string("settingsJson");
  const std::string ownerId = read.string("ownerId");
  if (read.failure()) return Result::failure(*read.failure());
  // Blank text is refused here, before the lock is taken or the owner looked up.
  if (!text::has_non_white_space(settingsJson)) return Result::failure("Processing settings are empty");
  // Passed through as text: the instance parses its own settings.
  json command = controlCommand("update_processing", farsteadId);
  command["settings_json"] = settingsJson;
  return sendAsOwner(registry, farsteadId, ownerId, command);
}

}  // namespace tessarine::farstead
