#pragma once

#include "ConnectProxyRecorder.h"

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A network's HTTP proxy on 127.0.0.1 that really tunnels: every CONNECT,
// whatever host it names, is joined to one origin listening on loopback
// (a TLS fake standing for the remote host), answered "200 Connection
// established", and its bytes are relayed both ways. What the client sends
// the proxy (the head and every byte into the tunnel) is recorded, so a test
// sees exactly what a proxy on the path could read.
namespace tessarine::fakes {

class TunnellingProxy {
public:
    explicit TunnellingProxy(std::uint16_t originPort);
    ~TunnellingProxy();
    TunnellingProxy(const TunnellingProxy&) = delete;
    TunnellingProxy& operator=(const TunnellingProxy&) = delete;

    std::string address() const;  // "http://127.0.0.1:<port>"
    // One record per connection so far; a tunnel still open shows its bytes up to now.
    std::vector<ProxiedConnection> connections() const;

private:
    void serve();
    void tunnel(int client, std::size_t index);
    void note(std::size_t index, const std::string& head, const char* bytes, std::size_t count);

    std::uint16_t originPort_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<ProxiedConnection> connections_;
    std::list<std::thread> tunnels_;  // joined at the end; only the acceptor adds to it
    std::thread acceptor_;
};

}  // namespace tessarine::fakes
