// The companion plug-in as a program for the end-to-end tests: announces
// itself to the desktop's registry, answers control commands, and is driven
// by JSON lines on standard input:
//   {"refuse":"clear_sample","error":"text"}  refuse every command of a type
//   {"allow":"clear_sample"}                  answer it again
//   {"telemetry":{"bpm":133.5}}               send telemetry (null stops it)
//   {"commands":true}                         print the commands received
// Standard output gets one JSON line per answer; the first is {"ready":...}.
#include "FakeFarsteadPeer.h"

#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

using tessarine::fakes::FakeControlAnswer;
using tessarine::fakes::FakeFarsteadPeer;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {
constexpr std::uint16_t kRegistryPort = 45831;
}

int main(int argc, char** argv) {
  const std::string id = argc > 1 ? argv[1] : "e2e-farstead";
  const std::string persistentId = argc > 2 ? argv[2] : "e2e-persistent";
  FakeFarsteadPeer peer(id);

  std::mutex mutex;
  std::map<std::string, std::string> refused;
  std::optional<json> telemetry;
  json modes = {{"persistentId", persistentId}, {"sampleName", nullptr}, {"preserveDuration", false}, {"polyphonic", true},
                {"cpuFriendlyMode", false}, {"legato", false}, {"portamentoMs", 0}, {"attackMs", 1}, {"decayMs", 0},
                {"sustain", 1}, {"releaseMs", 5}};

  peer.respond([&](const json& request) {
    std::lock_guard lock(mutex);
    const std::string type = request.is_object() ? request.value("type", "") : "";
    if (auto r = refused.find(type); r != refused.end()) return FakeControlAnswer::refused(r->second);
    if (type == "get_state") return FakeControlAnswer::state(modes);
    return FakeControlAnswer::ok();
  });

  std::atomic<bool> running{true};
  std::thread beat([&] {
    json hello = peer.hello();
    hello["persistent_id"] = persistentId;
    while (running) {
      peer.send(kRegistryPort, hello);
      std::optional<json> t;
      {
        std::lock_guard lock(mutex);
        t = telemetry;
      }
      for (int i = 0; i < 5 && running; ++i) {
        if (t) peer.send(kRegistryPort, *t);
        std::this_thread::sleep_for(100ms);
      }
    }
  });

  if (!peer.waitForDatagrams(1, 10s)) {
    std::cout << json{{"ready", false}}.dump() << std::endl;
    running = false;
    beat.join();
    return 1;
  }
  std::cout << json{{"ready", true}, {"farsteadId", id}, {"controlPort", peer.controlPort()}}.dump() << std::endl;

  std::string line;
  while (std::getline(std::cin, line)) {
    const json order = json::parse(line, nullptr, false);
    if (!order.is_object()) {
      std::cout << json{{"error", "not a JSON object"}}.dump() << std::endl;
      continue;
    }
    std::lock_guard lock(mutex);
    if (order.contains("refuse")) refused[order.value("refuse", "")] = order.value("error", "refused");
    if (order.contains("allow")) refused.erase(order.value("allow", ""));
    if (order.contains("telemetry")) {
      if (order["telemetry"].is_object()) {
        json t = peer.telemetry();
        t.update(order["telemetry"]);
        telemetry = t;
      } else {
        telemetry.reset();
      }
    }
    json answer = {{"ok", true}};
    if (order.contains("commands")) answer["commands"] = peer.commands();
    std::cout << answer.dump() << std::endl;
  }
  running = false;
  beat.join();
  return 0;
}
