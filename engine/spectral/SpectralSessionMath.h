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

// Sample times [from, to) of a sample of `frames` frames.
struct SampleSpan {
    int64_t from = 0, to = 0;
};

// Every time t whose place t / (frames - 1) lies in [low, high], widened by
// two samples so that rounding never drops one. The bounds come in double
// precision: a float bound is off by more than that past half an hour.
inline SampleSpan spanBetween(double low, double high, int64_t frames)
{
    const double scale = (double) std::max<int64_t>(frames - 1, 1);
    return {std::max<int64_t>(toIndex(std::floor(low * scale)) - 2, 0),
            std::min<int64_t>(toIndex(std::ceil(high * scale)) + 3, frames)};
}

// The same for |t / (frames - 1) - centre| <= halfWidth.
inline SampleSpan spanAround(double centre, double halfWidth, int64_t frames)
{
    return spanBetween(centre - halfWidth, centre + halfWidth, frames);
}

} // namespace tessarine::spectral
