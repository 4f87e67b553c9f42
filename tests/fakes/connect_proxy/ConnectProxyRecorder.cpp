#include "ConnectProxyRecorder.h"
#include "LoopbackListener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string_view>

namespace tessarine::fakes {

namespace {

// Appends what arrives until `done` says enough, the peer closes, or a few
// seconds pass (a hang guard for a client that sends nothing).
template <typename Done>
void readUntil(int connection, const std::atomic<bool>& stopping, std::string& into, Done done) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    char buffer[16384];
    while (!stopping && !done(into) && std::chrono::steady_clock::now() < giveUp) {
        pollfd ready{connection, POLLIN, 0};
        if (::poll(&ready, 1, 50) <= 0) continue;
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) return;
        into.append(buffer, static_cast<std::size_t>(got));
    }
}

// A TLS record is a 5-byte header with its length in bytes 3 and 4.
bool wholeRecord(const std::string& bytes) {
    if (bytes.size() < 5) return false;
    const std::size_t length = (static_cast<unsigned char>(bytes[3]) << 8) | static_cast<unsigned char>(bytes[4]);
    return bytes.size() >= 5 + length;
}

}  // namespace

ConnectProxyRecorder::ConnectProxyRecorder() {
    listener_ = listenOnLoopback(0, port_, "the proxy recorder");
    acceptor_ = std::thread([this] { serve(); });
}

ConnectProxyRecorder::~ConnectProxyRecorder() {
    stopping_ = true;
    acceptor_.join();
    ::close(listener_);
}

std::string ConnectProxyRecorder::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<ProxiedConnection> ConnectProxyRecorder::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

void ConnectProxyRecorder::serve() {
    while (!stopping_) {
        const int connection = acceptWithin(listener_, 50);
        if (connection < 0) continue;
        ProxiedConnection seen = record(connection);
        ::close(connection);
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.push_back(std::move(seen));
    }
}

ProxiedConnection ConnectProxyRecorder::record(int connection) {
    ProxiedConnection seen;
    readUntil(connection, stopping_, seen.head,
              [](const std::string& bytes) { return bytes.find("\r\n\r\n") != std::string::npos; });
    const auto headEnd = seen.head.find("\r\n\r\n");
    if (headEnd == std::string::npos) return seen;
    seen.tunnel = seen.head.substr(headEnd + 4);
    seen.head.resize(headEnd + 4);
    if (!seen.head.starts_with("CONNECT ")) return seen;
    constexpr std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (::send(connection, established.data(), established.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(established.size()))
        return seen;
    readUntil(connection, stopping_, seen.tunnel, wholeRecord);
    return seen;
}

}  // namespace tessarine::fakes
