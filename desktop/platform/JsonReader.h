// Reads command arguments. The page's JSON often carries one large text
// (base64 audio, a workspace document); this reader copies such texts in
// whole runs instead of one character at a time, several times faster than
// the general parser, and builds the same nlohmann value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tessarine::platform {

// Strict RFC 8259 JSON (one value, white space around it); nullopt for
// anything else, and for an object that names a key twice (that key is then
// written to `repeatedKey` when given). A lone UTF-16 surrogate escape
// becomes U+FFFD, as the page's JSON.stringify may write one.
std::optional<nlohmann::ordered_json> readJson(std::string_view text, std::string* repeatedKey = nullptr);

}  // namespace tessarine::platform
