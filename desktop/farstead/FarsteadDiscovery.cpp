#include "FarsteadDiscovery.h"

#include "FarsteadDatagrams.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <exception>

namespace tessarine::farstead {
namespace {

using State = FarsteadRegistryState;

bool isRefusedControlPort(const State& state, std::uint16_t port) {
  // A peer must not point control commands at the application's own services.
  return port == kFarsteadDiscoveryPort || port == kHelperServicePort || port == state.port;
}

void sweep(State& state) {
  std::lock_guard guard(state.lock);
  removeStale(state.inner, state.now());
}

// Answers whether the hello is acknowledged.
bool applyHello(State& state, FarsteadHello&& hello, const FarsteadEndpoint& source) {
  if (isRefusedControlPort(state, hello.controlPort)) return false;
  std::lock_guard guard(state.lock);
  const FarsteadInstant now = state.now();
  removeStale(state.inner, now);
  auto& instances = state.inner.instances;
  const auto it = instances.find(hello.farsteadId);
  if (it != instances.end()) {
    RegisteredFarstead& known = it->second;
    if (known.source != source) return false;
    known.lastSeen = now;
    known.controlPort = hello.controlPort;
    known.persistentId = std::move(hello.persistentId);
    known.sampleName = std::move(hello.sampleName);
    return true;
  }
  RegisteredFarstead entry;
  entry.farsteadId = hello.farsteadId;
  entry.persistentId = std::move(hello.persistentId);
  entry.sampleName = std::move(hello.sampleName);
  entry.lastSeen = now;
  entry.controlPort = hello.controlPort;
  entry.slot = lowestFreeSlot(state.inner);
  entry.source = source;
  instances.emplace(std::move(hello.farsteadId), std::move(entry));
  return true;
}

void applyTelemetry(State& state, FarsteadTelemetryPacket&& packet, const FarsteadEndpoint& source) {
  std::lock_guard guard(state.lock);
  const FarsteadInstant now = state.now();
  removeStale(state.inner, now);
  const auto it = state.inner.instances.find(packet.farsteadId);
  // Like its hellos, an instance's telemetry counts only from the source
  // bound to it: another local process must not move its tempo or play head.
  if (it == state.inner.instances.end() || it->second.source != source) return;
  FarsteadTelemetrySnapshot snapshot{std::move(packet.transport), now};
  FarsteadTransport& t = snapshot.transport;
  t.loopPhase = std::clamp(t.loopPhase, 0.0f, 1.0f);
  t.velocity = std::clamp(t.velocity, 0.0f, 1.0f);
  t.pitchBend = std::clamp(t.pitchBend, -1.0f, 1.0f);
  // Only hellos keep an instance alive: last_seen stays.
  it->second.telemetry = std::move(snapshot);
}

void sendAck(int socket, const sockaddr_in& to) {
  // A lost acknowledgement is repaired by the next hello.
  [[maybe_unused]] const auto sent = ::sendto(socket, kFarsteadAck.data(), kFarsteadAck.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                                              reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Waits on the stop descriptor; answers true when stop was asked for.
bool waitForStop(int stopWait, int milliseconds) {
  pollfd stop{stopWait, POLLIN, 0};
  return ::poll(&stop, 1, milliseconds) > 0;
}

}  // namespace

void runFarsteadDiscovery(std::shared_ptr<FarsteadRegistryState> state, UniqueFd socket, UniqueFd stopWait) {
  std::array<char, kMaxDatagramBytes> buffer{};
  for (;;) {
    std::array<pollfd, 2> waits{{{socket.get(), POLLIN, 0}, {stopWait.get(), POLLIN, 0}}};
    const int ready = ::poll(waits.data(), waits.size(), 500);
    if (ready < 0 && errno == EINTR) continue;
    if (ready > 0 && waits[1].revents != 0) return;
    if (ready == 0) {
      sweep(*state);
      continue;
    }

    sockaddr_in from{};
    socklen_t fromLength = sizeof from;
    // A longer datagram is cut to the buffer's size.
    const ssize_t received = ready < 0 ? -1
                                       : ::recvfrom(socket.get(), buffer.data(), buffer.size(), MSG_DONTWAIT,
                                                    reinterpret_cast<sockaddr*>(&from), &fromLength);
    if (received < 0) {
      const int error = errno;
      if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) {
        sweep(*state);
        continue;
      }
      std::fprintf(stderr, "[TESSARINE FARSTEAD] discovery socket error: %s\n", systemErrorText(error).c_str());
      if (waitForStop(stopWait.get(), 250)) return;
      continue;
    }

    if (from.sin_family != AF_INET || ntohl(from.sin_addr.s_addr) != INADDR_LOOPBACK) continue;
    const FarsteadEndpoint source{ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)};

    // An exception here would end the process; the datagram is dropped instead.
    try {
      FarsteadDatagram datagram = decodeFarsteadDatagram({buffer.data(), static_cast<std::size_t>(received)});
      if (auto* hello = std::get_if<FarsteadHello>(&datagram)) {
        if (applyHello(*state, std::move(*hello), source)) sendAck(socket.get(), from);
      } else if (auto* telemetry = std::get_if<FarsteadTelemetryPacket>(&datagram)) {
        applyTelemetry(*state, std::move(*telemetry), source);
      }
    } catch (const std::exception&) {
    }
  }
}

}  // namespace tessarine::farstead
