#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>

namespace tessarine::fakes {

inline constexpr std::string_view kConnectionEstablished = "HTTP/1.1 200 Connection established\r\n\r\n";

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

// Reads a request head into `head` (up to and including its blank line);
// whatever followed it in the same reads goes to `rest`. False without a
// whole head.
inline bool readRequestHead(int connection, const std::atomic<bool>& stopping, std::string& head, std::string& rest) {
    readUntil(connection, stopping, head,
              [](const std::string& bytes) { return bytes.find("\r\n\r\n") != std::string::npos; });
    const auto headEnd = head.find("\r\n\r\n");
    if (headEnd == std::string::npos) return false;
    rest = head.substr(headEnd + 4);
    head.resize(headEnd + 4);
    return true;
}

inline bool sendAll(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace tessarine::fakes
