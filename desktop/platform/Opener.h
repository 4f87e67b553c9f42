// Opens web addresses in the system browser; only https is ever handed on.
#pragma once

#include <string>
#include <string_view>

namespace tessarine::platform {

// True for an absolute https address with a host and no control characters
// or white space.
bool isOpenableHttpsUrl(std::string_view url);

// Empty text on success, else the reason.
std::string openHttpsUrl(const std::string& url);

}  // namespace tessarine::platform
