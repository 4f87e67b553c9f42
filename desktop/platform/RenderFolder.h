// The one private folder every temporary render is written to:
// <system temporary folder>/tessarine-<uid>/, mode 0700, owned by us and not
// a symbolic link, so nobody else can place a file or link where renders go.
#pragma once

#include <filesystem>

namespace tessarine::platform {

// Creates the folder when it is missing and checks it on every call; throws
// std::runtime_error with the reason when it cannot be used.
std::filesystem::path renderFolder();

}  // namespace tessarine::platform
