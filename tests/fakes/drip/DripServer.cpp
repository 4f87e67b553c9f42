/*
 * Answers each request with a response that trickles out one byte per interval and is not finished
 * by design. The acceptor thread starts a thread per connection; drip reads the whole request,
 * notes its first line, sends the opening of the response and then drips until a send fails or
 * stopping_ is set. waitForRequests polls the noted lines, which the mutex guards. Destruction
 * stops, joins the acceptor, then the connections, and closes the listener last.
 */
#include "DripServer.h"
#include "LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>
#include <string_view>

namespace tessarine::fakes {

namespace {

bool sendAll(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a client that has gone into a failed send instead of a SIGPIPE that
        // would end the test process.
        const ssize_t sent = ::send(connection, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads the request's head and as much of its body as it declares, so the
// client has sent everything before the drip starts. Empty on failure.
std::string readRequest(int connection, const std::atomic<bool>& stopping) {
    std::string received;
    char buffer[65536];
    std::size_t headEnd = std::string::npos;
    std::size_t wanted = 0;
    while (!stopping) {
        // The 4 is the blank line's "\r\n\r\n". With the head ending at 100 and a declared length
        // of 20, the request is whole at 124 bytes; without a declared length it is whole at the
        // blank line.
        if (headEnd != std::string::npos && received.size() >= headEnd + 4 + wanted) return received;
        pollfd ready{connection, POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
        if (got <= 0) return {};
        received.append(buffer, static_cast<std::size_t>(got));
        if (headEnd == std::string::npos && (headEnd = received.find("\r\n\r\n")) != std::string::npos) {
            std::string head = received.substr(0, headEnd);
            // Header names ignore case, so the search runs on a lowercased copy and `received`
            // keeps its spelling.
            for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            const auto length = head.find("\r\ncontent-length:");
            // 17 is the length of "\r\ncontent-length:"; its leading line break keeps a longer
            // name that ends the same way from matching. stoull skips the space before the number.
            if (length != std::string::npos) wanted = std::stoull(head.substr(length + 17));
        }
    }
    return {};
}

}  // namespace

DripServer::DripServer(DripPart part, std::chrono::milliseconds interval, std::uint16_t port)
    : part_(part), interval_(interval) {
    listener_ = listenOnLoopback(port, port_, "the drip server");
    acceptor_ = std::thread([this] { serve(); });
}

DripServer::~DripServer() {
    stop();
    // Joined before the connection threads because it is the one that adds to them.
    acceptor_.join();
    for (auto& connection : connections_) connection.join();
    ::close(listener_);
}

std::string DripServer::baseAddress() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> DripServer::requestLines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requestLines_;
}

bool DripServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    const auto end = std::chrono::steady_clock::now() + limit;
    // requestLines takes the lock and copies on each pass, so the lock is free during the sleep
    // and drip can add its line.
    while (requestLines().size() < count) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

void DripServer::stop() { stopping_ = true; }

void DripServer::serve() {
    while (!stopping_) {
        const int connection = acceptWithin(listener_, 50);
        if (connection < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        connections_.emplace_back([this, connection] {
            drip(connection);
            ::close(connection);
        });
    }
}

void DripServer::drip(int connection) {
    const std::string request = readRequest(connection, stopping_);
    if (request.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Added only once the request has arrived whole, so a count reached in waitForRequests
        // means that many complete requests.
        requestLines_.push_back(request.substr(0, request.find("\r\n")));
    }
    // The head variant stops inside a header value and never sends the blank line, so the client
    // keeps waiting for the head. The other completes the head and promises 1000000 bytes that
    // come singly.
    const bool sent = part_ == DripPart::Head
                          ? sendAll(connection, "HTTP/1.1 200 OK\r\nX-Drip: ")
                          : sendAll(connection, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                                "Content-Length: 1000000\r\nConnection: close\r\n\r\n");
    if (!sent) return;
    while (!stopping_) {
        // stopping_ is seen only after the sleep, so destruction can take up to one interval per
        // open connection to notice.
        std::this_thread::sleep_for(interval_);
        if (!sendAll(connection, part_ == DripPart::Head ? "a" : "0")) return;
    }
}

}  // namespace tessarine::fakes
