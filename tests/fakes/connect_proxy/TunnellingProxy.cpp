/*
 * Relays each client to one loopback origin while keeping a copy of what the client sends. An
 * acceptor thread adds an empty record and starts a thread per client; tunnel reads the head,
 * connects to the origin and shuttles bytes until either side closes or stopping_ is set. Records
 * are shared between these threads and connections, so they are touched only under mutex_.
 */
#include "TunnellingProxy.h"
#include "LoopbackListener.h"
#include "ProxyHead.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>

namespace tessarine::fakes {

namespace {

int connectToLoopback(std::uint16_t port) {
    const int origin = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (origin >= 0 && ::connect(origin, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return origin;
    if (origin >= 0) ::close(origin);
    return -1;
}

}  // namespace

TunnellingProxy::TunnellingProxy(std::uint16_t originPort) : originPort_(originPort) {
    listener_ = listenOnLoopback(0, port_, "the tunnelling proxy");
    acceptor_ = std::thread([this] { serve(); });
}

TunnellingProxy::~TunnellingProxy() {
    stopping_ = true;
    acceptor_.join();
    // The acceptor is joined first because it adds to tunnels_; after that the list can no longer
    // change while it is walked.
    for (std::thread& t : tunnels_) t.join();
    ::close(listener_);
}

std::string TunnellingProxy::address() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<ProxiedConnection> TunnellingProxy::connections() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

void TunnellingProxy::serve() {
    while (!stopping_) {
        const int client = acceptWithin(listener_, 50);
        if (client < 0) continue;
        std::size_t index = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Tunnels keep an index, not a reference, because a later emplace_back may move the
            // records. Nothing is ever erased, so the index stays valid.
            index = connections_.size();
            connections_.emplace_back();
        }
        tunnels_.emplace_back([this, client, index] {
            tunnel(client, index);
            ::close(client);
        });
    }
}

void TunnellingProxy::note(std::size_t index, const std::string& head, const char* bytes, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Relay calls pass an empty head, which leaves the stored one in place.
    if (!head.empty()) connections_[index].head = head;
    connections_[index].tunnel.append(bytes, count);
}

void TunnellingProxy::tunnel(int client, std::size_t index) {
    std::string head, early;
    const bool whole = readRequestHead(client, stopping_, head, early);
    // Noted before the checks, so a partial head or a request other than CONNECT is on record too.
    note(index, head, early.data(), early.size());
    if (!whole || !head.starts_with("CONNECT ")) return;
    const int origin = connectToLoopback(originPort_);
    if (origin < 0) return;
    // Bytes that arrived together with the head must reach the origin before the relay loop sends
    // later ones, or the stream would be out of order.
    if (sendAll(client, kConnectionEstablished) && sendAll(origin, early)) {
        std::array<char, 16384> buffer{};
        for (bool open = true; open && !stopping_;) {
            std::array<pollfd, 2> ready{{{client, POLLIN, 0}, {origin, POLLIN, 0}}};
            if (::poll(ready.data(), ready.size(), 50) <= 0) continue;
            for (int side = 0; side < 2 && open; ++side) {
                // Any event counts, not just POLLIN: on a hang-up or error recv returns 0 or less
                // and the tunnel ends.
                if (ready[side].revents == 0) continue;
                const ssize_t got = ::recv(ready[side].fd, buffer.data(), buffer.size(), 0);
                if (got <= 0) {
                    open = false;
                    break;
                }
                // Only the client's side is recorded, and before forwarding, so the bytes are kept
                // even if the origin refuses them.
                if (side == 0) note(index, {}, buffer.data(), static_cast<std::size_t>(got));
                open = sendAll(side == 0 ? origin : client, {buffer.data(), static_cast<std::size_t>(got)});
            }
        }
    }
    ::close(origin);
}

}  // namespace tessarine::fakes
