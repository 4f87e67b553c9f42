#pragma once

#include "json_text/JsonStringScan.h"

#include <juce_core/juce_core.h>

#include <climits>
#include <cstring>
#include <optional>

namespace tessarine {

// Text from a C caller as a JUCE string; nothing when it is not well-formed
// UTF-8, since JUCE's converter trusts its input and can run past its buffer
// on some invalid sequences.
inline std::optional<juce::String> stringFromCText(const char* text)
{
    if (text == nullptr)
        return std::nullopt;
    const std::size_t length = std::strlen(text);
    if (length > (std::size_t) INT_MAX)
        return std::nullopt;
    const char* end = text + length;
    for (const char* p = text; p < end;) {
        if ((unsigned char) *p < 0x80) {
            ++p;
            continue;
        }
        const std::size_t n = json_text::utf8SequenceLength(p, end);
        if (n == 0)
            return std::nullopt;
        p += n;
    }
    return juce::String::fromUTF8(text, (int) length);
}

} // namespace tessarine
