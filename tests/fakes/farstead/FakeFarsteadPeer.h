#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// A stand-in for the companion plug-in: sends hellos and telemetry over UDP,
// records what comes back, and answers control connections from a script.
namespace tessarine::fakes {

using namespace std::chrono_literals;

// What the control server does on one connection.
struct FakeControlAnswer {
  enum class End { Close, Reset, Hold };

  bool readRequest = true;
  std::chrono::milliseconds delay{0};
  // Written in order, each after its pause.
  std::vector<std::pair<std::chrono::milliseconds, std::string>> chunks;
  // Hold keeps the connection open until the client closes it.
  End end = End::Close;

  static FakeControlAnswer line(const std::string& text);  // text and a line feed
  static FakeControlAnswer ok();
  static FakeControlAnswer refused(const std::string& error);
  static FakeControlAnswer state(const nlohmann::json& state);
  static FakeControlAnswer silent();
  static FakeControlAnswer closeWithoutByte();
  static FakeControlAnswer raw(std::string bytes, End end = End::Close);
};

struct FakeDatagram {
  std::string bytes;
  std::uint16_t fromPort = 0;
};

class FakeFarsteadPeer {
 public:
  // bindAddress is where the UDP socket sends from (127.0.0.2 stands for another host).
  explicit FakeFarsteadPeer(std::string farsteadId, const char* bindAddress = "127.0.0.1");
  ~FakeFarsteadPeer();
  FakeFarsteadPeer(const FakeFarsteadPeer&) = delete;
  FakeFarsteadPeer& operator=(const FakeFarsteadPeer&) = delete;

  const std::string& id() const { return id_; }
  std::uint16_t controlPort() const { return controlPort_; }
  std::uint16_t udpPort() const { return udpPort_; }

  // Discovery side.
  nlohmann::json hello() const;
  nlohmann::json telemetry() const;
  void sendRaw(std::uint16_t registryPort, std::string_view bytes);
  void send(std::uint16_t registryPort, const nlohmann::json& datagram) { sendRaw(registryPort, datagram.dump()); }
  void sendHello(std::uint16_t registryPort) { send(registryPort, hello()); }
  // Sends a hello and waits for its acknowledgement (the default is a hang
  // guard: a sanitized build on a loaded machine once took over 2 s).
  bool announce(std::uint16_t registryPort, std::chrono::milliseconds timeout = 30s);
  std::vector<FakeDatagram> received();
  bool waitForDatagrams(std::size_t count, std::chrono::milliseconds timeout);
  void startHeartbeat(std::uint16_t registryPort, std::chrono::milliseconds interval);
  void stopHeartbeat();

  // Control side. Answers are used one per connection; with none queued the
  // server answers {"ok":true}.
  void script(FakeControlAnswer answer);
  // Answers connections that have no scripted answer, from the request read.
  void respond(std::function<FakeControlAnswer(const nlohmann::json& request)> responder);
  std::vector<std::string> requestLines();  // raw bytes read, line feed included
  std::vector<nlohmann::json> commands();   // the lines parsed
  std::size_t connections();
  bool waitForConnections(std::size_t count, std::chrono::milliseconds timeout);

 private:
  void receiveDatagrams();
  void acceptConnections();
  void serve(int connection, FakeControlAnswer answer, bool scripted);
  bool pause(std::chrono::milliseconds duration);  // false when the peer is stopping

  std::string id_;
  int udp_ = -1;
  int listener_ = -1;
  int stopRead_ = -1;
  int stopWrite_ = -1;
  std::uint16_t udpPort_ = 0;
  std::uint16_t controlPort_ = 0;

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FakeDatagram> datagrams_;
  std::deque<FakeControlAnswer> answers_;
  std::function<FakeControlAnswer(const nlohmann::json&)> responder_;
  std::vector<std::string> lines_;
  std::size_t connections_ = 0;
  bool stopping_ = false;
  bool heartbeatRunning_ = false;

  std::thread udpThread_;
  std::thread tcpThread_;
  std::thread heartbeat_;
};

// A loopback port on which nothing listens. The port stays bound (never
// listening) while this lives, so no other socket of the machine can take it
// and start accepting between the test's choice and its connection attempt.
class FakeClosedPort {
 public:
  FakeClosedPort();
  ~FakeClosedPort();
  FakeClosedPort(const FakeClosedPort&) = delete;
  FakeClosedPort& operator=(const FakeClosedPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

// A listener that never accepts, with its backlog full, so that a connection
// attempt waits until the client gives up.
class FakeUnacceptingListener {
 public:
  FakeUnacceptingListener();
  ~FakeUnacceptingListener();
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> fillers_;
  std::uint16_t port_ = 0;
};

}  // namespace tessarine::fakes
