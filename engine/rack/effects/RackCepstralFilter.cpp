// The cepstral formant filter: every 128 samples the real-cepstrum envelope
// of the last 2048 samples is compared with a shifted and warped copy of
// itself, the difference becomes a 256-tap minimum-phase kernel, and the
// running kernel glides to it over the next hop.
#include "rack/RackProcessor.h"

#include <algorithm>
#include <cmath>

using Processor = TessarineProcessingRackSource::Processor;
using State = CepstralFilterState;

namespace {

constexpr float kMaxCorrection = 1.3815511f; // 12 dB in natural-log magnitude

} // namespace

// Leaves the tables of prepareCepstralTables() alone, and target too, which is rewritten in full
// before each use.
void Processor::resetCepstralFilter()
{
    auto& f = *cepstral;
    f.sampleRate = sampleRate;
    // One-pole smoothing with a 5 ms time constant, applied once per sample to shift and warp;
    // about 0.00416 at 48 kHz.
    f.coefficient = (float) (1.0 - std::exp(-1.0 / (0.005 * sampleRate)));
    f.shift = f.warp = f.cachedShift = f.cachedWarp = 0.0f;
    f.mapValid = false;
    f.analysisIndex = f.dryIndex = f.hopCounter = 0;
    f.amount = {};
    // Must follow the clearing of amount, which would wipe it. At 48 kHz the ramp lasts 240
    // samples.
    f.amount.rampLength = (int32_t) std::floor(0.005 * sampleRate);
    for (auto& ring : f.analysis)
        ring.fill(0.0f);
    for (auto& ring : f.dry)
        ring.fill(0.0f);
    // A unit impulse passes the input unchanged until the first hop has produced a target.
    f.kernel.fill(0.0f);
    f.kernel[0] = 1.0f;
    f.kernelStep.fill(0.0f);
}

// The window, lifter and weights depend on the rate alone: made when the
// processor is built or prepared, not at every reset (a timeline start
// resets every module processor).
void Processor::prepareCepstralTables()
{
    auto& f = *cepstral;
    const double pi = juce::MathConstants<double>::pi;
    // One millisecond in samples, held to 12..96: 48 at 48 kHz, and 96 rather than 192 at 192 kHz.
    const int quefrency = std::clamp((int) (0.001 * sampleRate), 12, 96);
    for (int n = 0; n < State::kSize; ++n) {
        f.window[(size_t) n] = (float) (0.5 - 0.5 * std::cos(2.0 * pi * n / (State::kSize - 1)));
        // Distance from index 0 going round the transform, so index kSize - 1 has m = 1. The
        // lifter is thereby symmetric, and it keeps only low quefrencies, which carry the smooth
        // envelope and not the fine harmonic structure.
        const int m = std::min(n, State::kSize - n);
        f.lifter[(size_t) n] = m < quefrency ? (float) (0.5 + 0.5 * std::cos(pi * m / quefrency)) : 0.0f;
    }
    const int half = State::kBins - 1;
    // Fades the correction in over the lowest 3 bins (0, 1/3, 2/3, 1) and out over the top 12, so
    // DC and Nyquist are never altered.
    for (int n = 0; n < State::kBins; ++n)
        f.binWeight[(size_t) n] = n < half ? std::min({(float) n / 3.0f, (float) (half - n) / 12.0f, 1.0f}) : 0.0f;
    // Flat for 192 taps, then a half cosine that reaches zero at tap 255, so cutting the kernel
    // short leaves no step at its end.
    for (int n = 0; n < State::kTaps; ++n)
        f.taper[(size_t) n] = n < 192 ? 1.0f : (float) (0.5 + 0.5 * std::cos(pi * (n - 192) / 63.0));
}

void Processor::setCepstralTargetToImpulse()
{
    auto& f = *cepstral;
    f.target.fill(0.0f);
    f.target[0] = 1.0f;
}

// Fills target from the analysis rings by a chain of transforms that reuse workIn and workOut, so
// each stage must finish reading before the next one writes.
void Processor::analyseCepstrum()
{
    auto& f = *cepstral;
    constexpr int N = State::kSize;
    constexpr int half = State::kBins - 1;
    auto& in = f.workIn;
    auto& out = f.workOut;

    // Both channels in one complex transform, oldest sample first.
    for (int n = 0; n < N; ++n) {
        // analysisIndex is the next slot to be overwritten and so the oldest sample. The mask
        // wraps correctly only while kSize is a power of two.
        const auto at = (size_t) ((f.analysisIndex + n) & (N - 1));
        in[(size_t) n] = {f.window[(size_t) n] * f.analysis[0][at], f.window[(size_t) n] * f.analysis[1][at]};
    }
    f.fft.perform(in.data(), out.data(), false);
    float largest = 0.0f;
    // With left as the real and right as the imaginary part, a bin and its mirror together hold
    // twice the summed power of both channels. Dividing by 4 gives the channel mean; DC has no
    // separate mirror and is divided by 2.
    f.power[0] = std::norm(out[0]) / 2.0f;
    for (int n = 1; n <= half; ++n)
        f.power[(size_t) n] = (std::norm(out[(size_t) n]) + std::norm(out[(size_t) (N - n)])) / 4.0f;
    for (const float p : f.power)
        largest = std::max(largest, p);
    // std::max(largest, p) keeps largest when p is NaN, so a frame of NaN bins leaves it at 0 and
    // ends here.
    if (!(largest >= 1e-12f)) { // silence (a NaN frame too)
        setCepstralTargetToImpulse();
        return;
    }

    // Real cepstrum, liftered back to a smooth log-magnitude envelope.
    const float floor = std::max(largest * 1e-8f, 1e-12f);
    // Half the log of power is log magnitude. Mirroring the bins makes the spectrum even, so its
    // cepstrum is real; the floor stops empty bins from sending the log to minus infinity.
    for (int n = 0; n < N; ++n)
        in[(size_t) n] = {0.5f * std::log(std::max(f.power[(size_t) std::min(n, N - n)], floor)), 0.0f};
    f.fft.perform(in.data(), out.data(), true);
    for (int n = 0; n < N; ++n)
        in[(size_t) n] = {out[(size_t) n].real() * f.lifter[(size_t) n], 0.0f};
    f.fft.perform(in.data(), out.data(), false);
    for (int n = 0; n <= half; ++n)
        f.envelope[(size_t) n] = out[(size_t) n].real();

    // The map costs a pow per bin, so it is rebuilt only when the smoothed shift or warp has moved
    // since the last analysis.
    if (!f.mapValid || f.shift != f.cachedShift || f.warp != f.cachedWarp) {
        // A shift of 12 gives ratio 2: without warp, bin 200 reads the envelope at bin 100, which
        // moves formants up an octave. A warp of 100 gives gamma of about 1.82 and bends the
        // middle bins while both ends stay put.
        const double ratio = std::exp2((double) f.shift / 12.0);
        const double gamma = std::exp(0.006 * (double) f.warp);
        for (int n = 0; n < half; ++n)
            f.binMap[(size_t) n] = (float) std::clamp(half * std::pow((double) n / half, gamma) / ratio, 0.0, (double) half);
        f.binMap[(size_t) half] = (float) std::min(half / ratio, (double) half);
        f.cachedShift = f.shift;
        f.cachedWarp = f.warp;
        f.mapValid = true;
    }

    // The correction: the envelope read from the mapped bin minus its own, at most 12 dB.
    for (int n = 0; n <= half; ++n) {
        const float source = f.binMap[(size_t) n];
        const int i = (int) source;
        // Linear interpolation: source 10.25 takes a quarter of the way from bin 10 to 11. At
        // source = half, i1 stays at half and nothing past the last bin is read.
        const int i1 = std::min(i, half - 1) + 1;
        const float e = f.envelope[(size_t) i] + (source - (float) i) * (f.envelope[(size_t) i1] - f.envelope[(size_t) i]);
        const float d = f.binWeight[(size_t) n] * std::clamp(e - f.envelope[(size_t) n], -kMaxCorrection, kMaxCorrection);
        in[(size_t) n] = {d, 0.0f};
        if (n > 0 && n < half)
            in[(size_t) (N - n)] = {d, 0.0f};
    }

    // Minimum phase through the folded cepstrum.
    f.fft.perform(in.data(), out.data(), true);
    // Doubling the positive quefrencies and zeroing the negative ones makes the cepstrum causal.
    // Its transform then has the wanted log magnitude as real part and the matching minimum phase
    // as imaginary part.
    for (int n = 0; n < N; ++n) {
        float c = 0.0f;
        if (n == 0 || n == half)
            c = out[(size_t) n].real();
        else if (n < half)
            c = 2.0f * out[(size_t) n].real();
        in[(size_t) n] = {c, 0.0f};
    }
    f.fft.perform(in.data(), out.data(), false);
    for (int n = 0; n <= half; ++n) {
        const float magnitude = std::exp(out[(size_t) n].real());
        const float phase = out[(size_t) n].imag();
        in[(size_t) n] = phase == 0.0f ? State::Complex{magnitude, 0.0f}
                                       : State::Complex{magnitude * std::cos(phase), magnitude * std::sin(phase)};
        // Conjugate mirroring makes the impulse response real, which is why only real parts are
        // read below.
        if (n > 0 && n < half)
            in[(size_t) (N - n)] = std::conj(in[(size_t) n]);
    }
    f.fft.perform(in.data(), out.data(), true);
    for (int k = 0; k < State::kTaps; ++k)
        f.target[(size_t) k] = out[(size_t) k].real() * f.taper[(size_t) k];
}

void Processor::processCeps(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings)
{
    const int channels = buffer.getNumChannels();
    if (count < 1 || channels < 1)
        return;
    auto& f = *cepstral;
    // At most two channels are processed. For mono, x1 aliases x0 and the input is fed to both
    // analysis channels.
    const int written = std::min(channels, 2);
    float* x0 = buffer.getWritePointer(0, start);
    float* x1 = buffer.getWritePointer(written - 1, start);
    const float envSign = settings.filterEnvInvert ? -1.0f : 1.0f;

    for (int j = 0; j < count; ++j) {
        const int64_t p = position + j;
        const float lfoDepth = automatedValue(settings, Parameter::filterLfo, p);
        const float lfo = lfoAt(settings, automatedValue(settings, Parameter::filterLfoRate, p), sampleRate);
        const float e = envSign * envelopeAt(p, settings, automatedValue(settings, Parameter::filterEnvDelay, p),
                                             automatedValue(settings, Parameter::filterEnvAttack, p),
                                             automatedValue(settings, Parameter::filterEnvDecay, p),
                                             automatedValue(settings, Parameter::filterEnvSustain, p))
                        * automatedValue(settings, Parameter::filterEnvAmount, p) / 100.0f;

        float amount = automatedValue(settings, Parameter::filterCepsAmount, p) / 100.0f + lfoDepth / 100.0f * lfo * 0.5f;
        if (settings.filterCepsEnvTargetAmount)
            amount += e;
        // Switching off sets the target to zero and lets amount ramp down, which avoids a jump in
        // the output.
        amount = settings.deEssEnabled ? std::clamp(amount, 0.0f, 1.0f) : 0.0f;
        float shift = automatedValue(settings, Parameter::filterCepsShift, p);
        if (settings.filterCepsEnvTargetShift)
            shift += 12.0f * e;
        float warp = automatedValue(settings, Parameter::filterCepsWarp, p);
        if (settings.filterCepsEnvTargetWarp)
            warp += 100.0f * e;
        shift = std::clamp(shift, -12.0f, 12.0f);
        warp = std::clamp(warp, -100.0f, 100.0f);

        f.shift += (shift - f.shift) * f.coefficient;
        f.warp += (warp - f.warp) * f.coefficient;
        f.amount.setTarget(amount);
        const float a = f.amount.next();

        const float in0 = x0[j];
        const float in1 = written > 1 ? x1[j] : in0;
        f.analysis[0][(size_t) f.analysisIndex] = in0;
        f.analysis[1][(size_t) f.analysisIndex] = in1;
        f.analysisIndex = (f.analysisIndex + 1) & (State::kSize - 1);
        // Each sample is stored twice, kTaps apart, so the convolution can read kTaps contiguous
        // values from any dryIndex. As the index steps backwards, history[k] is the sample k steps
        // ago.
        for (int c = 0; c < 2; ++c) {
            f.dry[(size_t) c][(size_t) f.dryIndex] = c == 0 ? in0 : in1;
            f.dry[(size_t) c][(size_t) (f.dryIndex + State::kTaps)] = c == 0 ? in0 : in1;
        }

        if (++f.hopCounter >= State::kHop) {
            f.hopCounter = 0;
            // With the effect fully faded out the transforms are skipped and the kernel holds
            // still, while the rings above keep filling so that analysis can resume with real
            // history.
            if (f.amount.target <= 0.0f && a <= 0.0f) {
                f.kernelStep.fill(0.0f);
            } else {
                if (std::abs(f.shift) < 0.0001f && std::abs(f.warp) < 0.0001f)
                    setCepstralTargetToImpulse();
                else
                    analyseCepstrum();
                for (int k = 0; k < State::kTaps; ++k) {
                    // The kernel is a running sum, so one non-finite tap would stay in it for
                    // good; zero is used instead.
                    const float t = std::isfinite(f.target[(size_t) k]) ? f.target[(size_t) k] : 0.0f;
                    // The step starts from the kernel as it now stands, so rounding does not build
                    // up over hops. A tap going from 1.0 to 0.36 moves by -0.005 for 128 samples.
                    f.kernelStep[(size_t) k] = (t - f.kernel[(size_t) k]) / (float) State::kHop;
                }
            }
        }
        for (int k = 0; k < State::kTaps; ++k)
            f.kernel[(size_t) k] += f.kernelStep[(size_t) k];

        if (a > 0.0f) {
            float* outs[2] = {x0, x1};
            for (int c = 0; c < written; ++c) {
                const float* history = f.dry[(size_t) c].data() + f.dryIndex;
                float filtered = 0.0f;
                for (int k = 0; k < State::kTaps; ++k)
                    filtered += f.kernel[(size_t) k] * history[k];
                const float x = c == 0 ? in0 : in1;
                outs[c][j] = x + a * (filtered - x);
            }
        }
        f.dryIndex = (f.dryIndex + State::kTaps - 1) % State::kTaps;
    }
}
