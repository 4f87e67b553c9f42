#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A stand-in for a network's HTTP proxy on 127.0.0.1. It records the head of
// every request a client sends it; a CONNECT is answered 200 and the first
// record sent into the tunnel (a TLS client's hello) is kept too, then the
// connection is closed: nothing is forwarded, so a test sees exactly what a
// proxy on the path could read.
namespace tessarine::fakes {

struct ProxiedConnection {
    std::string head;    // the request head, up to and including the blank line
    std::string tunnel;  // the first bytes sent after a CONNECT was accepted
};

class ConnectProxyRecorder {
public:
    ConnectProxyRecorder();
    ~ConnectProxyRecorder();
    ConnectProxyRecorder(const ConnectProxyRecorder&) = delete;
    ConnectProxyRecorder& operator=(const ConnectProxyRecorder&) = delete;

    std::string address() const;  // "http://127.0.0.1:<port>"
    std::vector<ProxiedConnection> connections() const;

private:
    void serve();
    ProxiedConnection record(int connection);

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<ProxiedConnection> connections_;
    std::thread acceptor_;
};

}  // namespace tessarine::fakes
