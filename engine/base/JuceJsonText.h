#pragma once

#include "base/CText.h"

#include <juce_core/juce_core.h>

#include <optional>

namespace tessarine {

// JUCE's JSON reader recurses once per level, gathers an integer's digits in
// 64 bits and an exponent's digits in an int, all without an overflow check,
// so texts it would overflow on are refused before it sees them. Real
// settings nest about seven levels and carry no number anywhere near these.
constexpr int kJuceJsonMaxNesting = 64;
constexpr int kJuceJsonMaxIntegerDigits = 18;
constexpr int kJuceJsonMaxExponentDigits = 9;

// Strings may be single- or double-quoted (the reader takes both), so a
// string ends only at the quote kind that opened it.
inline bool juceJsonWithinLimits(const char* text)
{
    int depth = 0;
    int digits = 0;
    int exponentDigits = -1;  // significant exponent digits, once a mark was read
    bool numberTail = false;  // after a number's '.' or exponent mark
    char quote = '\0';
    for (const char* c = text; *c != '\0'; ++c) {
        if (quote != '\0') {
            if (*c == '\\' && c[1] != '\0')
                ++c;
            else if (*c == quote)
                quote = '\0';
            continue;
        }
        if (*c >= '0' && *c <= '9') {
            // Only the digits before any '.' or exponent are gathered as an integer.
            if (!numberTail && ++digits > kJuceJsonMaxIntegerDigits)
                return false;
            // An exponent's leading zeros are skipped, as the reader does.
            if (exponentDigits >= 0 && (exponentDigits > 0 || *c != '0') &&
                ++exponentDigits > kJuceJsonMaxExponentDigits)
                return false;
            continue;
        }
        if ((digits > 0 || numberTail) && (*c == '.' || *c == 'e' || *c == 'E')) {
            if (*c != '.')
                exponentDigits = 0;
            numberTail = true;
            digits = 0;
            continue;
        }
        if (numberTail && (*c == '+' || *c == '-'))
            continue;
        // The reader takes the character after a minus sign (and white space)
        // as a number's first digit, whatever it is: a quote would start a run
        // of digits the integer check above never sees.
        if (*c == '-') {
            const char* next = c + 1;
            while (*next == ' ' || *next == '\t' || *next == '\n' || *next == '\r' || *next == '\v' || *next == '\f')
                ++next;
            if (*next < '0' || *next > '9')
                return false;
        }
        digits = 0;
        exponentDigits = -1;
        numberTail = false;
        if (*c == '"' || *c == '\'') {
            quote = *c;
        } else if (*c == '{' || *c == '[') {
            if (++depth > kJuceJsonMaxNesting)
                return false;
        } else if (*c == '}' || *c == ']') {
            --depth;
        }
    }
    return true;
}

// The parsed value of a C caller's JSON text; nothing when the text is not
// valid UTF-8, is beyond the reader's limits, or is not JSON.
inline std::optional<juce::var> parseJuceJson(const char* text)
{
    if (text == nullptr || !juceJsonWithinLimits(text))
        return std::nullopt;
    const auto string = stringFromCText(text);
    if (!string)
        return std::nullopt;
    juce::var root;
    if (juce::JSON::parse(*string, root).failed())
        return std::nullopt;
    return root;
}

} // namespace tessarine
