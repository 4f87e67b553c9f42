#pragma once

// Whether this build runs under AddressSanitizer (GCC and clang spell it apart).
namespace tessarine::testing {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
constexpr bool kSanitizedBuild = __has_feature(address_sanitizer);
#else
constexpr bool kSanitizedBuild = false;
#endif

} // namespace tessarine::testing
