#pragma once

#include "rack/effects/TanhExactFloat.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// The region drive curves (d in 0..1), in single precision.
namespace kilnworth {

struct TailDriveLimits {
    float maxFactor;
    float maxWet;
};

inline constexpr TailDriveLimits kTailDrive[3] = {{2.2f, 0.35f}, {5.0f, 0.62f}, {10.0f, 0.86f}};

inline int clampTailMode(int mode) { return std::clamp(mode, 0, 2); }

// x[i] = curve.mix(x[i], tanh(curve.k * x[i])): the saturations four lanes at
// a time, with the bits of the C library's tanh.
template <typename Curve>
void applyTanhCurve(const Curve& curve, float* x, size_t n)
{
    constexpr size_t kChunk = 64;
    float t[kChunk];
    for (size_t start = 0; start < n; start += kChunk) {
        const size_t count = std::min(kChunk, n - start);
        for (size_t j = 0; j < count; ++j)
            t[j] = curve.k * x[start + j];
        tanhExactFloatInPlace(t, (int) count);
        for (size_t j = 0; j < count; ++j)
            x[start + j] = curve.mix(x[start + j], t[j]);
    }
}

// m * tanh(kx)/tanh(k) + (1 - m) * x with the body law; 15 % wet even at d = 0.
struct BodyCurve {
    explicit BodyCurve(float d) : k(1.0f + 7.0f * d), wet(0.15f + 0.7f * d), norm(1.0f / std::tanh(k)) {}
    float operator()(float x) const { return mix(x, std::tanh(k * x)); }
    float mix(float x, float saturated) const { return wet * saturated * norm + (1.0f - wet) * x; }
    void apply(float* x, size_t n) const { applyTanhCurve(*this, x, n); }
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
        return mode == 2 ? blend(x, std::clamp(k * x, -1.0f, 1.0f) * (1.0f - 0.12f * std::fabs(x)))
                         : mix(x, std::tanh(k * x));
    }
    float blend(float x, float shaped) const { return wet * shaped + (1.0f - wet) * x; }
    float mix(float x, float saturated) const { return blend(x, saturated * norm); }
    void apply(float* x, size_t n) const
    {
        if (mode != 2) {
            applyTanhCurve(*this, x, n);
            return;
        }
        for (size_t i = 0; i < n; ++i)
            x[i] = (*this)(x[i]);
    }
    int mode;
    float k, wet, norm;
};

struct OvertoneCurve {
    explicit OvertoneCurve(float d) : amount(d), k(1.0f + 11.0f * d), norm(1.0f / std::tanh(k)) {}
    float operator()(float x) const { return mix(x, std::tanh(k * x)); }
    float mix(float x, float saturated) const { return amount * saturated * norm + (1.0f - amount) * x; }
    void apply(float* x, size_t n) const { applyTanhCurve(*this, x, n); }
    float amount, k, norm;
};

// The body curve when body is set, else the tail curve of the mode.
inline float driveSample(float x, float d, bool body, int tailMode)
{
    return body ? BodyCurve(d)(x) : TailCurve(d, tailMode)(x);
}

} // namespace kilnworth
