/*
 * Reads a regular file through a single descriptor, so the type check and the read concern the
 * same open file even if the path is replaced meanwhile.
 */
#include "ServiceFiles.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

namespace tessarine::services {

std::variant<platform::AudioBytes, std::string> readFileCapped(const std::string& path, std::size_t cap) {
    // Non-blocking, so a FIFO put in the file's place cannot hold the read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::string(std::strerror(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        // Saved first, because close may overwrite errno.
        const int code = errno;
        ::close(fd);
        return std::string(std::strerror(code));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return std::string("not a regular file");
    }
    platform::AudioBytes bytes;
    // The size is only a hint for the reservation; the loop decides how much is read.
    bytes.reserve(std::min<std::size_t>(static_cast<std::size_t>(info.st_size), cap) + 1);
    char buffer[65536];
    // With a cap of 100, a 100-byte file asks for one more byte, gets 0 and ends at 100; a longer
    // one stops at 101, which marks it as over the cap.
    while (bytes.size() <= cap) {
        const std::size_t want = std::min(sizeof buffer, cap + 1 - bytes.size());
        const ssize_t got = ::read(fd, buffer, want);
        if (got < 0) {
            if (errno == EINTR) continue;
            const int code = errno;
            ::close(fd);
            sodium_memzero(buffer, sizeof buffer);
            return std::string(std::strerror(code));
        }
        if (got == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    // Wipes the last chunk of content from the stack.
    sodium_memzero(buffer, sizeof buffer);
    ::close(fd);
    return bytes;
}

}  // namespace tessarine::services
