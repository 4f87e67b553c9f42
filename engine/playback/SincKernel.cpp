#include "playback/SincKernel.h"

#include <algorithm>
#include <cmath>

namespace tessarine {

namespace {

constexpr double kKaiserBeta = 11.6;

} // namespace

SincKernel::SincKernel()
{
    const int points = kTaps * kPhases;
    // Point m of the kernel is flat[m + 1]; it is zero at and beyond both ends.
    flat.assign((size_t) points + 4, 0.0f);
    const double norm = std::cyl_bessel_i(0.0, kKaiserBeta);
    for (int m = 1; m < points; ++m) {
        const double t = (double) m / kPhases - kZeroCrossings;
        const double r = t / kZeroCrossings;
        const double window = std::cyl_bessel_i(0.0, kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
        const double sinc = t == 0.0 ? 1.0 : std::sin(M_PI * t) / (M_PI * t);
        flat[(size_t) m + 1] = (float) (sinc * window);
    }
    cubic.assign((size_t) (points + 1) * 4, 0.0f);
    for (int m = 0; m <= points; ++m) {
        // The four-point Lagrange weights expanded in powers of the fraction.
        const double p0 = flat[(size_t) m], p1 = flat[(size_t) m + 1], p2 = flat[(size_t) m + 2], p3 = flat[(size_t) m + 3];
        float* c = cubic.data() + (size_t) m * 4;
        c[0] = (float) p1;
        c[1] = (float) (-p0 / 3.0 - p1 / 2.0 + p2 - p3 / 6.0);
        c[2] = (float) (p0 / 2.0 - p1 + p2 / 2.0);
        c[3] = (float) (-p0 / 6.0 + p1 / 2.0 - p2 / 2.0 + p3 / 6.0);
    }
    rows.assign((size_t) (kPhases + 4) * kTaps, 0.0f);
    for (int r = -1; r <= kPhases + 2; ++r)
        for (int j = 0; j < kTaps; ++j) {
            const int m = j * kPhases + r;
            if (m >= 0 && m <= points)
                rows[(size_t) (r + 1) * kTaps + (size_t) j] = flat[(size_t) m + 1];
        }
}

const SincKernel& SincKernel::shared()
{
    // Never destroyed: the device thread may still read it while the process exits.
    static const SincKernel& kernel = *new SincKernel;
    return kernel;
}

} // namespace tessarine
