#pragma once

#include <algorithm>
#include <cmath>

// The region drive curves (d in 0..1), in single precision.
namespace kilnworth {

struct TailDriveLimits {
    float maxFactor;
    float maxWet;
};

inline constexpr TailDriveLimits kTailDrive[3] = {{2.2f, 0.35f}, {5.0f, 0.62f}, {10.0f, 0.86f}};

inline int clampTailMode(int mode) { return std::clamp(mode, 0, 2); }

// m * tanh(kx)/tanh(k) + (1 - m) * x with the body law; 15 % wet even at d = 0.
struct BodyCurve {
    explicit BodyCurve(float d) : k(1.0f + 7.0f * d), wet(0.15f + 0.7f * d), norm(1.0f / std::tanh(k)) {}
    float operator()(float x) const { return wet * std::tanh(k * x) * norm + (1.0f - wet) * x; }
    float k, wet, norm;
};

struct TailCurve {
    TailCurve(float d, int tailMode)
        : mode(clampTailMode(tailMode)),
          k(1.0f + d * (kTailDrive[mode].maxFactor - 1.0f)),
          wet(d * kTailDrive[mode].maxWet),
          norm(1.0f / std::tanh(k))
    {
    }
    float operator()(float x) const
    {
        const float shaped = mode == 2 ? std::clamp(k * x, -1.0f, 1.0f) * (1.0f - 0.12f * std::fabs(x))
                                       : std::tanh(k * x) * norm;
        return wet * shaped + (1.0f - wet) * x;
    }
    int mode;
    float k, wet, norm;
};

struct OvertoneCurve {
    explicit OvertoneCurve(float d) : amount(d), k(1.0f + 11.0f * d), norm(1.0f / std::tanh(k)) {}
    float operator()(float x) const { return amount * std::tanh(k * x) * norm + (1.0f - amount) * x; }
    float amount, k, norm;
};

// The body curve when body is set, else the tail curve of the mode.
inline float driveSample(float x, float d, bool body, int tailMode)
{
    return body ? BodyCurve(d)(x) : TailCurve(d, tailMode)(x);
}

} // namespace kilnworth
