#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

// The float tan of the C library for |x| < 0.6744 (the classic fdlibm
// kernel, which the library uses unreduced there), written out inline for
// the filter's warped cutoff, which asks for a tan at four times the rate.
// Same float operations in the same order, so the same bits; the build has no
// contraction into fused multiply-adds. Outside that range (and for tiny
// inputs, infinities and NaN) it is the library's own call.
inline float tanExactFloat(float x)
{
    uint32_t raw;
    std::memcpy(&raw, &x, sizeof raw);
    const uint32_t ix = raw & 0x7fffffffu;
    if (ix < 0x31800000u || ix >= 0x3f2ca140u) // |x| < 2^-28 or |x| >= 0.6744
        return std::tan(x);
    constexpr float t0 = 3.3333334327e-01f;
    constexpr float t1 = 1.3333334029e-01f;
    constexpr float t2 = 5.3968254477e-02f;
    constexpr float t3 = 2.1869488060e-02f;
    constexpr float t4 = 8.8632395491e-03f;
    constexpr float t5 = 3.5920790397e-03f;
    constexpr float t6 = 1.4562094584e-03f;
    constexpr float t7 = 5.8804126456e-04f;
    constexpr float t8 = 2.4646313977e-04f;
    constexpr float t9 = 7.8179444245e-05f;
    constexpr float t10 = 7.1407252108e-05f;
    constexpr float t11 = -1.8558637748e-05f;
    constexpr float t12 = 2.5907305826e-05f;
    const float z = x * x;
    const float w = z * z;
    // x^5 (t1 + x^4 t3 + ...) + x^5 (x^2 (t2 + x^4 t4 + ...))
    float r = t1 + w * (t3 + w * (t5 + w * (t7 + w * (t9 + w * t11))));
    const float v = z * (t2 + w * (t4 + w * (t6 + w * (t8 + w * (t10 + w * t12)))));
    const float s = z * x;
    r = z * (s * (r + v));
    r += t0 * s;
    return x + r;
}
