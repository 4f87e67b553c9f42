/*
 * Halves a sample rate with a symmetric low-pass filter, computing output only for every second
 * input sample. The taps are a Kaiser-windowed sinc, designed once on first use and shared by all
 * instances. The caller must supply kHalfLength readable samples on both sides of the centres that
 * run visits.
 */
#include "HalfBandDecimator.h"

#include <array>
#include <cmath>

namespace tessarine {

namespace {

constexpr int kPairs = (HalfBandDecimator::kHalfLength + 1) / 2;
constexpr double kKaiserBeta = 13.0;

// The odd taps 1, 3, ..., kHalfLength; the centre tap is 1/2 and the even ones 0.
std::array<float, kPairs> designTaps()
{
    std::array<double, kPairs> taps{};
    double sum = 0.0;
    const double norm = std::cyl_bessel_i(0.0, kKaiserBeta);
    for (int p = 0; p < kPairs; ++p) {
        const int n = 2 * p + 1;
        const double r = (double) n / HalfBandDecimator::kHalfLength;
        const double window = std::cyl_bessel_i(0.0, kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
        // For n = 1 the unwindowed value is 1/pi, about 0.318; for n = 3 it is about -0.106.
        taps[(size_t) p] = std::sin(M_PI * n / 2.0) / (M_PI * n) * window;
        sum += 2.0 * taps[(size_t) p];
    }
    std::array<float, kPairs> out{};
    // The odd taps of both sides now add up to 0.5, so with the centre tap DC gives 0.5 + 0.5 = 1
    // and Nyquist 0.5 - 0.5 = 0.
    for (int p = 0; p < kPairs; ++p)
        out[(size_t) p] = (float) (taps[(size_t) p] * 0.5 / sum); // unity gain at DC, none at Nyquist
    return out;
}

const std::array<float, kPairs>& sharedTaps()
{
    static const std::array<float, kPairs> taps = designTaps();
    return taps;
}

} // namespace

// Forces the table to be built now, so the first run does not pay for the design.
void HalfBandDecimator::prepare() { sharedTaps(); }

void HalfBandDecimator::run(const float* in, float* out, int count)
{
    const std::array<float, kPairs>& taps = sharedTaps();
    for (int j = 0; j < count; ++j) {
        const float* centre = in + 2 * j;
        float sum = 0.0f;
        for (int p = 0; p < kPairs; ++p)
            sum += taps[(size_t) p] * (centre[-(2 * p + 1)] + centre[2 * p + 1]);
        out[j] = 0.5f * centre[0] + sum;
    }
}

} // namespace tessarine
