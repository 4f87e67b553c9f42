#pragma once

#include <nlohmann/json.hpp>

#include <exception>
#include <string>

namespace tessarine::farstead {

// Compact JSON with object members in ascending byte order of their keys and
// numbers in their shortest round-trip form (an integral double keeps ".0").
std::string writeWireJson(const nlohmann::json& value);

// Single-precision value as a JSON number that prints in the float's own
// shortest form (a stored 0.1f is written 0.1, not 0.10000000149011612).
double singlePrecisionForJson(float value);

// Rounds a double to single precision the way IEEE conversion does, overflow
// giving an infinity (a plain cast is undefined there).
float toSinglePrecision(double value);

// The reader's message without the library's "[json.exception...] " tag.
std::string jsonErrorText(const std::exception& error);

}  // namespace tessarine::farstead
