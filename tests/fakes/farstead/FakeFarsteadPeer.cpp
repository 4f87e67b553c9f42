/*
 * Plays one plug-in instance over loopback sockets, UDP for discovery and TCP for control
 * requests. One thread records datagrams, another accepts connections and serves them one at a
 * time, and an optional third repeats the hello. They share the records, queued answers and flags
 * with the test's thread under mutex_, and changed_ wakes whoever waits for one of these to
 * change. On shutdown a byte in the stop pipe ends waits on sockets, while stopping_ ends timed
 * waits. Two smaller fakes at the end give a port that refuses connections and one that leaves
 * them hanging.
 */
#include "FakeFarsteadPeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace tessarine::fakes {
namespace {

sockaddr_in loopback(std::uint16_t port, const char* address = "127.0.0.1") {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &a.sin_addr);
  return a;
}

std::uint16_t boundPort(int fd) {
  sockaddr_in a{};
  socklen_t length = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
  return ntohs(a.sin_port);
}

int checked(int result, const char* what) {
  if (result < 0) throw std::runtime_error(std::string("fake plug-in peer: ") + what + " failed");
  return result;
}

// Waits for the fd or the stop pipe; true when the fd is ready.
bool waitReadable(int fd, int stopFd, int milliseconds) {
  // A negative limit waits without end. The stop pipe wins even when both are ready, so a busy
  // socket can't delay shutdown.
  pollfd waits[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  const int ready = ::poll(waits, 2, milliseconds);
  return ready > 0 && waits[1].revents == 0 && waits[0].revents != 0;
}

}  // namespace

FakeControlAnswer FakeControlAnswer::line(const std::string& text) { return raw(text + "\n"); }
FakeControlAnswer FakeControlAnswer::ok() { return line(R"({"ok":true})"); }
FakeControlAnswer FakeControlAnswer::refused(const std::string& error) {
  return line(nlohmann::json{{"ok", false}, {"error", error}}.dump());
}
FakeControlAnswer FakeControlAnswer::state(const nlohmann::json& state) {
  return line(nlohmann::json{{"ok", true}, {"state", state}}.dump());
}
// With no chunks and End::Hold, serve() reads the request and then sends nothing until the client
// leaves or the peer stops.
FakeControlAnswer FakeControlAnswer::silent() {
  FakeControlAnswer answer;
  answer.end = End::Hold;
  return answer;
}
FakeControlAnswer FakeControlAnswer::closeWithoutByte() { return FakeControlAnswer{}; }
FakeControlAnswer FakeControlAnswer::raw(std::string bytes, End end) {
  FakeControlAnswer answer;
  answer.chunks.push_back({0ms, std::move(bytes)});
  answer.end = end;
  return answer;
}

FakeFarsteadPeer::FakeFarsteadPeer(std::string farsteadId, const char* bindAddress) : id_(std::move(farsteadId)) {
  int ends[2];
  checked(::pipe2(ends, O_CLOEXEC), "pipe");
  stopRead_ = ends[0];
  stopWrite_ = ends[1];

  udp_ = checked(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), "udp socket");
  sockaddr_in udpAddress = loopback(0, bindAddress);
  checked(::bind(udp_, reinterpret_cast<sockaddr*>(&udpAddress), sizeof udpAddress), "udp bind");
  udpPort_ = boundPort(udp_);

  listener_ = checked(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "tcp socket");
  sockaddr_in tcpAddress = loopback(0);
  checked(::bind(listener_, reinterpret_cast<sockaddr*>(&tcpAddress), sizeof tcpAddress), "tcp bind");
  checked(::listen(listener_, 16), "listen");
  controlPort_ = boundPort(listener_);

  // Started last: the threads use the descriptors without a lock, so these must be set before
  // either runs.
  udpThread_ = std::thread([this] { receiveDatagrams(); });
  tcpThread_ = std::thread([this] { acceptConnections(); });
}

FakeFarsteadPeer::~FakeFarsteadPeer() {
  stopHeartbeat();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  const char byte = 1;
  // Nobody reads this byte, so the pipe stays readable and one write ends the socket waits of both
  // threads. The joins must come before the closes, or a thread could poll a descriptor number
  // already closed or reused.
  [[maybe_unused]] const auto written = ::write(stopWrite_, &byte, 1);
  udpThread_.join();
  tcpThread_.join();
  ::close(udp_);
  if (listener_ >= 0) ::close(listener_);
  ::close(stopRead_);
  ::close(stopWrite_);
}

nlohmann::json FakeFarsteadPeer::hello() const {
  return {{"type", "tessarine_farstead_hello"}, {"protocol", 2}, {"farstead_id", id_}, {"control_port", controlPort_}};
}

nlohmann::json FakeFarsteadPeer::telemetry() const {
  return {{"type", "tessarine_farstead_telemetry"},
          {"protocol", 2},
          {"farstead_id", id_},
          {"playing", true},
          {"bpm", 120.0},
          {"time_in_samples", 96000},
          {"ppq_position", 4.0},
          {"loop_phase", 0.25},
          {"midi_note", 60},
          {"note_name", "C4"},
          {"velocity", 0.5},
          {"pitch_bend", 0.0}};
}

// Uses the socket that receiveDatagrams() reads, so a reply to the sender's address lands in
// datagrams_.
void FakeFarsteadPeer::sendRaw(std::uint16_t registryPort, std::string_view bytes) {
  const sockaddr_in to = loopback(registryPort);
  ::sendto(udp_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool FakeFarsteadPeer::announce(std::uint16_t registryPort, std::chrono::milliseconds timeout) {
  // Counted before sending, or a quick reply could already be in the count and the wait would want
  // one more. With 3 datagrams recorded, this waits for a fourth.
  const std::size_t before = received().size();
  sendHello(registryPort);
  return waitForDatagrams(before + 1, timeout);
}

std::vector<FakeDatagram> FakeFarsteadPeer::received() {
  std::lock_guard lock(mutex_);
  return datagrams_;
}

bool FakeFarsteadPeer::waitForDatagrams(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return datagrams_.size() >= count; });
}

void FakeFarsteadPeer::startHeartbeat(std::uint16_t registryPort, std::chrono::milliseconds interval) {
  // Assigning to a std::thread that is still joinable ends the program, so an earlier heartbeat is
  // joined first. The flag is set before the new thread starts, or its loop could end without a
  // hello.
  stopHeartbeat();
  {
    std::lock_guard lock(mutex_);
    heartbeatRunning_ = true;
  }
  heartbeat_ = std::thread([this, registryPort, interval] {
    std::unique_lock lock(mutex_);
    while (heartbeatRunning_ && !stopping_) {
      lock.unlock();
      sendHello(registryPort);
      lock.lock();
      // The condition lets a stop cut a long interval short, while notifications for datagrams or
      // connections don't.
      changed_.wait_for(lock, interval, [&] { return !heartbeatRunning_ || stopping_; });
    }
  });
}

void FakeFarsteadPeer::stopHeartbeat() {
  {
    std::lock_guard lock(mutex_);
    heartbeatRunning_ = false;
  }
  changed_.notify_all();
  if (heartbeat_.joinable()) heartbeat_.join();
}

void FakeFarsteadPeer::script(FakeControlAnswer answer) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(answer));
}

void FakeFarsteadPeer::respond(std::function<FakeControlAnswer(const nlohmann::json&)> responder) {
  std::lock_guard lock(mutex_);
  responder_ = std::move(responder);
}

std::vector<std::string> FakeFarsteadPeer::requestLines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<nlohmann::json> FakeFarsteadPeer::commands() {
  std::vector<nlohmann::json> parsed;
  // Exceptions are off, so a line that isn't JSON becomes a discarded value and the result keeps
  // one entry per request line.
  for (const std::string& line : requestLines()) parsed.push_back(nlohmann::json::parse(line, nullptr, false));
  return parsed;
}

std::size_t FakeFarsteadPeer::connections() {
  std::lock_guard lock(mutex_);
  return connections_;
}

bool FakeFarsteadPeer::waitForConnections(std::size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return connections_ >= count; });
}

void FakeFarsteadPeer::receiveDatagrams() {
  // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short. An
  // empty one gives n = 0 and is recorded too.
  char buffer[65536];
  for (;;) {
    if (!waitReadable(udp_, stopRead_, -1)) return;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    const ssize_t n = ::recvfrom(udp_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0) continue;
    {
      std::lock_guard lock(mutex_);
      datagrams_.push_back({std::string(buffer, static_cast<std::size_t>(n)), ntohs(from.sin_port)});
    }
    changed_.notify_all();
  }
}

void FakeFarsteadPeer::acceptConnections() {
  for (;;) {
    if (!waitReadable(listener_, stopRead_, -1)) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
      if (!pause(10ms)) return;
      continue;
    }
    FakeControlAnswer answer = FakeControlAnswer::ok();
    bool scripted = false;
    {
      std::lock_guard lock(mutex_);
      ++connections_;
      // Taken on accept, before a byte is read, so a client that connects and sends nothing still
      // uses up an answer.
      if (!answers_.empty()) {
        answer = std::move(answers_.front());
        answers_.pop_front();
        scripted = true;
      }
    }
    changed_.notify_all();
    serve(connection, std::move(answer), scripted);
  }
}

void FakeFarsteadPeer::serve(int connection, FakeControlAnswer answer, bool scripted) {
  if (answer.readRequest) {
    std::string line;
    char byte = 0;
    // One byte at a time, so nothing after the line feed is consumed. The 5 s limit applies to
    // each byte, not to the whole line. A timeout or a close ends the line early, and whatever
    // came is recorded, even if empty.
    while (waitReadable(connection, stopRead_, 5000) && ::recv(connection, &byte, 1, 0) == 1) {
      line += byte;
      if (byte == '\n') break;
    }
    {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
      // A queued answer goes before the responder. The responder runs with mutex_ held, so it must
      // not call a method of this peer that locks it.
      if (!scripted && responder_) answer = responder_(nlohmann::json::parse(line, nullptr, false));
    }
    changed_.notify_all();
  }
  bool running = pause(answer.delay);
  for (const auto& [wait, bytes] : answer.chunks) {
    // The pause precedes its chunk: {0ms, "a"}, {50ms, "b"} sends b about 50 ms after a. A stop
    // during a pause drops the rest.
    if (!running || !(running = pause(wait))) break;
    if (::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) break;  // the client gave up
  }
  if (running && answer.end == FakeControlAnswer::End::Hold) {
    // Until the client gives up and closes its end.
    char sink[256];
    while (waitReadable(connection, stopRead_, -1) && ::recv(connection, sink, sizeof sink, 0) > 0) {
    }
  }
  if (answer.end == FakeControlAnswer::End::Reset) {
    // Lingering for zero seconds makes close() reset the connection instead of ending the stream
    // normally.
    const linger abort{1, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  }
  ::close(connection);
}

bool FakeFarsteadPeer::pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // wait_for returns the condition's value, so a full pause gives true and a stop gives false at
  // once. A zero duration just checks stopping_.
  return !changed_.wait_for(lock, duration, [&] { return stopping_; });
}

FakeClosedPort::FakeClosedPort() {
  // Bound without a listen(), so the kernel refuses connection attempts at once, unlike
  // FakeUnacceptingListener, where they hang.
  socket_ = checked(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "tcp socket");
  sockaddr_in address = loopback(0);
  checked(::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address), "tcp bind");
  port_ = boundPort(socket_);
}

FakeClosedPort::~FakeClosedPort() { ::close(socket_); }

FakeUnacceptingListener::FakeUnacceptingListener() {
  listener_ = checked(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "tcp socket");
  sockaddr_in address = loopback(0);
  checked(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address), "tcp bind");
  checked(::listen(listener_, 0), "listen");
  port_ = boundPort(listener_);
  // Fill the accept queue until the kernel counts it over its limit: from
  // then on every connection attempt is left hanging. (Its own count, not a
  // connect that seems slow, which on a loaded machine may just be late.)
  for (int i = 0; i < 64; ++i) {
    const int filler = checked(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0), "filler socket");
    fillers_.push_back(filler);
    sockaddr_in to = loopback(port_);
    // A non-blocking connect can return before the handshake ends. Waiting up to 200 ms gives it
    // time to reach the accept queue before the count is read.
    if (::connect(filler, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
      pollfd wait{filler, POLLOUT, 0};
      ::poll(&wait, 1, 200);
    }
    // For a listener, the kernel reports the accept queue's length and limit here.
    tcp_info info{};
    socklen_t size = sizeof info;
    checked(::getsockopt(listener_, IPPROTO_TCP, TCP_INFO, &info, &size), "accept queue");
    // The queue must exceed its limit, not just reach it. With a backlog of 0, one queued
    // connection is enough: 1 > 0.
    if (info.tcpi_unacked > info.tcpi_sacked) return;
  }
  throw std::runtime_error("fake plug-in peer: could not fill the accept queue");
}

FakeUnacceptingListener::~FakeUnacceptingListener() {
  for (const int filler : fillers_) ::close(filler);
  ::close(listener_);
}

}  // namespace tessarine::fakes
