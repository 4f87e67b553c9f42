/*
 * Checks an address by its text alone and, if it passes, hands it to the desktop's default handler
 * through GIO.
 */
#include "Opener.h"

#include <gio/gio.h>

namespace tessarine::platform {

bool isOpenableHttpsUrl(std::string_view url) {
    constexpr std::string_view scheme = "https://";
    if (url.size() <= scheme.size() || url.size() > 8192) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    }
    for (unsigned char c : url) {
        if (c <= 0x20 || c == 0x7f) return false;
    }
    std::string_view rest = url.substr(scheme.size());
    const auto hostEnd = rest.find_first_of("/?#");
    // The host part ends at the first "/", "?" or "#", so an "@" later in the path or query is
    // still accepted. A leading ":" means a port without a host.
    std::string_view authority = rest.substr(0, hostEnd);
    if (authority.find('@') != std::string_view::npos) return false;  // no credentials in links
    return !authority.empty() && authority.front() != ':';
}

std::string openHttpsUrl(const std::string& url) {
    if (!isOpenableHttpsUrl(url)) return "Only https addresses can be opened";
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        // The text is copied before the GError that owns it is freed.
        std::string message = error != nullptr ? error->message : "no handler for https addresses";
        if (error != nullptr) g_error_free(error);
        return "Could not open the address: " + message;
    }
    return {};
}

}  // namespace tessarine::platform
