#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace tessarine::calix {

enum class RecordReadResult { Object, NotAnObject, Invalid };

// Reads a JSON text whose top level should be an object, fast on long
// strings (request records carry up to 90 MB of Base64). Every member of
// the top-level object lands in `members` (the last of duplicate keys wins);
// nested objects and arrays are checked for syntax and kept as empty values
// of their kind, since no record field takes one. Strings must be valid
// UTF-8 without lone surrogates.
RecordReadResult readJsonRecord(std::string_view text, std::map<std::string, nlohmann::json>& members);

} // namespace tessarine::calix
