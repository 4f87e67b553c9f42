// Decoding of JSON answers from the maker and the helper: the whole body as
// one strict value (a key named twice is an error), then required members by
// type. Unknown keys are simply not asked for. Every failure is a short text
// for the caller's "... returned invalid JSON: {error}" message.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "Result.h"
#include "platform/Invocation.h"

namespace tessarine::services {

using platform::Json;
using storage::Result;

Result<Json> readAnswerJson(std::string_view body);
Result<Json> readAnswerObject(std::string_view body);  // must be a JSON object

// Members of an object; absent (and, for the required forms, null) is an error.
Result<std::int64_t> requiredInteger64(const Json& object, const char* key);  // integral JSON numbers only
Result<std::uint64_t> requiredUnsigned64(const Json& object, const char* key);
Result<double> requiredReal64(const Json& object, const char* key);           // any JSON number
Result<bool> requiredFlag(const Json& object, const char* key);
Result<std::string> requiredText(const Json& object, const char* key);
// Absent or null gives nothing; another type is an error.
Result<std::optional<std::string>> optionalText(const Json& object, const char* key);
Result<std::optional<std::int64_t>> optionalInteger64(const Json& object, const char* key);

}  // namespace tessarine::services
