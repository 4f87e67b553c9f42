#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A loopback peer that answers every request one byte at a time, so a client
// never waits long for the next byte and only a deadline can end the exchange.
// Head: the status line, then an endless header value. Body: a whole head
// (status 200, a large Content-Length), then an endless body. Written on raw
// sockets: an HTTP server library sends a head in one piece.
namespace tessarine::fakes {

enum class DripPart { Head, Body };

class DripServer {
public:
    // Listens on 127.0.0.1:`port` (0: any free port).
    DripServer(DripPart part, std::chrono::milliseconds interval, std::uint16_t port = 0);
    ~DripServer();
    DripServer(const DripServer&) = delete;
    DripServer& operator=(const DripServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string baseAddress() const;  // "http://127.0.0.1:<port>"
    // The first line of every request received ("POST /path HTTP/1.1").
    std::vector<std::string> requestLines() const;
    // Whether `count` requests have been read within `limit`.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit) const;
    // Closes every connection, ending whatever waits on one.
    void stop();

private:
    void serve();
    void drip(int connection);

    DripPart part_;
    std::chrono::milliseconds interval_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requestLines_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace tessarine::fakes
