#pragma once

#include <cmath>

// tanh of a float through the double exponential: within one rounding of
// std::tanh(float) (closer to the true value where the two differ) and about
// four times faster than the C library's float tanh, which the saturating
// stages call several times per sample at four times the rate.
inline float tanhFloat(float x)
{
    const float a = std::fabs(x);
    if (a < 0x1p-12f) // tanh(x) = x - x^3/3 rounds to x
        return x;
    if (a > 10.0f) // 1 - tanh(10) is below half a float step of 1
        return std::copysign(1.0f, x);
    const double e = std::exp(2.0 * (double) x);
    return (float) ((e - 1.0) / (e + 1.0));
}
