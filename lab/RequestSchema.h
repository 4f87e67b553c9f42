#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

// A small schema layer for the JSON request records: kinds, required keys,
// defaults, nullable values and text enums, with strict JSON types (no
// coercion: "5" is no integer, 5.0 is no integer, true is no integer, 1 is
// no boolean; a number takes integers and floats).
namespace tessarine::calix {

enum class FieldKind { Text, Integer, Number, Boolean };

struct FieldSpec {
    std::string name;
    FieldKind kind = FieldKind::Text;
    bool required = false;
    bool nullable = false;
    nlohmann::json defaultValue; // used when not required and absent
    std::vector<std::string> allowed; // text enum when not empty
};

struct ValidationProblem {
    std::vector<std::string> location;
    std::string message;
    std::string type;
};

// Validated values: every field of the schema present (defaults filled in).
class RequestRecord {
public:
    explicit RequestRecord(std::map<std::string, nlohmann::json> values) : values_(std::move(values)) {}
    bool isNull(const std::string& name) const;
    // Text of a text field; "" for null.
    std::string text(const std::string& name) const;
    // Moves a text out (for the large Base64 member); "" for null.
    std::string takeText(const std::string& name);
    std::optional<int64_t> integer(const std::string& name) const;
    // Any JSON number as a double; nothing for null.
    std::optional<double> number(const std::string& name) const;
    bool boolean(const std::string& name) const;

private:
    std::map<std::string, nlohmann::json> values_;
};

class RequestSchema {
public:
    explicit RequestSchema(std::vector<FieldSpec> fields) : fields_(std::move(fields)) {}
    // Parses the body and checks it; fills `problems` and answers nothing when it does not fit.
    std::optional<RequestRecord> validate(const std::string& body, std::vector<ValidationProblem>& problems) const;

private:
    std::vector<FieldSpec> fields_;
};

// The 422 answer body: {"detail":[{"type":..,"loc":[..],"msg":..}, ...]}.
std::string validationErrorBody(const std::vector<ValidationProblem>& problems);

} // namespace tessarine::calix
