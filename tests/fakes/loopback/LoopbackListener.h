#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace tessarine::fakes {

// A TCP listener on 127.0.0.1:`port` (0: any free port); `bound` is the port
// it took. Throws when it cannot listen.
inline int listenOnLoopback(std::uint16_t port, std::uint16_t& bound, const std::string& who) {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0) {
        ::close(listener);
        throw std::runtime_error(who + " could not listen");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    bound = ntohs(address.sin_port);
    return listener;
}

// The next connection, or -1 when none arrives within `milliseconds`.
inline int acceptWithin(int listener, int milliseconds) {
    pollfd ready{listener, POLLIN, 0};
    if (::poll(&ready, 1, milliseconds) <= 0) return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

}  // namespace tessarine::fakes
