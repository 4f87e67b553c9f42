/*
 * Turns JSON values into the text sent on the wire and converts numbers between double and single
 * precision for it. One recursive function walks objects and arrays, appending to a single string,
 * and gives floating-point numbers their own formatting. The two precision helpers work on bare
 * numbers, and the last function shortens the JSON library's error messages.
 */
#include "FarsteadJson.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

namespace tessarine::farstead {
namespace {

// JSON has no infinity or NaN, so both become null. Text with neither a point nor an exponent gets
// ".0" to stay a float: 3.0 prints as "3" and leaves as "3.0", while 1e+30 is left alone.
void appendShortestDouble(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  const std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
  out += text;
  if (text.find_first_of(".e") == std::string_view::npos) out += ".0";
}

void appendWire(std::string& out, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      // The object map is ordered by std::string comparison, which is byte order.
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        // Dumping the key as a JSON string adds the quotes and escapes.
        out += nlohmann::json(key).dump();
        out += ':';
        appendWire(out, member);
      }
      out += '}';
      break;
    }
    case nlohmann::json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        appendWire(out, element);
      }
      out += ']';
      break;
    }
    case nlohmann::json::value_t::number_float:
      appendShortestDouble(out, value.get<double>());
      break;
    default:
      out += value.dump();
      break;
  }
}

}  // namespace

std::string writeWireJson(const nlohmann::json& value) {
  std::string out;
  appendWire(out, value);
  return out;
}

double singlePrecisionForJson(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buffer[32];
  // One byte is held back for the terminator that strtod needs.
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer - 1, value);
  *end = '\0';
  return std::strtod(buffer, nullptr);
}

float toSinglePrecision(double value) {
  // Values at or beyond the midpoint between the largest float and 2^128
  // round to infinity.
  static const double overflow = std::ldexp(1.0, 128) - std::ldexp(1.0, 103);
  // NaN and infinities skip this branch, since the plain cast is defined for them.
  if (std::isfinite(value) && std::fabs(value) >= overflow) {
    return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(std::signbit(value) ? -1 : 1));
  }
  return static_cast<float>(value);
}

std::string jsonErrorText(const std::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    const auto close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

}  // namespace tessarine::farstead
