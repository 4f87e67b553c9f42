// Standard Base64 with padding, for audio handed to the helper in JSON.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tessarine::services {

std::string encodeBase64(std::span<const std::uint8_t> bytes);

}  // namespace tessarine::services
