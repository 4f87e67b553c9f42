// Whether a byte string is well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF), by ICU's own decoding rules.
#pragma once

#include <unicode/utf8.h>

#include <cstdint>
#include <string_view>

namespace tessarine::text {

inline bool is_valid_utf8(std::string_view text)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = (int32_t) text.size();
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

}  // namespace tessarine::text
