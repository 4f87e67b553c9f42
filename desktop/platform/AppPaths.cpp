/*
 * Works out the per-user folders from the environment and the program's own folder from the
 * running executable. Resolving only computes paths; createPrivateFolder is the one function here
 * that writes to the disk.
 */
#include "AppPaths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace tessarine::platform {
namespace fs = std::filesystem;

namespace {

fs::path xdgFolder(const char* variable, const char* fallbackBelowHome) {
    const char* value = std::getenv(variable);
    // A relative value is treated as if it were unset, so the result never depends on the working
    // directory.
    if (value != nullptr && *value != '\0' && fs::path(value).is_absolute()) return fs::path(value);
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0' || !fs::path(home).is_absolute()) {
        throw std::runtime_error(std::string("neither ") + variable + " nor HOME names an absolute folder");
    }
    return fs::path(home) / fallbackBelowHome;
}

}  // namespace

AppPaths AppPaths::resolve(const std::string& identifier) {
    AppPaths paths;
    paths.data = xdgFolder("XDG_DATA_HOME", ".local/share") / identifier;
    paths.cache = xdgFolder("XDG_CACHE_HOME", ".cache") / identifier;
    return paths;
}

void createPrivateFolder(const fs::path& folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return;
    // Ancestors come first. The recursion ends at an existing folder, at the root, which is its
    // own parent, or at the first part of a relative path.
    if (folder.has_parent_path() && folder.parent_path() != folder) createPrivateFolder(folder.parent_path());
    // EEXIST is accepted because another process may create the folder in between; the check below
    // then catches a plain file of that name.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw fs::filesystem_error("cannot create folder", folder, std::error_code(errno, std::generic_category()));
    }
    if (!fs::is_directory(folder, ec)) {
        throw fs::filesystem_error("not a folder", folder, std::make_error_code(std::errc::not_a_directory));
    }
}

fs::path executableFolder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fs::current_path();
    return self.parent_path();
}

fs::path programFilesFolder(const fs::path& executableFolder) {
    std::error_code ec;
    // Normalising works on the text alone and removes any ".." parts without following links.
    fs::path installed = (executableFolder / TESSARINE_PRIVATE_FOLDER_FROM_BIN).lexically_normal();
    if (fs::is_directory(installed, ec)) return installed;
    return executableFolder;
}

fs::path programFilesFolder() { return programFilesFolder(executableFolder()); }

}  // namespace tessarine::platform
