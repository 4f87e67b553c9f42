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

// The folder of the program's own files (the helper, the web-process
// extension): the package's private folder when the program runs installed
// (<prefix>/bin beside <prefix>/lib/<multiarch>/tessarine), otherwise the executable's
// own folder, as in the build tree.
std::filesystem::path programFilesFolder(const std::filesystem::path& executableFolder);
std::filesystem::path programFilesFolder();

}  // namespace tessarine::platform
