#include "FixedHopConstantQ.h"

#include "cq/CqFft.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace tessarine::calix {

namespace {

// Share of a band's width its crossovers may take on each side, at most and
// at least (the latter only where the hop forces it).
constexpr double kWidestCrossover = 0.5;
constexpr double kNarrowestCrossover = 0.2;
// A band's support stays within this share of what its hop can carry.
constexpr double kSupportMargin = 0.9;
// About three minutes at 48 kHz: longer stretches are refused (the morph then
// falls back to its equal-power mix) rather than taking gigabytes.
constexpr size_t kMaxTransform = size_t(1) << 23;

// Rises from 0 to 1 across [edge - half, edge + half], so that rise + (1 - rise) = 1.
double rise(double f, double edge, double half)
{
    if (f <= edge - half)
        return 0.0;
    if (f >= edge + half)
        return 1.0;
    const double s = std::sin(std::numbers::pi / 4.0 * (1.0 + (f - edge) / half));
    return s * s;
}

} // namespace

FixedHopConstantQ::FixedHopConstantQ(double rate, double minFrequency, int binsPerOctave, int bins, int hop,
                                     size_t length)
    : length_(length)
{
    if (!(rate > 0.0) || !std::isfinite(rate))
        throw std::invalid_argument("constant-Q sample rate must be positive");
    if (!(minFrequency > 0.0) || binsPerOctave < 1 || bins < 1 || hop < 1)
        throw std::invalid_argument("constant-Q settings must be positive");
    const double ratio = std::exp2(1.0 / binsPerOctave);
    auto centre = [&](double k) { return minFrequency * std::exp2(k / binsPerOctave); };
    if (!(centre(bins - 0.5) < rate / 2.0))
        throw std::invalid_argument("constant-Q bands reach past half the sample rate");

    // Enough zeros on each side for the lowest band's kernel (Q periods), hop-aligned.
    const double q = 1.0 / (ratio - 1.0);
    padding_ = static_cast<size_t>(std::ceil(q * rate / minFrequency / hop)) * static_cast<size_t>(hop);
    transform_ = 1;
    while (transform_ < length + 2 * padding_ || transform_ < static_cast<size_t>(hop) * 16) {
        transform_ <<= 1;
        if (transform_ > kMaxTransform)
            throw std::invalid_argument("constant-Q stretch too long");
    }
    const double binWidth = rate / static_cast<double>(transform_);

    // Band k spans the midpoints edge[k] .. edge[k + 1]; crossover k is centred on edge[k].
    std::vector<double> edge(static_cast<size_t>(bins) + 1), width(static_cast<size_t>(bins)),
        share(static_cast<size_t>(bins)), half(static_cast<size_t>(bins) + 1);
    layout_.resize(static_cast<size_t>(bins));
    for (int k = 0; k <= bins; ++k)
        edge[static_cast<size_t>(k)] = centre(k - 0.5);
    for (size_t k = 0; k < layout_.size(); ++k) {
        width[k] = edge[k + 1] - edge[k];
        int bandHopValue = hop;
        while (bandHopValue > 1
               && width[k] * (1.0 + 2.0 * kNarrowestCrossover) > kSupportMargin * rate / bandHopValue)
            bandHopValue /= 2;
        const double carried = kSupportMargin * rate / bandHopValue;
        share[k] = std::clamp((carried / width[k] - 1.0) / 2.0, kNarrowestCrossover, kWidestCrossover);
        layout_[k].hop = bandHopValue;
        layout_[k].centre = centre(static_cast<double>(k));
    }
    half.front() = share.front() * width.front();
    half.back() = share.back() * width.back();
    for (size_t k = 1; k < layout_.size(); ++k)
        half[k] = std::min(share[k - 1] * width[k - 1], share[k] * width[k]);

    for (size_t k = 0; k < layout_.size(); ++k) {
        Band& band = layout_[k];
        band.count = transform_ / static_cast<size_t>(band.hop);
        const double low = edge[k] - half[k], high = edge[k + 1] + half[k + 1];
        const size_t first = static_cast<size_t>(std::max(1.0, std::ceil(low / binWidth)));
        const size_t last = static_cast<size_t>(std::floor(high / binWidth));
        if (last < first || last >= transform_ / 2)
            throw std::invalid_argument("constant-Q band outside the transform");
        if (last - first + 1 > band.count)
            throw std::invalid_argument("constant-Q band too wide for its hop");
        band.firstBin = first;
        band.window.resize(last - first + 1);
        for (size_t j = first; j <= last; ++j) {
            const double f = static_cast<double>(j) * binWidth;
            const double power = rise(f, edge[k], half[k]) * (1.0 - rise(f, edge[k + 1], half[k + 1]));
            band.window[j - first] = static_cast<float>(std::sqrt(std::max(0.0, power)));
        }
    }
}

FixedHopConstantQ::Coefficients FixedHopConstantQ::analyse(const float* signal) const
{
    cqfft::Buffer<float> padded(transform_);
    std::fill(padded.get(), padded.get() + transform_, 0.0f);
    std::copy(signal, signal + length_, padded.get() + padding_);
    cqfft::Buffer<cqfft::Complex> spectrum(transform_ / 2 + 1);
    fftwf_execute_dft_r2c(cqfft::realForward(static_cast<int>(transform_)), padded.get(),
                          cqfft::asFftw(spectrum.get()));

    // Coefficient m is the band signal at m * hop, demodulated by the band's
    // first bin; the demodulation is the same for every signal, so a morph
    // can mix magnitudes and phases of two sets freely.
    Coefficients result;
    result.bands.resize(layout_.size());
    const float scale = 1.0f / static_cast<float>(transform_);
    for (size_t k = 0; k < layout_.size(); ++k) {
        const Band& band = layout_[k];
        cqfft::Buffer<cqfft::Complex> values(band.count);
        std::fill(values.get(), values.get() + band.count, cqfft::Complex());
        for (size_t i = 0; i < band.window.size(); ++i)
            values[i] = spectrum[band.firstBin + i] * (band.window[i] * scale);
        fftwf_execute_dft(cqfft::complexInPlace(static_cast<int>(band.count), FFTW_BACKWARD),
                          cqfft::asFftw(values.get()), cqfft::asFftw(values.get()));
        result.bands[k].assign(values.get(), values.get() + band.count);
    }
    return result;
}

std::vector<float> FixedHopConstantQ::synthesise(const Coefficients& coefficients) const
{
    if (coefficients.bands.size() != layout_.size())
        throw std::invalid_argument("constant-Q coefficients of another layout");
    cqfft::Buffer<cqfft::Complex> spectrum(transform_ / 2 + 1);
    std::fill(spectrum.get(), spectrum.get() + transform_ / 2 + 1, cqfft::Complex());
    for (size_t k = 0; k < layout_.size(); ++k) {
        const Band& band = layout_[k];
        if (coefficients.bands[k].size() != band.count)
            throw std::invalid_argument("constant-Q coefficients of another layout");
        cqfft::Buffer<cqfft::Complex> values(band.count);
        std::copy(coefficients.bands[k].begin(), coefficients.bands[k].end(), values.get());
        fftwf_execute_dft(cqfft::complexInPlace(static_cast<int>(band.count), FFTW_FORWARD),
                          cqfft::asFftw(values.get()), cqfft::asFftw(values.get()));
        // Forward over `count` points gives count / transform of the windowed
        // spectrum; the window again projects onto the band.
        const float scale = static_cast<float>(transform_) / static_cast<float>(band.count);
        for (size_t i = 0; i < band.window.size(); ++i)
            spectrum[band.firstBin + i] += values[i] * (band.window[i] * scale);
    }
    cqfft::Buffer<float> padded(transform_);
    fftwf_execute_dft_c2r(cqfft::realInverse(static_cast<int>(transform_)), cqfft::asFftw(spectrum.get()),
                          padded.get());
    std::vector<float> out(length_);
    const float scale = 1.0f / static_cast<float>(transform_);
    for (size_t i = 0; i < length_; ++i)
        out[i] = padded[padding_ + i] * scale;
    return out;
}

} // namespace tessarine::calix
