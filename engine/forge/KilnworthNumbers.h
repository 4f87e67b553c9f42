#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// Number rules shared by the forge steps. Inputs arrive unclamped from the
// front end, so nothing non-finite or out of range may reach an integer.
namespace kilnworth {

// Status codes of every forge step.
enum StepStatus : int {
    kOk = 0,
    kNotReady = 1,
    kUnknownSample = 2,
    kNoBuffer = 4,
    kBadRate = 5,
    kBadShape = 6, // no channels or frames, or a length that no buffer can hold
    kNoPreview = 7,
    kBadIndex = 8,
};

// A buffer never holds more frames than an int can count.
constexpr int64_t kMaxFrames = INT32_MAX;

// NaN counts as 0; infinities stay ordered and are clamped by the caller.
inline double finiteOrZero(double value) { return std::isnan(value) ? 0.0 : value; }

inline double clampNumber(double value, double lo, double hi) { return std::clamp(finiteOrZero(value), lo, hi); }

// Rounds halves away from zero after clamping into [lo, hi] in double
// precision; NaN becomes lo.
inline int64_t roundClamped(double value, int64_t lo, int64_t hi)
{
    if (std::isnan(value))
        return lo;
    return (int64_t) std::llround(std::clamp(value, (double) lo, (double) hi));
}

// Frames of a time in ms at a rate, as a double (negative and NaN times are 0).
inline double msToFrames(double rate, double ms) { return rate * std::max(finiteOrZero(ms), 0.0) / 1000.0; }

// 2^(p/12) with p clamped to -24..24 semitones (NaN: no change).
inline double pitchRatio(double semitones) { return std::pow(2.0, clampNumber(semitones, -24.0, 24.0) / 12.0); }

// Mid/side width on two channels: f 0 collapses to mono, 1 keeps, 2 doubles the side.
inline void midSideWidth(float& left, float& right, float factor)
{
    const float mid = (left + right) * 0.5f;
    const float side = factor * (left - right) * 0.5f;
    left = mid + side;
    right = mid - side;
}

} // namespace kilnworth
