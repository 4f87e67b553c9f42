/*
 * Samples the windowed sinc once into a flat table, then regroups the same points by phase: one
 * row holds the kTaps weights of one fractional position, beside their slopes towards the next
 * row. The flat table serves at(), the rows serve phaseValues() and phaseSlopes(), and shared()
 * hands out the one instance.
 */
#include "SincKernel.h"

#include <algorithm>
#include <cmath>

namespace tessarine {

namespace {

constexpr double kKaiserBeta = 11.6;

double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 500 && term > 1e-21 * sum; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

} // namespace

SincKernel::SincKernel()
{
    const int points = kTaps * kPhases;
    // The two extra zeros serve the last row: r = kPhases with j = kTaps - 1 gives m = points,
    // whose slope reads flat[points + 1].
    flat.assign((size_t) points + 2, 0.0f);
    const double norm = besselI0(kKaiserBeta);
    for (int m = 1; m < points; ++m) {
        const double t = (double) m / kPhases - kZeroCrossings;
        const double r = t / kZeroCrossings;
        const double window = besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
        const double sinc = t == 0.0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
        flat[(size_t) m] = (float) (sinc * window);
    }
    values.resize((size_t) (kPhases + 1) * kTaps);
    slopes.resize(values.size());
    for (int r = 0; r <= kPhases; ++r)
        for (int j = 0; j < kTaps; ++j) {
            const size_t m = (size_t) j * kPhases + (size_t) r;
            values[(size_t) r * kTaps + (size_t) j] = flat[m];
            slopes[(size_t) r * kTaps + (size_t) j] = flat[m + 1] - flat[m];
        }
}

const SincKernel& SincKernel::shared()
{
    static const SincKernel kernel;
    return kernel;
}

} // namespace tessarine
