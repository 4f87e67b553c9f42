/*
 * Gives registry tests a running registry and short ways to call commands on it. SetUp starts it
 * on a free port with a clock the test moves by hand; startRegistry(false) replaces it with one on
 * real time. run and failure call a command function directly on the registry, and the list and
 * telemetry helpers build on run.
 */
#pragma once

#include "FakeFarsteadPeer.h"
#include "FarsteadCommands.h"
#include "FarsteadRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace tessarine::farstead::testing {

using namespace std::chrono_literals;
using fakes::FakeControlAnswer;
using fakes::FakeFarsteadPeer;
using nlohmann::json;

// A monotonic clock that moves only when the test says so.
class ManualClock {
 public:
  // The returned function keeps a pointer to this object, so the clock must outlive the registry
  // that uses it.
  FarsteadClock function() {
    return [this] { return base_ + std::chrono::nanoseconds(offset_.load()); };
  }
  void advance(std::chrono::nanoseconds by) { offset_ += by.count(); }

 private:
  FarsteadInstant base_ = std::chrono::steady_clock::now();
  // Atomic, so that the test can advance the clock while another thread reads it.
  std::atomic<std::int64_t> offset_{0};
};

// A registry on a free port; with a manual clock unless the test wants real time.
class RegistryFixture : public ::testing::Test {
 protected:
  void SetUp() override { startRegistry(true); }

  void startRegistry(bool manualClock) {
    registry.reset();
    FarsteadRegistryOptions options;
    // Port 0 lets the system pick a free port; port() tells which.
    options.port = 0;
    if (manualClock) options.clock = clock.function();
    FarsteadStartResult started = FarsteadRegistry::start(std::move(options));
    ASSERT_TRUE(started.registry) << started.error;
    registry = std::move(started.registry);
  }

  std::uint16_t port() const { return registry->port(); }

  json run(FarsteadCommandFunction command, const json& args = json::object()) {
    const FarsteadCommandResult result = command(*registry, args);
    EXPECT_TRUE(result.ok) << result.message;
    return json::parse(result.value.dump());
  }

  std::string failure(FarsteadCommandFunction command, const json& args) {
    const FarsteadCommandResult result = command(*registry, args);
    EXPECT_FALSE(result.ok) << "answered " << result.value.dump();
    return result.message;
  }

  json list() { return run(listFarsteads); }
  json telemetryOf(const std::string& id) { return run(getFarsteadTelemetry, {{"farsteadId", id}}); }

  bool waitForTelemetry(const std::string& id) {
    // Measured in real time, because the manual clock would never reach a deadline by itself.
    const auto deadline = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (!telemetryOf(id).is_null()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Declared before registry, so it is destroyed after it.
  ManualClock clock;
  std::shared_ptr<FarsteadRegistry> registry;
};

}  // namespace tessarine::farstead::testing
