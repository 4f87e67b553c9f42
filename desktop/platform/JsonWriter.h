// Writes command answers as JSON text. Plain ASCII texts (base64 audio,
// names, paths) are copied in one piece and numbers go through to_chars,
// which keeps multi-megabyte answers from costing more than their copy;
// anything that needs escaping is written by nlohmann.
#pragma once

#include <string>

#include "Invocation.h"

namespace tessarine::platform {

void appendJson(const Json& value, std::string& out);
std::string toJsonText(const Json& value);

}  // namespace tessarine::platform
