// The file-name parts of a path given as text ("/" separated), for names
// taken from the page, answer headers and files: the last component, its
// stem and its extension. Trailing slashes and "." components name nothing,
// so "kick/" and "kick/." both end in "kick"; a path ending in ".." has no
// last component.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarine::platform {

// The last component, or nothing for "", "/", ".", "..", "a/..".
std::optional<std::string> lastPathComponent(std::string_view path);

// The last component without its final extension; a component that begins
// with a dot and has no other dot counts whole (".wav" is a stem).
std::optional<std::string> pathStem(std::string_view path);

// The text after the last component's final dot ("" for "take."), or
// nothing when the component has no dot other than a leading one.
std::optional<std::string> pathExtension(std::string_view path);

// True when the extension is `expected` in any ASCII letter case.
bool hasExtension(std::string_view path, std::string_view expected);

}  // namespace tessarine::platform
