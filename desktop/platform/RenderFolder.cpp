#include "RenderFolder.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessarine::platform {

namespace fs = std::filesystem;

fs::path renderFolder() {
    std::error_code ec;
    const fs::path temp = fs::temp_directory_path(ec);
    if (ec) throw std::runtime_error(ec.message());
    const fs::path folder = temp / ("tessarine-" + std::to_string(::getuid()));
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error(std::strerror(errno));
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) throw std::runtime_error(std::strerror(errno));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0)
        throw std::runtime_error("the private temporary folder " + folder.native() + " is not safe to use");
    return folder;
}

namespace {

// Enough for every render of one burst; a folder this crowded is a fault.
constexpr int kNameAttempts = 10000;

std::string systemError(int error) { return std::strerror(error); }

struct Reserved {
    fs::path path;
    int fd = -1;
    std::string error;
};

Reserved reserve(std::uint64_t millis, const StampedName& nameFor) {
    Reserved out;
    fs::path folder;
    try {
        folder = renderFolder();
    } catch (const std::exception& e) {
        out.error = e.what();
        return out;
    }
    for (int attempt = 0; attempt < kNameAttempts; ++attempt, ++millis) {
        const fs::path path = folder / nameFor(millis);
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            out.path = path;
            out.fd = fd;
            return out;
        }
        if (errno != EEXIST) {
            out.error = systemError(errno);
            return out;
        }
    }
    out.error = "every name of this render is taken";
    return out;
}

}  // namespace

NewRenderFile writeNewRenderFile(std::uint64_t millis, const StampedName& nameFor, std::span<const std::uint8_t> bytes) {
    Reserved reserved = reserve(millis, nameFor);
    if (reserved.fd < 0) return {{}, reserved.error};
    std::size_t written = 0;
    int error = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(reserved.fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            break;
        }
        written += std::size_t(n);
    }
    if (::close(reserved.fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        ::unlink(reserved.path.c_str());
        return {{}, systemError(error)};
    }
    return {reserved.path, {}};
}

NewRenderFile produceNewRenderFile(std::uint64_t millis, const StampedName& nameFor,
                                   const std::function<bool(const fs::path& privatePath)>& produce) {
    Reserved reserved = reserve(millis, nameFor);
    if (reserved.fd < 0) return {{}, reserved.error};
    ::close(reserved.fd);
    if (sodium_init() < 0) {
        ::unlink(reserved.path.c_str());
        return {{}, "the secure random source could not be initialised"};
    }
    unsigned char random[16];
    randombytes_buf(random, sizeof random);
    char hex[sizeof random * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, random, sizeof random);
    const fs::path partial = reserved.path.parent_path() / (std::string("tessarine_partial_") + hex + ".part");
    if (!produce(partial)) {
        ::unlink(partial.c_str());
        ::unlink(reserved.path.c_str());
        return {};
    }
    if (::rename(partial.c_str(), reserved.path.c_str()) != 0) {
        const int error = errno;
        ::unlink(partial.c_str());
        ::unlink(reserved.path.c_str());
        return {{}, systemError(error)};
    }
    return {reserved.path, {}};
}

}  // namespace tessarine::platform
