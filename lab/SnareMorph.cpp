/*
 * Blends two sounds into one over their common length. The main function fits both to stereo, runs
 * a low-band and a high-band morph on each channel, adds the two bands and fades the result into a
 * plain equal-power mix at both ends. The bands meet at the split frequency: each helper leaves
 * the other's range silent, so their outputs can be summed. Very short input or an exception in
 * the spectral work leads to the equal-power mix alone.
 */
#include "SnareMorph.h"

#include "ConsoleLog.h"
#include "FixedHopConstantQ.h"
#include "ShortTimeFourier.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <stdexcept>

namespace tessarine::calix {

namespace {

// Keeps the logarithm finite for a zero magnitude; it is far below audible level for normalised
// audio.
constexpr double kLogFloor = 1e-7;
constexpr double kTopOfNyquist = 0.92;
constexpr double kEdgeShare = 0.16;
constexpr double kMorphCeiling = 0.98;

// Eases in and out with zero slope at both ends: 0.25 gives 0.0625 x 2.5 = 0.15625, and 0.5 stays
// 0.5. The clamp lets callers pass times outside the stretch.
double smoothstep(double x)
{
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3.0 - 2.0 * x);
}

// Magnitude and phase of the morph of one pair of coefficients.
template <typename Magnitude>
std::complex<float> morphed(std::complex<float> a, std::complex<float> b, double alpha, Magnitude&& magnitude)
{
    const double m = magnitude(std::abs(a), std::abs(b));
    // Phase is switched, not interpolated, because angles wrap and an average of two can point the
    // wrong way. At exactly 0.5 the incoming phase already applies.
    const double phase = std::arg(alpha < 0.5 ? a : b);
    return std::polar(static_cast<float>(m), static_cast<float>(phase));
}

} // namespace

AudioBuffer _stereo(const AudioBuffer& buffer)
{
    AudioBuffer out;
    out.sampleRate = buffer.sampleRate;
    if (buffer.channels.empty())
        out.channels.resize(2);
    else if (buffer.channels.size() == 1)
        out.channels = {buffer.channels[0], buffer.channels[0]};
    else
        out.channels = {buffer.channels[0], buffer.channels[1]};
    return out;
}

AudioBuffer _fit_length(const AudioBuffer& buffer, size_t length)
{
    AudioBuffer out = _stereo(buffer);
    for (auto& channel : out.channels)
        channel.resize(length, 0.0f);
    return out;
}

// The squared gains add up to 1, so unrelated sounds keep their combined power: halfway, both
// gains are about 0.707. A single frame uses theta 0 and is the first sound alone. The result
// carries the first buffer's sample rate.
AudioBuffer _equal_power_mix(const AudioBuffer& a, const AudioBuffer& b)
{
    const size_t length = std::min(a.frameCount(), b.frameCount());
    AudioBuffer x = _fit_length(a, length), y = _fit_length(b, length);
    AudioBuffer out;
    out.sampleRate = a.sampleRate;
    out.channels.assign(2, std::vector<float>(length));
    for (size_t i = 0; i < length; ++i) {
        const double theta = length > 1 ? std::numbers::pi / 2.0 * static_cast<double>(i)
                                              / static_cast<double>(length - 1)
                                        : 0.0;
        const double c = std::cos(theta), s = std::sin(theta);
        for (size_t ch = 0; ch < 2; ++ch)
            out.channels[ch][i] = static_cast<float>(x.channels[ch][i] * c + y.channels[ch][i] * s);
    }
    return out;
}

// For n = 5 the values are 0, 0.15625, 0.5, 0.84375 and 1.
std::vector<double> _frame_alpha(size_t n)
{
    if (n <= 1)
        return std::vector<double>(std::max<size_t>(1, n), 1.0);
    std::vector<double> alpha(n);
    for (size_t i = 0; i < n; ++i)
        alpha[i] = smoothstep(static_cast<double>(i) / static_cast<double>(n - 1));
    return alpha;
}

std::vector<float> _cqt_morph_channel(const float* a, const float* b, double rate, size_t length, double split)
{
    // At 48000 Hz the 4200 Hz split is the lower limit; at 8000 Hz it is 0.92 x 4000 = 3680 Hz.
    const double top = std::min(split, kTopOfNyquist * rate / 2.0);
    // Written as a negation so that a NaN also lands here. Silence is a valid answer, as the
    // caller adds this band to the high one.
    if (!(top > kMorphLowestHz) || length == 0)
        return std::vector<float>(length, 0.0f);
    // A top of 4200 Hz lies about 6.25 octaves above 55 Hz, which gives 150 bands; one full octave
    // is the minimum.
    const int bins = std::max(kMorphBinsPerOctave,
                              static_cast<int>(std::floor(kMorphBinsPerOctave * std::log2(top / kMorphLowestHz))));
    FixedHopConstantQ transform(rate, kMorphLowestHz, kMorphBinsPerOctave, bins, kMorphHop, length);
    // Both sounds go through the same transform, so their rows match index for index. The first
    // set is overwritten with the morph and then synthesised.
    FixedHopConstantQ::Coefficients x = transform.analyse(a);
    const FixedHopConstantQ::Coefficients y = transform.analyse(b);

    // The progress curve runs over the hop frames of the stretch; coefficients
    // before its first frame keep the outgoing sound, those after its last the
    // incoming one (the low bands' kernels reach far past both ends).
    const double lastFrameTime = static_cast<double>(stftFrameCount(length) - 1) * kMorphHop;
    for (int k = 0; k < transform.bands(); ++k) {
        auto& row = x.bands[static_cast<size_t>(k)];
        const auto& other = y.bands[static_cast<size_t>(k)];
        for (size_t m = 0; m < row.size(); ++m) {
            const double alpha = smoothstep(static_cast<double>(transform.coefficientTime(k, m)) / lastFrameTime);
            row[m] = morphed(row[m], other[m], alpha, [alpha](double p, double q) {
                // A weighted geometric mean: magnitudes 1 and 0.01 give about 0.1 halfway, where a
                // linear blend would give 0.505. Levels thus move evenly in decibels.
                return std::exp((1.0 - alpha) * std::log(p + kLogFloor) + alpha * std::log(q + kLogFloor));
            });
        }
    }
    return transform.synthesise(x);
}

std::vector<float> _stft_high_morph_channel(const float* a, const float* b, double rate, size_t length, double split)
{
    Spectrogram x = stftForward(a, length);
    const Spectrogram y = stftForward(b, length);
    const std::vector<double> alpha = _frame_alpha(x.frames);
    for (size_t m = 0; m < x.frames; ++m) {
        std::complex<float>* row = x.frame(m);
        const std::complex<float>* other = y.frame(m);
        const double t = alpha[m];
        for (size_t j = 0; j < kStftBins; ++j) {
            // Bin j sits at j x rate / kStftSize. Bins below the split are zeroed because the
            // constant-Q band supplies them.
            const bool above = static_cast<double>(j) * rate / static_cast<double>(kStftSize) >= split;
            row[j] = above ? morphed(row[j], other[j], t, [t](double p, double q) { return (1.0 - t) * p + t * q; })
                           : std::complex<float>();
        }
    }
    return stftInverse(x, length);
}

AudioBuffer hybrid_spectral_morph(const AudioBuffer& outgoing, const AudioBuffer& incoming, double rate, double split)
{
    const size_t length = std::min(outgoing.frameCount(), incoming.frameCount());
    const AudioBuffer a = _fit_length(outgoing, length), b = _fit_length(incoming, length);
    if (length < kShortestMorph)
        return _equal_power_mix(a, b);
    try {
        // The negated comparison also rejects a NaN rate. The throw is caught below and ends in
        // the fallback mix.
        if (!(rate > 0.0) || !std::isfinite(rate) || !std::isfinite(split))
            throw std::invalid_argument("the morph needs a positive sample rate and a finite split");
        const AudioBuffer direct = _equal_power_mix(a, b);
        AudioBuffer out;
        out.sampleRate = outgoing.sampleRate;
        out.channels.resize(2);
        const size_t edge = std::max<size_t>(1, static_cast<size_t>(std::floor(kEdgeShare * static_cast<double>(length))));
        // Weight of the direct mix: 1 at the outermost samples, 0 in the middle. With 256 frames,
        // edge is 40, so it falls from 1 at frame 0 to 0 at frame 39 and climbs from 0 at frame
        // 216 to 1 at frame 255. The result therefore starts on the outgoing sound and ends on the
        // incoming one. The two ramps cannot overlap, as each covers at most 16% of the length.
        auto edgeWeight = [&](size_t i) {
            const double ramp = edge > 1 ? 1.0 / static_cast<double>(edge - 1) : 0.0;
            if (i < edge)
                return 1.0 - static_cast<double>(i) * ramp;
            if (i >= length - edge)
                return edge > 1 ? static_cast<double>(i - (length - edge)) * ramp : 1.0;
            return 0.0;
        };
        float peak = 0.0f;
        for (size_t ch = 0; ch < 2; ++ch) {
            const float* x = a.channels[ch].data();
            const float* y = b.channels[ch].data();
            std::vector<float> low = _cqt_morph_channel(x, y, rate, length, split);
            const std::vector<float> high = _stft_high_morph_channel(x, y, rate, length, split);
            for (size_t i = 0; i < length; ++i) {
                const double w = edgeWeight(i);
                const double value = (low[i] + high[i]) * (1.0 - w) + direct.channels[ch][i] * w;
                // One bad sample abandons the whole morph, so the two channels never come from
                // different methods.
                if (!std::isfinite(value))
                    throw std::runtime_error("the spectral morph gave a value that is not finite");
                low[i] = static_cast<float>(value);
                peak = std::max(peak, std::fabs(low[i]));
            }
            out.channels[ch] = std::move(low);
        }
        // One factor for both channels preserves the stereo balance: a peak of 1.4 scales
        // everything by 0.7. Peaks up to 1.0 are left alone.
        if (peak > 1.0f) {
            const double scale = kMorphCeiling / peak;
            for (auto& channel : out.channels)
                for (float& sample : channel)
                    sample = static_cast<float>(sample * scale);
        }
        return out;
    } catch (const std::exception& error) {
        _safe_console_log(std::string("[SNARE MORPH] spectral morph failed; using equal-power fallback: ")
                          + error.what());
        return _equal_power_mix(a, b);
    }
}

} // namespace tessarine::calix
