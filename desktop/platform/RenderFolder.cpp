#include "RenderFolder.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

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

}  // namespace tessarine::platform
