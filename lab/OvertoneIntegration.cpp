/*
 * Mixes an overtone into a base sound after making room for it in the spectrum. duckingGains turns
 * the overtone's mono spectrum into a gain per frame and bin; _integrate_overtone_fft applies
 * those gains to the matching stretch of each base channel, transforms back and blends the result
 * in along the overtone's envelope. The base is changed in place, and the frames of both
 * transforms line up because they cover the same number of samples.
 */
#include "OvertoneIntegration.h"

#include "ShortTimeFourier.h"
#include "SnareMorph.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace tessarine::calix {

namespace {

constexpr size_t kShortestActive = 16;
constexpr double kFloorOffset = 1e-8;
constexpr double kFloorPercentile = 60.0;
// With the range below, a bin at 1.35 times the floor scores 0, one at 3.35 times scores 0.5, and
// one at 5.35 times or more scores 1.
constexpr double kProminenceKnee = 1.35;
constexpr double kProminenceRange = 4.0;
constexpr double kPriorityPercentile = 82.0;
constexpr double kBelowThreshold = 0.18;
// The weights add up to 1, so a flat stretch of prominence keeps its level away from the edges.
constexpr std::array<double, 5> kBinKernel = {0.08, 0.18, 0.48, 0.18, 0.08};

// Linear interpolation between the two nearest order statistics.
double percentile(std::vector<double> values, double p)
{
    // Needs at least one value, since size() - 1 would wrap on an empty list. For {1, 2, 3, 4} and
    // p = 60 the position is 1.8, and the result is 2 + (3 - 2) * 0.8 = 2.8.
    const double position = p / 100.0 * static_cast<double>(values.size() - 1);
    const size_t below = static_cast<size_t>(std::floor(position));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(below), values.end());
    const double low = values[below];
    if (below + 1 >= values.size())
        return low;
    // nth_element has put nothing smaller than `low` behind it, so the minimum of that tail is the
    // next order statistic, without a full sort.
    const double high = *std::min_element(values.begin() + static_cast<std::ptrdiff_t>(below) + 1, values.end());
    return low + (high - low) * (position - static_cast<double>(below));
}

// Per frame and bin, how much of the base to keep where the overtone stands out.
std::vector<std::vector<double>> duckingGains(const Spectrogram& overtone, double duckDb)
{
    // The largest share taken away: 2.5 dB gives 1 - 0.75, so a bin of full priority keeps about
    // 75% of its magnitude.
    const double deepest = 1.0 - std::pow(10.0, -duckDb / 20.0);
    std::vector<std::vector<double>> gains(overtone.frames, std::vector<double>(kStftBins));
    std::vector<double> magnitude(kStftBins), prominence(kStftBins), smoothed(kStftBins);
    for (size_t m = 0; m < overtone.frames; ++m) {
        const std::complex<float>* row = overtone.frame(m);
        for (size_t j = 0; j < kStftBins; ++j)
            magnitude[j] = std::abs(row[j]);
        // The offset keeps the division below defined in a silent frame, where prominence then
        // comes out as 0 and the gain as 1.
        const double floor = percentile(magnitude, kFloorPercentile) + kFloorOffset;
        for (size_t j = 0; j < kStftBins; ++j)
            prominence[j] = std::clamp((magnitude[j] / floor - kProminenceKnee) / kProminenceRange, 0.0, 1.0);
        for (size_t j = 0; j < kStftBins; ++j) {
            double sum = 0.0;
            for (size_t t = 0; t < kBinKernel.size(); ++t) {
                // The - 2 centres the kernel on bin j. Neighbours outside the spectrum are left
                // out without rescaling, so bin 0 gathers weights of only 0.74.
                const long at = static_cast<long>(j) + static_cast<long>(t) - 2;
                if (at >= 0 && at < static_cast<long>(kStftBins))
                    sum += kBinKernel[t] * prominence[static_cast<size_t>(at)];
            }
            smoothed[j] = sum;
        }
        // Bins at or above this percentile keep their full score, while the rest are cut to 18% of
        // it, which concentrates the ducking on the strongest peaks.
        const double threshold = percentile(smoothed, kPriorityPercentile);
        for (size_t j = 0; j < kStftBins; ++j) {
            const double priority = std::clamp(smoothed[j] >= threshold ? smoothed[j] : smoothed[j] * kBelowThreshold,
                                               0.0, 1.0);
            gains[m][j] = 1.0 - priority * deepest;
        }
    }
    return gains;
}

} // namespace

void _integrate_overtone_fft(AudioBuffer& base, const AudioBuffer& overtone, size_t start, double strength,
                             double duckDb)
{
    base = _stereo(base);
    const AudioBuffer over = _stereo(overtone);
    const size_t baseFrames = base.frameCount();
    // Must come before the subtraction below, which would wrap for a start beyond the base.
    if (start >= baseFrames || over.frameCount() == 0)
        return;
    const size_t active = std::min(over.frameCount(), baseFrames - start);
    if (active <= kShortestActive)
        return;

    std::vector<float> mean(active);
    for (size_t i = 0; i < active; ++i)
        mean[i] = 0.5f * (over.channels[0][i] + over.channels[1][i]);
    // One set of gains from the mono mean serves both base channels, so left and right are ducked
    // alike.
    const std::vector<std::vector<double>> gains = duckingGains(stftForward(mean.data(), active), duckDb);

    std::vector<double> envelope(active);
    double peak = 0.0;
    for (size_t i = 0; i < active; ++i) {
        envelope[i] = std::max(std::fabs(over.channels[0][i]), std::fabs(over.channels[1][i]));
        peak = std::max(peak, envelope[i]);
    }
    // The square root lifts quiet passages: a quarter of the peak gives 0.5. With a peak of 1e-8
    // or less the raw level is used instead of dividing by it.
    for (double& e : envelope)
        e = std::sqrt(std::clamp(peak > 1e-8 ? e / peak : e, 0.0, 1.0));

    // Scales only the added overtone; the ducking still happens when the strength is 0.
    const double mix = std::clamp(strength, 0.0, 1.0);
    for (size_t ch = 0; ch < 2; ++ch) {
        float* segment = base.channels[ch].data() + start;
        Spectrogram spectrum = stftForward(segment, active);
        const size_t frames = std::min(spectrum.frames, gains.size());
        for (size_t m = 0; m < frames; ++m) {
            std::complex<float>* row = spectrum.frame(m);
            for (size_t j = 0; j < kStftBins; ++j)
                row[j] *= static_cast<float>(gains[m][j]);
        }
        const std::vector<float> ducked = stftInverse(spectrum, active);
        for (size_t i = 0; i < active; ++i) {
            // Where the envelope is 0 the base sample stays as it was, and where it is 1 the
            // ducked one replaces it. `ducked` is complete before this loop starts to overwrite
            // the segment.
            const double pocketed = segment[i] * (1.0 - envelope[i]) + ducked[i] * envelope[i];
            segment[i] = static_cast<float>(pocketed + over.channels[ch][i] * mix);
        }
    }
}

} // namespace tessarine::calix
