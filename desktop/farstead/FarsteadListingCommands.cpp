/*
 * Answers two read-only queries from the registry: the list of live instances and the latest
 * telemetry of one. Both build their reply inside readLive, which drops stale entries first and
 * holds the registry lock throughout, so a reply shows one consistent moment and its ages share
 * one clock reading. Replies use ordered JSON, which keeps members in the order they are assigned.
 */
#include "FarsteadCommands.h"

#include "FarsteadJson.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace tessarine::farstead {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using Result = FarsteadCommandResult;

// The cast truncates towards zero, so an age of 1.9 ms is reported as 1.
std::int64_t wholeMillisecondsSince(FarsteadInstant then, FarsteadInstant now) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - then).count();
}

ordered_json optionalText(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

// Pads to two digits without cutting longer numbers: slot 3 gives "FARSTEAD 03" and slot 120 gives
// "FARSTEAD 120".
std::string farsteadDisplayName(std::uint32_t slot) {
  char text[32];
  std::snprintf(text, sizeof text, "FARSTEAD %02u", static_cast<unsigned>(slot));
  return text;
}

Result listFarsteads(FarsteadRegistry& registry, const json&) {
  return registry.readLive([](const RegistryInner& inner, FarsteadInstant now) {
    // Sorting pointers avoids copying the entries. They stay valid because the lock is held until
    // the list is built.
    std::vector<const RegisteredFarstead*> live;
    live.reserve(inner.instances.size());
    for (const auto& [id, instance] : inner.instances) live.push_back(&instance);
    std::stable_sort(live.begin(), live.end(), [](auto* a, auto* b) { return a->slot < b->slot; });

    ordered_json list = ordered_json::array();
    for (const RegisteredFarstead* instance : live) {
      const auto owner = inner.owners.find(instance->farsteadId);
      ordered_json info;
      info["farsteadId"] = instance->farsteadId;
      info["persistentId"] = optionalText(instance->persistentId);
      info["sampleName"] = optionalText(instance->sampleName);
      info["slot"] = instance->slot;
      info["displayName"] = farsteadDisplayName(instance->slot);
      // Constant because the sweep has just removed each instance not seen within the liveness
      // window.
      info["connected"] = true;
      info["lastSeenMsAgo"] = wholeMillisecondsSince(instance->lastSeen, now);
      info["ownerId"] = owner == inner.owners.end() ? ordered_json(nullptr) : ordered_json(owner->second);
      list.push_back(std::move(info));
    }
    return Result::success(std::move(list));
  });
}

Result getFarsteadTelemetry(FarsteadRegistry& registry, const json& args) {
  FarsteadArgs read(args, "get_farstead_telemetry");
  const std::string farsteadId = read.string("farsteadId");
  if (read.failure()) return Result::failure(*read.failure());

  return registry.readLive([&](const RegistryInner& inner, FarsteadInstant now) {
    const auto it = inner.instances.find(farsteadId);
    // An unknown or stale instance and a live one without telemetry get the same answer, a
    // successful null, so callers must not expect an error here.
    if (it == inner.instances.end() || !it->second.telemetry) return Result::success(nullptr);
    const FarsteadTelemetrySnapshot& snapshot = *it->second.telemetry;
    const FarsteadTransport& t = snapshot.transport;
    ordered_json telemetry;
    telemetry["farsteadId"] = farsteadId;
    telemetry["playing"] = t.playing;
    telemetry["bpm"] = t.bpm;
    telemetry["timeInSamples"] = t.timeInSamples;
    telemetry["ppqPosition"] = t.ppqPosition;
    // Floats go through this helper so that 0.1f prints as 0.1 and not with the extra digits of
    // its double value.
    telemetry["loopPhase"] = singlePrecisionForJson(t.loopPhase);
    telemetry["midiNote"] = t.midiNote ? ordered_json(*t.midiNote) : ordered_json(nullptr);
    telemetry["noteName"] = optionalText(t.noteName);
    telemetry["velocity"] = singlePrecisionForJson(t.velocity);
    telemetry["pitchBend"] = singlePrecisionForJson(t.pitchBend);
    // Measured from the telemetry's own arrival, not from the last hello.
    telemetry["lastSeenMsAgo"] = wholeMillisecondsSince(snapshot.receivedAt, now);
    return Result::success(std::move(telemetry));
  });
}

}  // namespace tessarine::farstead
