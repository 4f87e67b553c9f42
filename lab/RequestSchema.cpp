/*
 * Checks the text of a JSON request against a list of field rules and yields either typed values
 * or a list of problems. validate parses the body, walks the schema's fields in order and moves
 * each fitting value into a fresh map, so members the schema does not name are dropped. Problems
 * gather across the fields, and a single one withholds the record. The getters answer an empty
 * value or false for an absent name or another kind, and validationErrorBody turns the problems
 * into the answer text.
 */
#include "RequestSchema.h"

#include "JsonRecordReader.h"

#include <limits>

namespace tessarine::calix {

using nlohmann::json;

bool RequestRecord::isNull(const std::string& name) const
{
    auto found = values_.find(name);
    return found == values_.end() || found->second.is_null();
}

std::string RequestRecord::text(const std::string& name) const
{
    auto found = values_.find(name);
    if (found == values_.end() || !found->second.is_string())
        return {};
    return found->second.get<std::string>();
}

// Moves the string out through a reference, so a large member is not copied. The stored value then
// becomes null: a second call gives "" and isNull() turns true.
std::string RequestRecord::takeText(const std::string& name)
{
    auto found = values_.find(name);
    if (found == values_.end() || !found->second.is_string())
        return {};
    std::string text = std::move(found->second.get_ref<std::string&>());
    found->second = nullptr;
    return text;
}

std::optional<int64_t> RequestRecord::integer(const std::string& name) const
{
    auto found = values_.find(name);
    if (found == values_.end() || !found->second.is_number_integer())
        return std::nullopt;
    return found->second.get<int64_t>();
}

// An integer is converted as well, so 5 comes back as 5.0; beyond 2^53 the double may round it.
std::optional<double> RequestRecord::number(const std::string& name) const
{
    auto found = values_.find(name);
    if (found == values_.end() || !found->second.is_number())
        return std::nullopt;
    return found->second.get<double>();
}

bool RequestRecord::boolean(const std::string& name) const
{
    auto found = values_.find(name);
    return found != values_.end() && found->second.is_boolean() && found->second.get<bool>();
}

namespace {

struct KindWords {
    const char* message;
    const char* type;
};

KindWords kindWords(FieldKind kind)
{
    switch (kind) {
    case FieldKind::Text: return {"Input should be a valid string", "string_type"};
    case FieldKind::Integer: return {"Input should be a valid integer", "int_type"};
    case FieldKind::Number: return {"Input should be a valid number", "float_type"};
    case FieldKind::Boolean: return {"Input should be a valid boolean", "bool_type"};
    }
    return {"Input should be a valid string", "string_type"};
}

} // namespace

// An unsigned JSON integer can exceed int64_t. 9223372036854775808 is refused here, because
// reading it as int64_t later would turn it negative. A float such as 5.0 is not an integer type
// and fails too.
static bool fitsInteger(const json& value)
{
    if (value.is_number_unsigned())
        return value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return value.is_number_integer();
}

std::optional<RequestRecord> RequestSchema::validate(const std::string& body,
                                                     std::vector<ValidationProblem>& problems) const
{
    std::map<std::string, json> document;
    switch (readJsonRecord(body, document)) {
    case RecordReadResult::Invalid:
        problems.push_back({{"body"}, "JSON decode error", "json_invalid"});
        return std::nullopt;
    case RecordReadResult::NotAnObject:
        problems.push_back({{"body"}, "Input should be a valid JSON object", "model_attributes_type"});
        return std::nullopt;
    case RecordReadResult::Object:
        break;
    }
    std::map<std::string, json> values;
    for (const FieldSpec& field : fields_) {
        auto found = document.find(field.name);
        if (found == document.end()) {
            // The default is stored without a check against the field's kind, so an optional field
            // may default to null even when a null sent by the client would be refused.
            if (field.required)
                problems.push_back({{"body", field.name}, "Field required", "missing"});
            else
                values[field.name] = field.defaultValue;
            continue;
        }
        json& value = found->second;
        // Null is settled before the kind checks, since it would fail each of them even for a
        // nullable field.
        if (value.is_null()) {
            if (field.nullable)
                values[field.name] = nullptr;
            else
                problems.push_back({{"body", field.name}, kindWords(field.kind).message, kindWords(field.kind).type});
            continue;
        }
        if (field.kind == FieldKind::Text) {
            if (!value.is_string()) {
                problems.push_back({{"body", field.name}, "Input should be a valid string", "string_type"});
                continue;
            }
            // The match is exact, case included. The loop does not stop at a hit because it also
            // builds the list for the message: allowed values a and b give "Input should be one of
            // 'a', 'b'".
            if (!field.allowed.empty()) {
                const std::string text = value.get<std::string>();
                bool known = false;
                std::string choices;
                for (const std::string& choice : field.allowed) {
                    known = known || choice == text;
                    choices += (choices.empty() ? "'" : ", '") + choice + "'";
                }
                if (!known) {
                    problems.push_back({{"body", field.name}, "Input should be one of " + choices, "enum"});
                    continue;
                }
            }
        } else if ((field.kind == FieldKind::Integer && !fitsInteger(value))
                   || (field.kind == FieldKind::Number && !value.is_number())
                   || (field.kind == FieldKind::Boolean && !value.is_boolean())) {
            problems.push_back({{"body", field.name}, kindWords(field.kind).message, kindWords(field.kind).type});
            continue;
        }
        values[field.name] = std::move(value);
    }
    // Callers must pass in an empty list, as an entry left from before would also refuse a fitting
    // body.
    if (!problems.empty())
        return std::nullopt;
    return RequestRecord(std::move(values));
}

std::string validationErrorBody(const std::vector<ValidationProblem>& problems)
{
    nlohmann::ordered_json detail = nlohmann::ordered_json::array();
    for (const ValidationProblem& problem : problems) {
        nlohmann::ordered_json entry;
        entry["type"] = problem.type;
        entry["loc"] = problem.location;
        entry["msg"] = problem.message;
        detail.push_back(entry);
    }
    nlohmann::ordered_json body;
    body["detail"] = detail;
    // Indent -1 gives one line, and the replace handler puts U+FFFD for invalid UTF-8 where dump
    // would otherwise throw.
    return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

} // namespace tessarine::calix
