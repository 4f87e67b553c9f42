/*
 * Splits path text without touching the file system. The stem, the extension and the extension
 * test all build on lastPathComponent, so they agree on which component counts and give nothing or
 * false where it finds none.
 */
#include "PathNames.h"

#include <algorithm>

namespace tessarine::platform {

std::optional<std::string> lastPathComponent(std::string_view path) {
    std::string_view last;
    // The end of the text closes the last component like a slash, and start then becomes size + 1,
    // which ends the loop. For "kick/." the components are "kick" and ".", and "kick" stays.
    for (std::size_t start = 0; start <= path.size();) {
        const auto slash = std::min(path.find('/', start), path.size());
        const std::string_view component = path.substr(start, slash - start);
        if (!component.empty() && component != ".") last = component;
        start = slash + 1;
    }
    if (last.empty() || last == "..") return std::nullopt;
    return std::string(last);
}

std::optional<std::string> pathStem(std::string_view path) {
    auto last = lastPathComponent(path);
    if (!last) return std::nullopt;
    const auto dot = last->find_last_of('.');
    if (dot == std::string::npos || dot == 0) return last;
    return last->substr(0, dot);
}

std::optional<std::string> pathExtension(std::string_view path) {
    auto last = lastPathComponent(path);
    if (!last) return std::nullopt;
    const auto dot = last->find_last_of('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return last->substr(dot + 1);
}

// `expected` is given without its dot: "wav" matches "kick.WAV". An empty one matches "take." but
// not "take".
bool hasExtension(std::string_view path, std::string_view expected) {
    auto extension = pathExtension(path);
    if (!extension || extension->size() != expected.size()) return false;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (lower((*extension)[i]) != lower(expected[i])) return false;
    }
    return true;
}

}  // namespace tessarine::platform
