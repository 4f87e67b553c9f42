// Readers of the maker's answer headers. None of them ever fails a command:
// a missing or malformed header reads as nothing, and the caller falls back
// (null balance, default file name, no sample id).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/HttpClient.h"

namespace tessarine::services {

inline constexpr const char* kTokenBalanceHeader = "x-tessarine-token-balance";
inline constexpr const char* kResultNameHeader = "x-tessarine-name";
inline constexpr const char* kSampleIdHeader = "x-tessarine-sample-id";
inline constexpr const char* kSourceNameHeader = "x-tessarine-source-name-b64";

// Visible ASCII (0x21..0x7e), space and tab.
bool isVisibleAsciiOrTab(std::string_view value);

// A decimal signed 64-bit integer with an optional leading sign and nothing
// else (no spaces, no fraction); nothing on overflow.
std::optional<std::int64_t> parseSignedDecimal(std::string_view text);

// A header of visible ASCII read as parseSignedDecimal.
std::optional<std::int64_t> signedDecimalHeader(const platform::HttpResponse& head, std::string_view name);

std::optional<std::int64_t> tokenBalanceHeader(const platform::HttpResponse& head);
std::optional<std::int64_t> sampleIdHeader(const platform::HttpResponse& head);

// x-tessarine-name: the last path component of a visible-ASCII value.
std::optional<std::string> resultNameHeader(const platform::HttpResponse& head);

// x-tessarine-source-name-b64: strict Base64 of UTF-8 text; its last path component.
std::optional<std::string> sourceNameHeader(const platform::HttpResponse& head);

}  // namespace tessarine::services
