/*
 * Turns the text of a base-address setting into checked parts, or into a reason for refusing it.
 * The text comes from an environment variable or its default, is trimmed, then split into scheme,
 * authority and path, and the authority into host and port. Whether the host is loopback is
 * settled before the scheme is judged, because plain http depends on it. Nothing is looked up on
 * the network: every decision rests on the text alone.
 */
#include "service_address/ServiceAddress.h"

#include <cstdlib>

namespace tessarine::common {

namespace {

constexpr std::string_view kAsciiSpace = " \t\n\r\f\v";

std::string_view trimAscii(std::string_view text) {
    const auto first = text.find_first_not_of(kAsciiSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kAsciiSpace);
    return text.substr(first, last - first + 1);
}

// Changes ASCII letters only, so the result does not depend on the process locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isRegNameChar(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '.' || c == '_';
}

// The limit of five digits keeps the sum at 99,999 or less, so it cannot overflow before the range
// check. "0" and "65536" are refused; "00080" passes as 80.
bool validPort(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (!isDigit(c)) return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

bool dottedQuadIn127(std::string_view host) {
    int parts = 0;
    std::size_t start = 0;
    int first = -1;
    // The bound includes host.size() so that a trailing dot is noticed: in "127.0.0.1." the last
    // pass starts at the end, finds an empty part and refuses.
    while (start <= host.size()) {
        const auto dot = std::min(host.find('.', start), host.size());
        const auto part = host.substr(start, dot - start);
        if (part.empty() || part.size() > 3) return false;
        int value = 0;
        for (char c : part) {
            if (!isDigit(c)) return false;
            value = value * 10 + (c - '0');
        }
        if (value > 255) return false;
        if (parts == 0) first = value;
        ++parts;
        start = dot + 1;
        if (dot == host.size()) break;
    }
    return parts == 4 && first == 127;
}

}  // namespace

// No slash is added between the parts, so path should bring its own: prefix "/v1" and path "/a"
// end in "/v1/a".
std::string ServiceBase::url(std::string_view path) const {
    std::string out = schemeHostPort;
    out += pathPrefix;
    out += path;
    return out;
}

// Compares spellings, so a name that merely resolves to a loopback address does not count, nor
// does ::1 without brackets or written out in full.
bool isLoopbackHost(std::string_view host) {
    const std::string name = lower(host);
    return name == "localhost" || name == "[::1]" || dottedQuadIn127(name);
}

std::optional<ServiceBase> parseServiceBase(std::string_view rawText, std::string& error) {
    const std::string_view text = trimAscii(rawText);
    // White space at the ends is already gone, so a space found here lies inside the address.
    // Reading the bytes as unsigned makes those from 0x80 up fail the upper bound instead of
    // turning negative.
    for (unsigned char c : text) {
        if (c <= 0x20 || c >= 0x7f) {
            error = "the base address may hold only visible ASCII characters";
            return std::nullopt;
        }
    }
    const auto schemeEnd = text.find("://");
    if (schemeEnd == std::string_view::npos) {
        error = "the base address has no scheme";
        return std::nullopt;
    }
    const std::string scheme = lower(text.substr(0, schemeEnd));
    const std::string_view rest = text.substr(schemeEnd + 3);
    const auto pathStart = rest.find('/');
    const std::string_view authority = rest.substr(0, pathStart);
    // With no slash after the scheme the whole rest is the authority and the path stays empty.
    // Trailing slashes are then dropped, so "/v1//" becomes "/v1" and "/" becomes nothing, ready
    // for url() to append to.
    std::string_view path = pathStart == std::string_view::npos ? std::string_view() : rest.substr(pathStart);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (authority.empty() || authority.find('@') != std::string_view::npos ||
        rest.find_first_of("?#") != std::string_view::npos) {
        error = "the base address must be scheme://host[:port][/path]";
        return std::nullopt;
    }

    std::string_view host = authority;
    std::string_view port;
    if (authority.front() == '[') {
        const auto close = authority.find(']');
        // The shortest text let through is "[::]", whose bracket closes at index 3.
        if (close == std::string_view::npos || close < 3) {
            error = "the base address has a broken IPv6 host";
            return std::nullopt;
        }
        for (char c : authority.substr(1, close - 1)) {
            if (!isHexDigit(c) && c != ':' && c != '.') {
                error = "the base address has a broken IPv6 host";
                return std::nullopt;
            }
        }
        // The brackets stay part of the host, which is the form isLoopbackHost compares:
        // "[::1]:8080" splits into "[::1]" and "8080".
        host = authority.substr(0, close + 1);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                error = "the base address has a broken IPv6 host";
                return std::nullopt;
            }
            port = after.substr(1);
            if (!validPort(port)) {
                error = "the base address has an invalid port";
                return std::nullopt;
            }
        }
    } else {
        // Splitting at the first colon leaves any further one in the port, where validPort refuses
        // it; an IPv6 address without brackets therefore fails here. So does "host:", since its
        // port is empty.
        if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (!validPort(port)) {
                error = "the base address has an invalid port";
                return std::nullopt;
            }
        }
        bool valid = !host.empty() && host.front() != '.' && host.front() != '-';
        for (char c : host) valid = valid && isRegNameChar(c);
        if (!valid) {
            error = "the base address has an invalid host";
            return std::nullopt;
        }
    }

    ServiceBase base;
    base.host = lower(host);
    base.loopback = isLoopbackHost(base.host);
    if (scheme == "http") {
        if (!base.loopback) {
            error = "plain http is accepted only for loopback addresses";
            return std::nullopt;
        }
    } else if (scheme != "https") {
        error = "the base address must use https";
        return std::nullopt;
    }
    base.schemeHostPort = scheme + "://" + base.host;
    if (!port.empty()) {
        base.schemeHostPort += ':';
        base.schemeHostPort += port;
    }
    base.pathPrefix = std::string(path);
    return base;
}

std::string serviceBaseText(const char* variable, const char* fallback) {
    const char* configured = std::getenv(variable);
    const std::string_view value = configured ? trimAscii(configured) : std::string_view();
    return std::string(value.empty() ? std::string_view(fallback) : value);
}

// The parser's reason goes to a local string first, so the caller's error changes only on refusal
// and then names the variable to correct.
std::optional<ServiceBase> serviceBaseSetting(const char* variable, const char* fallback, std::string& error) {
    std::string reason;
    auto base = parseServiceBase(serviceBaseText(variable, fallback), reason);
    if (!base) error = std::string("The setting ") + variable + " is refused: " + reason;
    return base;
}

}  // namespace tessarine::common
