#pragma once

#include "FarsteadDatagrams.h"
#include "FarsteadSocket.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>

// The registry of live companion plug-in instances, fed by the discovery thread.
namespace tessarine::farstead {

inline constexpr std::uint16_t kFarsteadDiscoveryPort = 45831;
inline constexpr std::uint16_t kHelperServicePort = 8010;
inline constexpr std::chrono::nanoseconds kFarsteadLiveness = std::chrono::seconds(3) + std::chrono::milliseconds(500);

using FarsteadInstant = std::chrono::steady_clock::time_point;
using FarsteadClock = std::function<FarsteadInstant()>;

struct FarsteadTelemetrySnapshot {
  FarsteadTransport transport;  // clamped
  FarsteadInstant receivedAt;
};

// IPv4 address and port in host order.
struct FarsteadEndpoint {
  std::uint32_t address = 0;
  std::uint16_t port = 0;
  bool operator==(const FarsteadEndpoint&) const = default;
};

struct RegisteredFarstead {
  std::string farsteadId;
  std::optional<std::string> persistentId;
  std::optional<std::string> sampleName;
  std::optional<FarsteadTelemetrySnapshot> telemetry;
  FarsteadInstant lastSeen;
  std::uint16_t controlPort = 0;
  std::uint32_t slot = 0;
  // Where the hello that created the entry came from; hellos from elsewhere are ignored.
  FarsteadEndpoint source;
};

struct RegistryInner {
  std::unordered_map<std::string, RegisteredFarstead> instances;
  std::unordered_map<std::string, std::string> owners;
};

// The caller holds the registry lock for both.
void removeStale(RegistryInner& inner, FarsteadInstant now);
std::uint32_t lowestFreeSlot(const RegistryInner& inner);

// What the registry lock guards, shared by the registry and its discovery thread.
struct FarsteadRegistryState {
  std::mutex lock;
  RegistryInner inner;
  FarsteadClock clock;
  std::uint16_t port = 0;

  FarsteadInstant now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
};

// Serialises the ownership commands. A holder that leaves through an exception
// poisons it for the life of the process.
class FarsteadControlLock {
 public:
  class Guard {
   public:
    explicit Guard(FarsteadControlLock& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&&) = default;
    ~Guard() {
      if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
    }

   private:
    FarsteadControlLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  // None when the lock is poisoned.
  std::optional<Guard> acquire();
  bool poisoned() const { return poisoned_; }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
};

struct FarsteadRegistryOptions {
  std::uint16_t port = kFarsteadDiscoveryPort;  // 0 picks a free port (tests)
  FarsteadClock clock;                          // the monotonic clock when empty
};

class FarsteadRegistry;

struct FarsteadStartResult {
  std::shared_ptr<FarsteadRegistry> registry;  // null on failure
  std::string error;
};

class FarsteadRegistry {
 public:
  // Binds the discovery socket on 127.0.0.1 and starts the discovery thread.
  static FarsteadStartResult start(FarsteadRegistryOptions options = {});

  FarsteadRegistry(const FarsteadRegistry&) = delete;
  FarsteadRegistry& operator=(const FarsteadRegistry&) = delete;
  ~FarsteadRegistry();

  // Stops and joins the discovery thread; safe to call more than once.
  void stop();

  std::uint16_t port() const { return state_->port; }
  FarsteadInstant now() const { return state_->now(); }

  std::optional<std::string> owner(const std::string& farsteadId) const;
  void setOwner(const std::string& farsteadId, const std::string& ownerId);
  void setSampleName(const std::string& farsteadId, std::optional<std::string> name);
  void removeOwnerIfEquals(const std::string& farsteadId, const std::string& ownerId);

  // Sweeps, then answers the control port of a live instance.
  std::optional<std::uint16_t> liveControlPort(const std::string& farsteadId);

  // Sweeps and calls read(const RegistryInner&, FarsteadInstant now) under the registry lock.
  template <class Read>
  auto readLive(Read&& read) {
    std::lock_guard guard(state_->lock);
    const FarsteadInstant now = state_->now();
    removeStale(state_->inner, now);
    return read(static_cast<const RegistryInner&>(state_->inner), now);
  }

  FarsteadControlLock& control() { return control_; }

 private:
  FarsteadRegistry(std::shared_ptr<FarsteadRegistryState> state, UniqueFd stopSignal, std::thread thread);

  std::shared_ptr<FarsteadRegistryState> state_;
  FarsteadControlLock control_;
  UniqueFd stopSignal_;
  std::thread thread_;
  std::mutex stopMutex_;
};

}  // namespace tessarine::farstead
