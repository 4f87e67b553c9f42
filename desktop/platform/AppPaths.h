// Per-user folders of the application, named by its identifier.
#pragma once

#include <filesystem>
#include <string>

namespace tessarine::platform {

struct AppPaths {
    std::filesystem::path data;   // $XDG_DATA_HOME/<identifier>
    std::filesystem::path cache;  // $XDG_CACHE_HOME/<identifier>

    // Resolves (does not create) the folders; throws std::runtime_error when
    // neither the XDG variable nor HOME names an absolute folder.
    static AppPaths resolve(const std::string& identifier);
};

// Creates the folder and its ancestors (mode 0700 for new ones); throws
// std::filesystem::filesystem_error on failure.
void createPrivateFolder(const std::filesystem::path& folder);

// The folder holding the running executable.
std::filesystem::path executableFolder();

}  // namespace tessarine::platform
