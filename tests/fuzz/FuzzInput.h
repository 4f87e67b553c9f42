// What the fuzz targets share: the input as text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessarine::fuzz {

inline std::string text(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

} // namespace tessarine::fuzz
