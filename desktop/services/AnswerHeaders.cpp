/*
 * Turns the maker's response headers into optional values. The numeric readers go through
 * signedDecimalHeader, which filters the characters and hands the text to parseSignedDecimal; the
 * two name readers apply the same filter and keep only the last path component. No state is kept
 * between calls, and a refusal at any stage comes back as an empty optional.
 */
#include "AnswerHeaders.h"

#include "EngineCaching.h"
#include "UnicodeText.h"
#include "platform/PathNames.h"

#include <limits>

namespace tessarine::services {

bool isVisibleAsciiOrTab(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
    }
    return true;
}

std::optional<std::int64_t> parseSignedDecimal(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    // Accumulated as a negative number, which reaches the minimum.
    std::int64_t value = 0;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Tested before the multiplication, so that step cannot overflow. With value at
        // -922337203685477580, digit 8 passes and gives exactly the minimum, while digit 9 moves
        // the bound to -922337203685477579 and is refused.
        if (value < (kMin + digit) / 10) return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative) return value;
    // Negating the minimum would need 9223372036854775808, one more than the type holds.
    if (value == kMin) return std::nullopt;
    return -value;
}

std::optional<std::int64_t> signedDecimalHeader(const platform::HttpResponse& head, std::string_view name) {
    auto value = head.header(name);
    if (!value || !isVisibleAsciiOrTab(*value)) return std::nullopt;
    return parseSignedDecimal(*value);
}

std::optional<std::int64_t> tokenBalanceHeader(const platform::HttpResponse& head) {
    return signedDecimalHeader(head, kTokenBalanceHeader);
}

std::optional<std::int64_t> sampleIdHeader(const platform::HttpResponse& head) {
    return signedDecimalHeader(head, kSampleIdHeader);
}

std::optional<std::string> resultNameHeader(const platform::HttpResponse& head) {
    auto value = head.header(kResultNameHeader);
    if (!value || !isVisibleAsciiOrTab(*value)) return std::nullopt;
    return platform::lastPathComponent(*value);
}

std::optional<std::string> sourceNameHeader(const platform::HttpResponse& head) {
    auto value = head.header(kSourceNameHeader);
    if (!value || !isVisibleAsciiOrTab(*value)) return std::nullopt;
    auto decoded = storage::decode_strict_base64(*value, value->size());
    if (!decoded.ok()) return std::nullopt;
    const auto& bytes = decoded.value();
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // The character filter saw only the Base64 text; the decoded bytes can hold any value, so they
    // need a test of their own.
    if (!storage::is_valid_utf8(text)) return std::nullopt;
    return platform::lastPathComponent(text);
}

}  // namespace tessarine::services
