// The program entry of tessarine-desktop: start-up, the event loop and exit.
#pragma once

#include <optional>
#include <string>

#include "platform/Application.h"
#include "service_address/ServiceAddress.h"

namespace tessarine::shell {

inline constexpr const char* kAppIdentifier = "com.tonewarden.tessarine-desktop";

// The page's content-security policy: its own origin, the helper, and the
// maker API host when its setting is accepted.
std::string contentSecurityPolicy(const std::optional<common::ServiceBase>& makerApi);

// The static configuration of the application (window, page, policy).
platform::AppConfig buildStaticConfiguration(bool automation);

// The run-event handler's work for one exit event: engine shutdown, then
// the helper stop. Safe to repeat.
void shutDownForExit(platform::ManagedStates& states);

int run(int argc, char** argv);

}  // namespace tessarine::shell
