/*
 * Computes a layout in frames at the outgoing rate, then renders the join from it one channel at a
 * time: outgoing head, overlap, rest of the incoming sample. The phase handover is tried first and
 * writes its output only after its coherence tests pass, so the constant-Q blend can take over the
 * same range. Each channel makes that choice by itself, so channels of one join may differ. The
 * handover relies on coherentHandoverAllowed having accepted the layout.
 */
#include "forge/KilnworthMorphJoin.h"

#include "forge/KilnworthNumbers.h"
#include "threads/CqThreads.h"
#include "cq/CqtSettings.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

namespace kilnworth {

namespace {

// Nearest integer, halves away from zero; nothing when it leaves int32.
std::optional<int64_t> nearestFrames(double value)
{
    // Written as a negated comparison so that NaN is refused along with values that are too large;
    // llround then gets a number it can represent.
    if (!(std::fabs(value) <= (double) kMaxFrames))
        return std::nullopt;
    return (int64_t) std::llround(value);
}

std::optional<int64_t> framesOfMs(double rate, float ms)
{
    // Negative and NaN times become 0, while an infinite time is refused by nearestFrames. At
    // 48000 Hz, 10.5 ms gives 504 frames.
    return nearestFrames(rate * std::max(0.0, finiteOrZero(ms)) / 1000.0);
}

using Complex = std::complex<float>;

// The analytic signal of x over [offset - pad, offset + overlap + pad),
// windowed at both pads; returns the middle overlap samples.
void analyticSegment(const juce::dsp::FFT& fft, int n, const float* x, int frames, int offset, int overlap, int pad,
                     std::vector<Complex>& work, std::vector<Complex>& spectrum, std::vector<Complex>& segment)
{
    const int t = overlap + 2 * pad;
    for (int i = 0; i < n; ++i) {
        float value = 0.0f;
        const int64_t j = (int64_t) offset - pad + i;
        // Positions before or after the channel read as zero, so the pads may reach past either
        // end; indices from t to n fill up the transform length.
        if (i < t && j >= 0 && j < frames) {
            double w = 1.0;
            if (i < pad)
                w = 0.5 - 0.5 * std::cos(M_PI * i / pad);
            else if (i >= overlap + pad)
                w = 0.5 - 0.5 * std::cos(M_PI * (t - 1 - i) / pad);
            value = (float) w * x[j];
        }
        work[(size_t) i] = Complex(value, 0.0f);
    }
    fft.perform(work.data(), spectrum.data(), false);
    // Doubling the positive frequencies and zeroing the negative ones leaves a complex signal
    // whose angle is the momentary phase. Bin 0 and bin n / 2 have no mirror partner and stay as
    // they are.
    for (int k = 1; k < n / 2; ++k)
        spectrum[(size_t) k] *= 2.0f;
    for (int k = n / 2 + 1; k < n; ++k)
        spectrum[(size_t) k] = 0.0f;
    fft.perform(spectrum.data(), work.data(), true);
    segment.assign(work.begin() + pad, work.begin() + pad + overlap);
}

struct Coherence {
    std::complex<double> sum;
    bool coherent = false;
};

// Measures over [from, to) how steady the phase difference between a and b is. The angle of the
// sum is the lead of b over a, weighted by both magnitudes.
Coherence coherence(const std::vector<Complex>& a, const std::vector<Complex>& b, int from, int to)
{
    std::complex<double> k = 0.0;
    double e = 0.0;
    for (int i = from; i < to; ++i) {
        const std::complex<double> x(a[(size_t) i]), y(b[(size_t) i]);
        k += std::conj(x) * y;
        e += std::abs(x) * std::abs(y);
    }
    // The ratio is 1 for a constant phase difference and drops as it wanders: equal parts at +0.2
    // and -0.2 radians give cos 0.2, about 0.98, and fail. The level test comes first, so near
    // silence is refused and 0 / 0 is never evaluated.
    return {k, e > (double) (to - from) * 1e-10 && std::abs(k) / e >= 0.995};
}

Complex rotate(Complex z, double angle) { return z * Complex((float) std::cos(angle), (float) std::sin(angle)); }

} // namespace

std::optional<MorphLayout> morphLayout(const juce::AudioBuffer<float>& outgoing, double rate,
                                       const juce::AudioBuffer<float>& incoming, double incomingRate, float startMs,
                                       float crossfadeMs)
{
    MorphLayout l;
    l.channels = std::max(outgoing.getNumChannels(), incoming.getNumChannels());
    l.ratio = incomingRate / rate;
    // 44100 frames at 44100 Hz joined to a 48000 Hz sample have ratio 0.91875 and become 48000
    // frames.
    const auto li = nearestFrames((double) incoming.getNumSamples() / l.ratio);
    const auto s = framesOfMs(rate, startMs);
    const auto x = framesOfMs(rate, crossfadeMs);
    if (!li || !s || !x)
        return std::nullopt;
    l.incomingFrames = (int) std::max<int64_t>(1, *li);
    l.start = (int) std::max<int64_t>(0, *s);
    // Added in 64 bits, because two lengths that each fit an int can have a sum that does not.
    const int64_t out = std::max<int64_t>(1, (int64_t) l.incomingFrames + l.start);
    if (out > kMaxFrames)
        return std::nullopt;
    l.outputFrames = (int) out;
    l.crossfade = (int) std::max<int64_t>(0, *x);
    l.outgoingFrames = outgoing.getNumSamples();
    // The shortest of three limits wins: with 1000 outgoing frames, start 900 and a crossfade of
    // 200, the overlap is 100. A start past the outgoing end gives 0.
    l.overlap = std::min({std::max(0, l.outgoingFrames - l.start), l.incomingFrames, l.crossfade});
    l.pad = (int) std::max<int64_t>(32, roundClamped(0.125 * rate, 0, kMaxFrames));
    return l;
}

bool coherentHandoverAllowed(const MorphLayout& l, double rate)
{
    const int64_t v = l.overlap;
    // At 48000 Hz the overlap needs at least 1920 frames. The minimum of 32 also keeps the divisor
    // v - 1 and the quarter ranges of the handover above zero, and the last limit caps its
    // transform at 2^20 points.
    return std::isfinite(rate) && rate > 0.0 && v >= 32 && v <= l.incomingFrames && v <= l.outgoingFrames - l.start
           && l.start <= l.outgoingFrames && (double) v >= 0.04 * rate && 0.125 * rate <= 524288.0
           && v + 2 * (int64_t) l.pad <= 1048576;
}

bool tessarineRenderCoherentKilnworthOverlap(const float* a, int aFrames, int start, const float* b, int bFrames,
                                             int overlap, int pad, float* out)
{
    const int v = overlap;
    const int t = v + 2 * pad;
    int order = 0;
    // Finds the smallest power of two that holds overlap and pads: 4800 + 2 * 6000 = 16800 gives n
    // = 32768.
    while ((1 << order) < t)
        ++order;
    const int n = 1 << order;
    const juce::dsp::FFT fft(order);
    std::vector<Complex> work((size_t) n), spectrum((size_t) n), sa, sb;
    analyticSegment(fft, n, a, aFrames, start, v, pad, work, spectrum, sa);
    analyticSegment(fft, n, b, bFrames, 0, v, pad, work, spectrum, sb);
    for (int i = 0; i < v; ++i) {
        // Only the imaginary part is kept from the transform; the real part is the input sample
        // itself, free of rounding from the round trip.
        sa[(size_t) i].real(a[start + i]);
        sb[(size_t) i].real(b[i]);
    }

    const auto whole = coherence(sa, sb, 0, v);
    // The second half is also tested in two quarters, so a phase drift near the end of the overlap
    // is noticed even if the whole range passes.
    const auto third = coherence(sa, sb, v / 2, 3 * v / 4);
    const auto fourth = coherence(sa, sb, 3 * v / 4, v);
    if (!whole.coherent || !third.coherent || !fourth.coherent)
        return false;
    const double phi = std::arg(third.sum + fourth.sum);
    // The remainder compares angles around the circle: 3.13 and -3.13 differ by only about 0.02
    // radians, not 6.26.
    if (std::fabs(std::remainder(std::arg(third.sum) - std::arg(fourth.sum), 2.0 * M_PI)) > 0.04
        || std::fabs(std::remainder(std::arg(whole.sum) - phi, 2.0 * M_PI)) > 0.04)
        return false;

    for (int k = 0; k < v; ++k) {
        const double tk = (double) k / (double) (v - 1);
        const double s = tk * tk * (3.0 - 2.0 * tk);
        // Both signals are turned to the phase of a plus phi * s, so they add without cancelling.
        // With phi = 1 and s = 0.5, a turns forward by 0.5 and b back by 0.5.
        const Complex fromA = (float) (1.0 - s) * rotate(sa[(size_t) k], phi * s);
        const Complex fromB = (float) s * rotate(sb[(size_t) k], phi * (s - 1.0));
        out[k] = fromA.real() + fromB.real();
    }
    out[0] = a[start];
    out[v - 1] = b[v - 1];
    return true;
}

void renderConstantQBlend(const CqAnalyser& analyser, const float* a, const float* b, int overlap, float* out)
{
    const int v = overlap;
    const std::vector<float> va(a, a + v), vb(b, b + v);
    // The two analyses are independent and dominate the join's time.
    std::optional<CqCoefficients> sets[2];
    // Each task fills its own slot, so the two need no lock between them.
    cqthreads::forEach(2, [&](int i) { sets[i].emplace(analyser.analyse(i == 0 ? va.data() : vb.data(), v)); });
    auto& setA = *sets[0];
    auto& setB = *sets[1];
    analyser.visitPaired(setA, setB, 0, analyser.bands(), 0, v, [&](int, int64_t time, Complex& x, Complex& y) {
        // A single-frame overlap goes straight to b, which avoids dividing by zero; times outside
        // the overlap count as its nearest end.
        const double alpha = v <= 1 ? 1.0 : std::clamp((double) time / (double) (v - 1), 0.0, 1.0);
        const double m = (1.0 - alpha) * std::abs(x) + alpha * std::abs(y);
        // Magnitudes fade gradually, but the phase is taken whole from the nearer signal. The
        // result overwrites setA, which is then the set to synthesise.
        const double phase = alpha < 0.5 ? std::arg(x) : std::arg(y);
        x = std::polar((float) m, (float) phase);
    });
    std::vector<float> y((size_t) v, 0.0f);
    analyser.synthesise(setA, 0, v, y.data());

    const double f = (double) std::max<int64_t>(1, std::llround(0.16 * v));
    for (int i = 0; i < v; ++i) {
        const double theta = v == 1 ? M_PI / 2.0 : (M_PI / 2.0) * i / (double) (v - 1);
        // Fades from a plain equal-power crossfade at the edges to the constant-Q result inside,
        // so the ends meet a and b. With v = 1000, f is 160 and i = 80 mixes them half and half.
        const double g = std::min({(double) i / f, (double) (v - 1 - i) / f, 1.0});
        out[i] = (float) (g * y[(size_t) i] + (1.0 - g) * (std::cos(theta) * va[(size_t) i] + std::sin(theta) * vb[(size_t) i]));
    }
}

std::unique_ptr<juce::AudioBuffer<float>> renderMorphJoin(const juce::AudioBuffer<float>& outgoing, double rate,
                                                          const juce::AudioBuffer<float>& incoming,
                                                          const MorphLayout& l)
{
    const int inFrames = incoming.getNumSamples();
    juce::AudioBuffer<float> resampled(l.channels, l.incomingFrames);
    for (int c = 0; c < l.channels; ++c) {
        // A sample with fewer channels repeats its last one, so mono feeds both sides of a stereo
        // join.
        const float* x = incoming.getReadPointer(std::min(c, incoming.getNumChannels() - 1));
        float* dst = resampled.getWritePointer(c);
        for (int i = 0; i < l.incomingFrames; ++i) {
            const double p = l.ratio * (double) i;
            const int i0 = (int) std::min<int64_t>((int64_t) p, inFrames - 1);
            // Past the last frame both indices are equal, so the final sample is held instead of
            // reading beyond the buffer.
            const int i1 = std::min(i0 + 1, inFrames - 1);
            dst[i] = (float) (x[i0] + (p - i0) * ((double) x[i1] - x[i0]));
        }
    }

    auto output = std::make_unique<juce::AudioBuffer<float>>(l.channels, l.outputFrames);
    // When the start lies past the outgoing end, the gap between the two samples is not written
    // later and must already be silent.
    output->clear();
    const int head = std::min(l.start, l.outgoingFrames);
    const int v = l.overlap;
    std::optional<CqAnalyser> analyser;
    if (v > 0)
        analyser.emplace(tessarine::tessarineMakeCqtAnalyser(rate, tessarine::kCqtMorphOverlap));
    const bool tryCoherent = v > 0 && coherentHandoverAllowed(l, rate);

    // Channels render independently, in parts of the engine's pool (the
    // analyser is shared and const); the log lines follow in channel order.
    const auto renderChannel = [&](int c) {
        const float* a = outgoing.getReadPointer(std::min(c, outgoing.getNumChannels() - 1));
        const float* b = resampled.getReadPointer(c);
        float* out = output->getWritePointer(c);
        std::copy(a, a + head, out);
        bool coherent = false;
        if (v > 0) {
            coherent = tryCoherent && tessarineRenderCoherentKilnworthOverlap(a, l.outgoingFrames, l.start, b,
                                                                              l.incomingFrames, v, l.pad, out + l.start);
            if (!coherent)
                renderConstantQBlend(*analyser, a + l.start, b, v, out + l.start);
        }
        std::copy(b + v, b + l.incomingFrames, out + l.start + v);
        return coherent;
    };
    // Bytes rather than vector<bool>, whose packed bits would make parallel channels write to the
    // same memory.
    std::vector<char> coherent((size_t) l.channels, 0);
    const auto renderInto = [&](int c) { coherent[(size_t) c] = renderChannel(c) ? 1 : 0; };
    if (v > 0)
        cqthreads::forEach(l.channels, renderInto);
    else
        for (int c = 0; c < l.channels; ++c)
            renderInto(c);
    for (char handover : coherent)
        if (handover) {
            std::fprintf(stderr, "[RONDELAY JOIN] coherent phase handover %.1f ms\n", v * 1000.0 / rate);
            std::fflush(stderr);
        }
    output->setNotClear();
    return output;
}

} // namespace kilnworth
