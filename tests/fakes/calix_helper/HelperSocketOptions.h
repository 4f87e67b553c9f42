#pragma once

#include <httplib.h>

#include <sys/socket.h>

namespace tessarine::fakes {

// Every listener the tests put on 8010 uses the real helper's socket options.
// The library's default sets SO_REUSEPORT without SO_REUSEADDR; sockets that
// one kind of listener leaves in TIME-WAIT then keep the other kind from binding.
inline void useHelperSocketOptions(httplib::Server& server)
{
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

} // namespace tessarine::fakes
