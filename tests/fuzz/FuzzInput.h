// What the fuzz targets share: the input as text, and the check that text
// crossing the engine's C boundary is well-formed UTF-8 (the boundary refuses
// anything else before JUCE sees it).
#pragma once

#include "json_text/JsonStringScan.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace tessarine::fuzz {

inline std::string text(const std::uint8_t* data, std::size_t size)
{
    return std::string(reinterpret_cast<const char*>(data), size);
}

// Well-formed UTF-8 without NUL, as a C string from the boundary is.
inline bool boundaryText(const std::string& text)
{
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == 0)
            return false;
        if (byte < 0x80) {
            ++p;
            continue;
        }
        const std::size_t length = json_text::utf8SequenceLength(p, end);
        if (length == 0)
            return false;
        p += length;
    }
    return true;
}

} // namespace tessarine::fuzz
