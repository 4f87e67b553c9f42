/*
 * Parses an answer's body once, then reads members out of it by name and type, each problem
 * becoming a short text in a Result. The readers share member for the lookup, which treats a value
 * that is not an object like an object lacking the key. They can therefore be called on any Json
 * without a check beforehand.
 */
#include "ServiceJson.h"

#include "platform/JsonReader.h"

#include <limits>

namespace tessarine::services {

namespace {

storage::Failure missing(const char* key) { return {std::string("missing field `") + key + "`"}; }

storage::Failure wrongType(const char* key, const char* expected) {
    return {std::string("invalid type for `") + key + "`: expected " + expected};
}

// The pointer refers into the object and is valid only while that lives unchanged. A member
// holding JSON null gives a real pointer, so the required readers report null as a wrong type, not
// as missing.
const Json* member(const Json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

}  // namespace

Result<Json> readAnswerJson(std::string_view body) {
    // Filled by readJson with the repeated key, which tells a duplicate from text that is not JSON
    // at all.
    std::string repeated;
    auto value = platform::readJson(body, &repeated);
    if (!value) {
        if (!repeated.empty()) return storage::Failure{"duplicate field `" + repeated + "`"};
        return storage::Failure{"the answer is not valid JSON"};
    }
    return std::move(*value);
}

Result<Json> readAnswerObject(std::string_view body) {
    auto value = readAnswerJson(body);
    // Parse errors pass through with their own text; only a valid array, text, number or other
    // non-object is refused here.
    if (value.ok() && !value->is_object()) return storage::Failure{"the answer is not a JSON object"};
    return value;
}

Result<std::int64_t> requiredInteger64(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return missing(key);
    // Tested first because is_number_integer also holds for unsigned values. 9223372036854775808,
    // one above the signed maximum, is refused here instead of turning negative in the cast.
    if (value->is_number_unsigned()) {
        if (value->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return wrongType(key, "a signed 64-bit integer");
        return static_cast<std::int64_t>(value->get<std::uint64_t>());
    }
    // A number with a fraction part, even 5.0, is not integral and is refused.
    if (!value->is_number_integer()) return wrongType(key, "a signed 64-bit integer");
    return value->get<std::int64_t>();
}

Result<std::uint64_t> requiredUnsigned64(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return missing(key);
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    // Accepts non-negative values held as signed; -1 falls through to the error.
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return wrongType(key, "an unsigned integer");
}

Result<double> requiredReal64(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return missing(key);
    // Integers pass too, and very large ones may be rounded by the conversion to double.
    if (!value->is_number()) return wrongType(key, "a number");
    return value->get<double>();
}

Result<bool> requiredFlag(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return missing(key);
    if (!value->is_boolean()) return wrongType(key, "a boolean");
    return value->get<bool>();
}

Result<std::string> requiredText(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr) return missing(key);
    if (!value->is_string()) return wrongType(key, "a text");
    return value->get<std::string>();
}

Result<std::optional<std::string>> optionalText(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || value->is_null()) return std::optional<std::string>();
    if (!value->is_string()) return wrongType(key, "a text or null");
    return std::optional<std::string>(value->get<std::string>());
}

Result<std::optional<std::int64_t>> optionalInteger64(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (value == nullptr || value->is_null()) return std::optional<std::int64_t>();
    // Looks the member up again to reuse the range rules. The error is wrapped anew because the
    // two Result types differ.
    auto number = requiredInteger64(object, key);
    if (!number.ok()) return storage::Failure{number.error()};
    return std::optional<std::int64_t>(*number);
}

}  // namespace tessarine::services
