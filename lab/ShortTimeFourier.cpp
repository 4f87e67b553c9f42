/*
 * Turns a signal into overlapping windowed spectra and rebuilds a signal from them. Both
 * directions share one window table and one frame layout, so frame m of the forward pass lands on
 * the same samples in the inverse. The inverse windows a second time and divides by the summed
 * squared window, which undoes both windowings.
 */
#include "ShortTimeFourier.h"

#include "cq/CqFft.h"

#include <cmath>
#include <numbers>

namespace tessarine::calix {

namespace {

const std::vector<float>& hannWindow()
{
    // Built once, on first use. Dividing by 1024 rather than 1023 makes the window periodic: it is
    // 0 at n = 0 and 1 at n = 512.
    static const std::vector<float> window = [] {
        std::vector<float> w(kStftSize);
        for (size_t n = 0; n < kStftSize; ++n)
            w[n] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(n)
                                                           / static_cast<double>(kStftSize)));
        return w;
    }();
    return window;
}

constexpr long kHalf = static_cast<long>(kStftSize / 2);

} // namespace

size_t stftFrameCount(size_t length) { return 1 + length / kStftHop; }

Spectrogram stftForward(const float* signal, size_t length)
{
    const std::vector<float>& window = hannWindow();
    Spectrogram result;
    result.frames = stftFrameCount(length);
    result.values.resize(result.frames * kStftBins);
    cqfft::Buffer<float> frame(kStftSize);
    cqfft::Buffer<cqfft::Complex> spectrum(kStftBins);
    fftwf_plan plan = cqfft::realForward(static_cast<int>(kStftSize));
    for (size_t m = 0; m < result.frames; ++m) {
        // Signed on purpose: frame 0 begins at sample -512, and positions outside the signal read
        // as 0.
        const long begin = static_cast<long>(m * kStftHop) - kHalf;
        for (size_t n = 0; n < kStftSize; ++n) {
            const long at = begin + static_cast<long>(n);
            frame[n] = at >= 0 && at < static_cast<long>(length) ? signal[at] * window[n] : 0.0f;
        }
        fftwf_execute_dft_r2c(plan, frame.get(), cqfft::asFftw(spectrum.get()));
        std::copy(spectrum.get(), spectrum.get() + kStftBins, result.frame(m));
    }
    return result;
}

std::vector<float> stftInverse(const Spectrogram& spectrogram, size_t length)
{
    const std::vector<float>& window = hannWindow();
    const size_t padded = length + kStftSize;
    std::vector<double> sum(padded, 0.0), weight(padded, 0.0);
    cqfft::Buffer<cqfft::Complex> spectrum(kStftBins);
    cqfft::Buffer<float> frame(kStftSize);
    fftwf_plan plan = cqfft::realInverse(static_cast<int>(kStftSize));
    for (size_t m = 0; m < spectrogram.frames; ++m) {
        // The copy is needed because FFTW's complex-to-real transform may overwrite its input.
        std::copy(spectrogram.frame(m), spectrogram.frame(m) + kStftBins, spectrum.get());
        fftwf_execute_dft_c2r(plan, cqfft::asFftw(spectrum.get()), frame.get());
        const size_t begin = m * kStftHop; // in padded samples: signal sample 0 lies at kHalf
        for (size_t n = 0; n < kStftSize && begin + n < padded; ++n) {
            // FFTW does not normalise, hence the division by 1024.
            sum[begin + n] += static_cast<double>(frame[n]) / kStftSize * window[n];
            weight[begin + n] += static_cast<double>(window[n]) * window[n];
        }
    }
    std::vector<float> out(length, 0.0f);
    for (size_t i = 0; i < length; ++i) {
        // Where four frames overlap the weight is 1.5; the threshold avoids dividing by almost
        // nothing.
        const double w = weight[i + kHalf];
        out[i] = w > 1e-8 ? static_cast<float>(sum[i + kHalf] / w) : 0.0f;
    }
    return out;
}

} // namespace tessarine::calix
