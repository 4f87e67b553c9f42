/*
 * Finds the level that counts as 0 dB for a picture: near-silent values are set aside, then a
 * partial sort yields one high rank.
 */
#include "spectral/CqtDisplay.h"

#include <algorithm>
#include <cstddef>

namespace tessarine {

float tessarineCqtPercentileReference(const std::vector<float>& values)
{
    std::vector<float> above;
    above.reserve(values.size());
    for (float v : values)
        if (v > 1e-12f)
            above.push_back(v);
    if (above.empty())
        return 1.0f;
    const size_t m = above.size();
    // For m = 101, 99.7 truncates to 99, second largest.
    const size_t k = std::min(m - 1, (size_t) ((double) (m - 1) * 0.997));
    std::nth_element(above.begin(), above.begin() + (std::ptrdiff_t) k, above.end());
    return above[k];
}

} // namespace tessarine
