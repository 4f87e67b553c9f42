// JSON forms of native values shared by every command.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include <nlohmann/json.hpp>

namespace tessarine::platform {

// A 32-bit float written in its own shortest round-trip form (0.1f is 0.1,
// not 0.10000000149011612); non-finite values become null.
inline nlohmann::ordered_json jsonFloat(float value) {
    if (!std::isfinite(value)) return nullptr;
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer) - 1, value);
    if (ec != std::errc()) return static_cast<double>(value);
    *end = '\0';
    return std::strtod(buffer, nullptr);
}

inline nlohmann::ordered_json jsonFloatArray(const float* values, std::size_t count) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    array.get_ref<nlohmann::ordered_json::array_t&>().reserve(count);
    for (std::size_t i = 0; i < count; ++i) array.push_back(jsonFloat(values[i]));
    return array;
}

inline nlohmann::ordered_json jsonDouble(double value) {
    if (!std::isfinite(value)) return nullptr;
    return value;
}

}  // namespace tessarine::platform
