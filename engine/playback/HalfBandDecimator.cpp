#include "playback/HalfBandDecimator.h"

#include "playback/Float4.h"

#include <array>
#include <cmath>
#include <cstring>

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
        taps[(size_t) p] = std::sin(M_PI * n / 2.0) / (M_PI * n) * window;
        sum += 2.0 * taps[(size_t) p];
    }
    std::array<float, kPairs> out{};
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

void HalfBandDecimator::prepare() { sharedTaps(); }

using namespace float4;

void HalfBandDecimator::run(const float* in, float* out, int count, float* scratch)
{
    const std::array<float, kPairs>& taps = sharedTaps();
    // The odd taps meet only the odd input frames around each centre:
    // odd[i] = in[2 (i - kPairs) + 1], gathered once so four outputs take
    // their taps in one load each.
    float* odd = scratch;
    const int odds = count + 2 * kPairs - 1;
    for (int i = 0; i < odds; ++i)
        odd[i] = in[2 * (i - kPairs) + 1];
    int j = 0;
    for (; j + 4 <= count; j += 4) {
        Float4 sum = {in[2 * j], in[2 * j + 2], in[2 * j + 4], in[2 * j + 6]};
        sum *= 0.5f;
        for (int p = 0; p < kPairs; ++p)
            sum += taps[(size_t) p] * (load4(odd + j - p - 1 + kPairs) + load4(odd + j + p + kPairs));
        std::memcpy(out + j, &sum, sizeof sum);
    }
    for (; j < count; ++j) {
        float sum = 0.5f * in[2 * j];
        for (int p = 0; p < kPairs; ++p)
            sum += taps[(size_t) p] * (odd[j - p - 1 + kPairs] + odd[j + p + kPairs]);
        out[j] = sum;
    }
}

} // namespace tessarine
