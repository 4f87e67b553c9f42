/*
 * Reads typed values out of a command's JSON arguments, each getter going through find() and
 * reporting a problem through refuse(). The object keeps a view of the command name and a
 * reference to the JSON, so both must outlive it. Required getters treat null as a wrong type,
 * whereas the optional ones treat it like an absent key and return an empty optional.
 */
#include "CommandArguments.h"

#include <limits>

namespace tessarine::storage {

const nlohmann::json* CommandArguments::find(const char* key) const
{
    // Arguments that are not an object act as if every key were missing: required getters refuse
    // and optional ones come back empty.
    if (!args_.is_object())
        return nullptr;
    auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

Failure CommandArguments::refuse(const char* key, const std::string& why) const
{
    // A wrong type for key `id` of command `play` reads: invalid args `id` for command `play`:
    // expected a string.
    return fail("invalid args `" + std::string(key) + "` for command `" + std::string(command_) + "`: " + why);
}

Result<std::string> CommandArguments::text(const char* key) const
{
    const auto* v = find(key);
    if (v == nullptr)
        return refuse(key, "command " + std::string(command_) + " missing required key " + key);
    if (!v->is_string())
        return refuse(key, "expected a string");
    return v->get<std::string>();
}

Result<std::optional<std::string>> CommandArguments::optional_text(const char* key) const
{
    const auto* v = find(key);
    if (v == nullptr || v->is_null())
        return std::optional<std::string>();
    if (!v->is_string())
        return refuse(key, "expected a string");
    return std::optional<std::string>(v->get<std::string>());
}

Result<std::int32_t> CommandArguments::int32(const char* key) const
{
    const auto* v = find(key);
    if (v == nullptr)
        return refuse(key, "command " + std::string(command_) + " missing required key " + key);
    // The JSON library keeps non-negative parsed integers as unsigned, so they are compared as
    // 64-bit unsigned before narrowing: 2147483647 passes, 2147483648 falls through to the
    // refusal.
    if (v->is_number_unsigned() && v->get<std::uint64_t>() <= (std::uint64_t) std::numeric_limits<std::int32_t>::max())
        return (std::int32_t) v->get<std::uint64_t>();
    // is_number_integer() is also true for unsigned values, hence the second test; without it a
    // huge unsigned number could wrap into range when read as signed. Fractions such as 5.0 match
    // neither branch and are refused.
    if (v->is_number_integer() && !v->is_number_unsigned()) {
        const auto n = v->get<std::int64_t>();
        if (n >= std::numeric_limits<std::int32_t>::min() && n <= std::numeric_limits<std::int32_t>::max())
            return (std::int32_t) n;
    }
    return refuse(key, "expected a 32-bit integer");
}

Result<float> CommandArguments::float32(const char* key) const
{
    const auto* v = find(key);
    if (v == nullptr)
        return refuse(key, "command " + std::string(command_) + " missing required key " + key);
    if (!v->is_number())
        return refuse(key, "expected a number");
    return v->get<float>();
}

Result<std::optional<float>> CommandArguments::optional_float32(const char* key) const
{
    const auto* v = find(key);
    if (v == nullptr || v->is_null())
        return std::optional<float>();
    if (!v->is_number())
        return refuse(key, "expected a number");
    return std::optional<float>(v->get<float>());
}

Result<std::optional<bool>> CommandArguments::optional_boolean(const char* key) const
{
    const auto* v = find(key);
    if (v == nullptr || v->is_null())
        return std::optional<bool>();
    if (!v->is_boolean())
        return refuse(key, "expected a boolean");
    return std::optional<bool>(v->get<bool>());
}

Result<std::vector<std::string>> CommandArguments::text_array(const char* key) const
{
    const auto* v = find(key);
    if (v == nullptr)
        return refuse(key, "command " + std::string(command_) + " missing required key " + key);
    if (!v->is_array())
        return refuse(key, "expected an array of strings");
    // One item of another type refuses the whole list, so no partial array is returned; an empty
    // array is valid.
    std::vector<std::string> out;
    for (const auto& item : *v) {
        if (!item.is_string())
            return refuse(key, "expected an array of strings");
        out.push_back(item.get<std::string>());
    }
    return out;
}

} // namespace tessarine::storage
