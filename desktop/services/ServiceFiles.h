// Files read whole for an upload, with a cap that holds while reading.
#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include "platform/AudioBytes.h"

namespace tessarine::services {

// The content of a regular file (symbolic links followed), at most cap + 1
// bytes: a longer result tells that the file is over the cap, however it
// grew after a size check. The error text otherwise.
std::variant<platform::AudioBytes, std::string> readFileCapped(const std::string& path, std::size_t cap);

}  // namespace tessarine::services
