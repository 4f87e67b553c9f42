/*
 * Decides through a flock on a lock file which process is the primary, and uses a Unix socket
 * beside it to pass launch arguments to that process. acquire() comes first and settles the role;
 * listen() then attaches the primary's socket to the GLib main loop, where onReadable takes one
 * connection per call and runs the callback. release(), which the destructor also runs, takes this
 * down again.
 */
#include "SingleInstance.h"

#include "AppPaths.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tessarine::platform {

namespace {

bool fillAddress(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof(address));
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating NUL must fit as well: with Linux's 108-byte sun_path, a path of 107 bytes
    // passes and one of 108 is refused.
    if (text.size() >= sizeof(address.sun_path)) return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

SingleInstance::Role SingleInstance::acquire(const std::filesystem::path& folder, const std::string& identifier,
                                             const std::vector<std::string>& arguments, std::string& error) {
    try {
        createPrivateFolder(folder);
    } catch (const std::exception& e) {
        error = e.what();
        return Role::Failed;
    }
    const auto lockPath = folder / (identifier + ".lock");
    socketPath_ = folder / (identifier + ".sock");
    lockFd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd_ < 0) {
        error = "cannot open the instance lock " + lockPath.string() + ": " + std::strerror(errno);
        return Role::Failed;
    }
    // The kernel drops a flock when its descriptor closes, even after a crash, so a leftover lock
    // file does not block the next launch. Holding the lock is also what allows the unlink below:
    // a socket file still there is a dead primary's and would make bind fail.
    if (::flock(lockFd_, LOCK_EX | LOCK_NB) == 0) {
        sockaddr_un address;
        if (fillAddress(socketPath_, address)) {
            ::unlink(socketPath_.c_str());
            listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (listenFd_ >= 0 && (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
                                   ::listen(listenFd_, 4) != 0)) {
                ::close(listenFd_);
                listenFd_ = -1;
            }
        }
        // The role rests on the lock alone. Without a socket listenFd_ is -1 and listen() does
        // nothing.
        return Role::Primary;
    }
    ::close(lockFd_);
    lockFd_ = -1;
    sockaddr_un address;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && fillAddress(socketPath_, address) &&
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        std::string message;
        for (const auto& argument : arguments) {
            message += argument;
            message.push_back('\0');
        }
        ssize_t ignored = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        (void)ignored;
    }
    if (fd >= 0) ::close(fd);
    return Role::HandedOver;
}

void SingleInstance::listen(std::function<void(std::vector<std::string>)> onSecondLaunch) {
    if (listenFd_ < 0) return;
    onSecondLaunch_ = std::move(onSecondLaunch);
    watchId_ = g_unix_fd_add(listenFd_, G_IO_IN, reinterpret_cast<GUnixFDSourceFunc>(&SingleInstance::onReadable), this);
}

int SingleInstance::onReadable(int fd, unsigned, void* self) {
    auto* instance = static_cast<SingleInstance*>(self);
    int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return G_SOURCE_CONTINUE;
    // 200000 microseconds, so a client that connects and stays silent holds the main loop for 0.2
    // s per recv.
    timeval timeout{0, 200000};
    ::setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    std::string data;
    char buffer[4096];
    ssize_t n;
    while (data.size() < 65536 && (n = ::recv(client, buffer, sizeof(buffer), 0)) > 0) data.append(buffer, n);
    ::close(client);
    std::vector<std::string> arguments;
    std::size_t start = 0;
    // Each NUL ends one argument: "a\0bc\0" gives "a" at i = 1 and "bc" at i = 4. Empty arguments
    // survive, and bytes after the last NUL are dropped.
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] == '\0') {
            arguments.emplace_back(data.substr(start, i - start));
            start = i + 1;
        }
    }
    if (instance->onSecondLaunch_) instance->onSecondLaunch_(std::move(arguments));
    return G_SOURCE_CONTINUE;
}

void SingleInstance::release() {
    // The watch goes before its descriptor is closed, so the main loop does not poll a closed or
    // reused number.
    if (watchId_ != 0) g_source_remove(watchId_);
    watchId_ = 0;
    // The socket goes while the lock is held, so it is never a newer primary's.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(socketPath_.c_str());
    }
    listenFd_ = -1;
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = -1;
}

SingleInstance::~SingleInstance() { release(); }

}  // namespace tessarine::platform
