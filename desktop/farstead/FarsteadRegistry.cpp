/*
 * Opens the loopback socket, runs the discovery thread and keeps the table of instances and owners
 * that it shares with that thread. The shared table is read and changed under the state's mutex,
 * while a separate control lock lets ownership commands run one at a time across several table
 * accesses. Shutdown goes through a pipe: one byte makes the thread's stop descriptor readable,
 * and stop then joins it.
 */
#include "FarsteadRegistry.h"

#include "FarsteadDiscovery.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>

namespace tessarine::farstead {
namespace {

std::string startFailure(const char* step, int error) {
  return std::string("FARSTEAD discovery could not ") + step + ": " + systemErrorText(error);
}

}  // namespace

// Instances go first, because the second pass drops owners whose instance is no longer listed. An
// instance seen exactly 3.5 seconds ago is still kept.
void removeStale(RegistryInner& inner, FarsteadInstant now) {
  std::erase_if(inner.instances, [&](const auto& entry) { return now - entry.second.lastSeen > kFarsteadLiveness; });
  std::erase_if(inner.owners, [&](const auto& entry) { return !inner.instances.contains(entry.first); });
}

// Slots start at 1 and gaps are reused: with 1, 2 and 4 taken the answer is 3, and with no
// instances it is 1.
std::uint32_t lowestFreeSlot(const RegistryInner& inner) {
  std::set<std::uint32_t> taken;
  for (const auto& [id, instance] : inner.instances) taken.insert(instance.slot);
  std::uint32_t slot = 1;
  while (taken.contains(slot)) ++slot;
  return slot;
}

// Waits for the mutex before reading the flag, since a failing holder sets it while still holding
// the mutex. The guard moved from on return no longer owns the lock, so its destructor leaves the
// flag alone.
std::optional<FarsteadControlLock::Guard> FarsteadControlLock::acquire() {
  Guard guard(*this);
  if (poisoned_) return std::nullopt;
  return guard;
}

FarsteadStartResult FarsteadRegistry::start(FarsteadRegistryOptions options) {
  UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (!socket.valid()) return {nullptr, startFailure("open its socket", errno)};

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(options.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return {nullptr, startFailure(("bind 127.0.0.1:" + std::to_string(options.port)).c_str(), errno)};
  }
  // Half a second, so a receive with no traffic returns instead of blocking for good.
  timeval timeout{0, 500'000};
  if (::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
    return {nullptr, startFailure("set its receive time-out", errno)};
  }
  // Reads the address back because port 0 lets the system choose; state->port must hold the real
  // port.
  socklen_t length = sizeof address;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return {nullptr, startFailure("read its socket address", errno)};
  }

  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return {nullptr, startFailure("create its stop signal", errno)};
  UniqueFd stopWait(pipeEnds[0]);
  UniqueFd stopSignal(pipeEnds[1]);

  // The clock and port are filled in before the thread exists, so these writes need no lock. The
  // thread gets its own shared pointer, which keeps the state alive while it runs.
  auto state = std::make_shared<FarsteadRegistryState>();
  state->clock = std::move(options.clock);
  state->port = ntohs(address.sin_port);

  std::thread thread;
  try {
    thread = std::thread(runFarsteadDiscovery, state, std::move(socket), std::move(stopWait));
  } catch (const std::system_error& error) {
    return {nullptr, startFailure("start its thread", error.code().value())};
  }
  // Linux allows 15 characters in a thread name.
  ::pthread_setname_np(thread.native_handle(), "tess-farstead");

  std::printf("[TESSARINE FARSTEAD] discovery listening on 127.0.0.1:%u\n", static_cast<unsigned>(state->port));
  std::fflush(stdout);
  // The constructor is private, so std::make_shared cannot reach it.
  return {std::shared_ptr<FarsteadRegistry>(new FarsteadRegistry(std::move(state), std::move(stopSignal), std::move(thread))),
          {}};
}

FarsteadRegistry::FarsteadRegistry(std::shared_ptr<FarsteadRegistryState> state, UniqueFd stopSignal, std::thread thread)
    : state_(std::move(state)), stopSignal_(std::move(stopSignal)), thread_(std::move(thread)) {}

// Destroying a std::thread that is still joinable ends the program, so it must be joined here if
// nobody called stop.
FarsteadRegistry::~FarsteadRegistry() { stop(); }

// The mutex lets concurrent callers queue up; later ones find the thread already joined and
// return. It must not run on the discovery thread, which would then wait for itself.
void FarsteadRegistry::stop() {
  std::lock_guard guard(stopMutex_);
  if (!thread_.joinable()) return;
  const char byte = 1;
  // The pipe is empty, so this one byte always fits.
  [[maybe_unused]] const auto written = ::write(stopSignal_.get(), &byte, 1);
  thread_.join();
  stopSignal_.reset();
}

std::optional<std::string> FarsteadRegistry::owner(const std::string& farsteadId) const {
  std::lock_guard guard(state_->lock);
  const auto it = state_->inner.owners.find(farsteadId);
  if (it == state_->inner.owners.end()) return std::nullopt;
  return it->second;
}

void FarsteadRegistry::setOwner(const std::string& farsteadId, const std::string& ownerId) {
  std::lock_guard guard(state_->lock);
  state_->inner.owners[farsteadId] = ownerId;
}

// Does nothing when the instance has been swept, so a late update cannot create a half-filled
// entry.
void FarsteadRegistry::setSampleName(const std::string& farsteadId, std::optional<std::string> name) {
  std::lock_guard guard(state_->lock);
  const auto it = state_->inner.instances.find(farsteadId);
  if (it != state_->inner.instances.end()) it->second.sampleName = std::move(name);
}

// Comparing and erasing under one lock keeps a newer owner's entry from being removed.
void FarsteadRegistry::removeOwnerIfEquals(const std::string& farsteadId, const std::string& ownerId) {
  std::lock_guard guard(state_->lock);
  const auto it = state_->inner.owners.find(farsteadId);
  if (it != state_->inner.owners.end() && it->second == ownerId) state_->inner.owners.erase(it);
}

std::optional<std::uint16_t> FarsteadRegistry::liveControlPort(const std::string& farsteadId) {
  // The return type is spelled out because the two returns have different types.
  return readLive([&](const RegistryInner& inner, FarsteadInstant) -> std::optional<std::uint16_t> {
    const auto it = inner.instances.find(farsteadId);
    if (it == inner.instances.end()) return std::nullopt;
    return it->second.controlPort;
  });
}

}  // namespace tessarine::farstead
