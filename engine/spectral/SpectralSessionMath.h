#pragma once

// Small numeric helpers of the spectral session tools.

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace tessarine::spectral {

// NaN reads as the lower bound.
inline double clampRange(double value, double lo, double hi)
{
    if (!(value >= lo))
        return lo;
    return std::min(value, hi);
}

inline double clampUnit(double value) { return clampRange(value, 0.0, 1.0); }

// Truncation toward zero, bounded so that huge radii cannot overflow.
inline int64_t toIndex(double value)
{
    if (!std::isfinite(value))
        return value > 0 ? (int64_t) 1 << 40 : value < 0 ? -((int64_t) 1 << 40) : 0;
    return (int64_t) std::clamp(std::trunc(value), -1099511627776.0, 1099511627776.0);
}

// Nearest integer, halves away from zero.
inline int64_t roundIndex(double value) { return toIndex(std::round(value)); }

} // namespace tessarine::spectral
