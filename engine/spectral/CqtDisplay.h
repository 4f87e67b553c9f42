#pragma once

// The display law shared by the one-shot constant-Q view and the spectral
// session's precision image: 0 dB against the reference maps to 1, -96 dB
// and below to 0, with a 0.78 power in between.

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessarine {

inline float tessarineCqtDisplayValue(float magnitude, float reference)
{
    const double g = (20.0 * std::log10(std::max((double) magnitude, 1e-12) / (double) reference) + 96.0) / 96.0;
    if (!(g >= 0.0))
        return 0.0f;
    return (float) std::pow(std::min(g, 1.0), 0.78);
}

// The 99.7th percentile of the values above 1e-12 (index
// min(m - 1, trunc((m - 1) * 0.997)) in ascending order), or 1 when there are none.
float tessarineCqtPercentileReference(const std::vector<float>& values);

} // namespace tessarine
