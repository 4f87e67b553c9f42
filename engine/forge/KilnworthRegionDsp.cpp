/*
 * Cuts a region out of a sample and shapes it with fades, width, filters and drive. Steps that
 * keep the length and channel count work in place, while cutRegion, trimForAttack and widenMono
 * return a new buffer. A null result means too long from cutRegion but nothing to trim from
 * trimForAttack. Percentages are clamped before use, and filters and drive run inside
 * runOversampled. Several steps shortcut a buffer that JUCE has flagged as cleared, since its
 * samples are known to be zero.
 */
#include "forge/KilnworthRegionDsp.h"

#include "forge/KilnworthDriveCurves.h"
#include "forge/KilnworthNumbers.h"
#include "dsp/KilnworthOversampledRunner.h"

#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace kilnworth {

// Resamples from the start offset to the end of the source by linear interpolation. A ratio of 2
// turns 48000 frames into 24000, and a ratio of 0.5 into 96000. The source needs at least one
// frame, because frames - 1 serves as the last valid index.
std::unique_ptr<Buffer> cutRegion(const Buffer& source, double rate, float pitch, float volume, float sourceStartMs)
{
    const int channels = source.getNumChannels();
    const int64_t frames = source.getNumSamples();
    const int64_t start = roundClamped(msToFrames(rate, sourceStartMs), 0, frames - 1);
    const double ratio = pitchRatio(pitch);
    const double length = std::max<double>((double) (frames - start), 1.0) / ratio;
    // Tested on the 64-bit value, before the length is narrowed to int.
    if (std::llround(length) > kMaxFrames)
        return nullptr;
    const int outFrames = (int) std::max<int64_t>(std::llround(length), 1);
    const double gain = clampNumber(volume, 0.0, 100.0) / 100.0;

    auto out = std::make_unique<Buffer>(channels, outFrames);
    // A new AudioBuffer is not zeroed, so the shortcut has to clear it.
    if (source.hasBeenCleared()) {
        out->clear();
        return out;
    }
    for (int ch = 0; ch < channels; ++ch) { // writes every frame
        const float* s = source.getReadPointer(ch);
        float* o = out->getWritePointer(ch);
        for (int i = 0; i < outFrames; ++i) {
            // Computed afresh from i instead of adding the ratio each time, so rounding errors do
            // not build up over a long region.
            const double position = (double) start + (double) i * ratio;
            const double whole = std::floor(position);
            // Both neighbours are held at the last frame. With 4 source frames, position 3.5 reads
            // frame 3 twice and yields its value instead of reading past the end.
            const int64_t i0 = std::min((int64_t) whole, frames - 1);
            const int64_t i1 = std::min((int64_t) whole + 1, frames - 1);
            o[i] = (float) (gain * (s[i0] + (position - whole) * ((double) s[i1] - s[i0])));
        }
    }
    return out;
}

// Writes the mean, not the sum, to every channel, so the channel count stays and the level cannot
// grow: 0.8 and 0.2 both become 0.5.
void sumToMono(Buffer& buffer)
{
    const int channels = buffer.getNumChannels();
    const int frames = buffer.getNumSamples();
    if (channels < 2 || frames < 1 || buffer.hasBeenCleared())
        return;
    for (int i = 0; i < frames; ++i) {
        float sum = 0.0f;
        for (int ch = 0; ch < channels; ++ch)
            sum += buffer.getSample(ch, i);
        const float mean = sum / (float) channels;
        for (int ch = 0; ch < channels; ++ch)
            buffer.setSample(ch, i, mean);
    }
}

void invertPolarity(Buffer& buffer)
{
    if (buffer.getNumChannels() < 1 || buffer.hasBeenCleared())
        return;
    buffer.applyGain(-1.0f);
}

// Fade lengths are percentages of the region's own length. With 100 frames and 10 percent at both
// ends, the gain is 0 at frame 0, 0.5 at frame 5 and 1 from frame 10, then 0.9 at frame 90 and 0
// at frame 99.
void applyRegionFades(Buffer& buffer, float fadeInPercent, float fadeOutPercent)
{
    const double fin = clampNumber(fadeInPercent / 100.0, 0.0, 1.0);
    const double fout = clampNumber(fadeOutPercent / 100.0, 0.0, 1.0);
    const int64_t frames = buffer.getNumSamples();
    if ((fin == 0.0 && fout == 0.0) || frames < 1 || buffer.getNumChannels() < 1)
        return;
    const int64_t nIn = std::llround(fin * (double) frames);
    const int64_t nOut = std::llround(fout * (double) frames);
    for (int64_t i = 0; i < frames; ++i) {
        // With nIn at 0 the test is false for every frame, so the division by zero is not reached.
        double g = i < nIn ? (double) i / (double) nIn : 1.0;
        // Multiplied in, so overlapping fades combine: with both at 100 percent over 100 frames,
        // frame 50 gets 0.5 times 0.49.
        if (nOut >= 1 && i >= frames - nOut)
            g *= (double) (frames - 1 - i) / (double) nOut;
        g = std::clamp(g, 0.0, 1.0);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.getWritePointer(ch)[i] = (float) (buffer.getReadPointer(ch)[i] * g);
    }
}

void applyMicroFades(Buffer& buffer, double rate, float fadeMs)
{
    const int64_t frames = buffer.getNumSamples();
    if (frames < 1)
        return;
    const int64_t n = roundClamped(msToFrames(rate, fadeMs), 1, frames);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch) {
        float* s = buffer.getWritePointer(ch);
        // The ramp below divides by n - 1, so a one-frame fade just silences the first and the
        // last frame.
        if (n == 1) {
            s[0] = 0.0f * s[0];
            s[frames - 1] = 0.0f * s[frames - 1];
            continue;
        }
        // Both ends are ramped in one pass, with gain 0 on the outermost frames; five frames give
        // 0, 0.25, 0.5, 0.75 and 1. If n exceeds half the buffer, the middle frames are scaled by
        // both ramps.
        for (int64_t k = 0; k < n; ++k) {
            const double g = (double) k / (double) (n - 1);
            s[k] = (float) (s[k] * g);
            s[frames - 1 - k] = (float) (s[frames - 1 - k] * g);
        }
    }
}

namespace {

double attackAmount(float attackPercent) { return clampNumber(attackPercent / 100.0, 0.0, 1.0); }

} // namespace

// Only the part of the attack above 50 percent cuts frames from the front, at most half of the
// buffer. At 80 percent, 1000 frames lose 300 and keep 700.
std::unique_ptr<Buffer> trimForAttack(const Buffer& buffer, float attackPercent)
{
    const double a = attackAmount(attackPercent);
    const int64_t frames = buffer.getNumSamples();
    if (!(a > 0.5) || frames <= 1)
        return nullptr;
    // The limit of frames - 1 leaves at least one frame in the result.
    const int64_t skip = std::min<int64_t>(frames - 1, std::llround(std::min(a - 0.5, 0.5) * (double) frames));
    if (skip < 1)
        return nullptr;
    const int remaining = (int) (frames - skip);
    auto out = std::make_unique<Buffer>(buffer.getNumChannels(), remaining);
    if (buffer.hasBeenCleared()) {
        out->clear();
        return out;
    }
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        out->copyFrom(ch, 0, buffer, ch, (int) skip, remaining);
    return out;
}

// The fade length follows the amount to the power 1.15 and reaches 350 ms at 100 percent, which is
// 15435 frames at 44100 Hz, or the whole buffer if that is shorter.
void applyAttackFade(Buffer& buffer, double rate, float attackPercent)
{
    const double a = attackAmount(attackPercent);
    const int64_t frames = buffer.getNumSamples();
    if (a == 0.0 || frames < 1)
        return;
    const int64_t n = roundClamped(rate * (std::pow(a, 1.15) * 350.0) / 1000.0, 1, frames);
    // One frame would make the divisor n - 1 zero.
    if (n < 2)
        return;
    std::vector<float> gains((size_t) n);
    // The divisor is 1 - exp(-1.5), so the curve ends at a gain of 1. It climbs faster at first
    // than a straight line and is at about 0.68 halfway.
    for (int64_t k = 0; k < n; ++k)
        gains[(size_t) k] = (float) ((1.0 - std::exp(-1.5 * (double) k / (double) (n - 1))) / 0.77686983);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::multiply(buffer.getWritePointer(ch), gains.data(), (int) n);
}

double widthAmount(float widthPercent) { return clampNumber(widthPercent / 100.0, -1.0, 1.0); }

void applyStereoWidth(Buffer& buffer, float widthPercent)
{
    if (buffer.getNumChannels() < 2)
        return;
    // Maps -100, 0 and 100 percent to 0, 1 and 2. Channels after the first two are left alone.
    const float f = (float) std::clamp(widthAmount(widthPercent) + 1.0, 0.0, 2.0);
    float* left = buffer.getWritePointer(0);
    float* right = buffer.getWritePointer(1);
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        midSideWidth(left[i], right[i], f);
}

// Builds stereo from channel 0 by adding a scaled difference between the signal and a slightly
// delayed copy on the left and subtracting it on the right. The two sides therefore still add up
// to twice the input, apart from rounding. Zero width gives two equal channels, and a negative
// width swaps the sides.
std::unique_ptr<Buffer> widenMono(const Buffer& buffer, double rate, float widthPercent)
{
    const double w = widthAmount(widthPercent);
    const int frames = buffer.getNumSamples();
    const int delay = (int) roundClamped(rate * 0.00037, 1, kMaxFrames);
    auto out = std::make_unique<Buffer>(2, frames);
    out->clear();
    if (buffer.hasBeenCleared())
        return out;
    const float* x = buffer.getReadPointer(0);
    float* left = out->getWritePointer(0);
    float* right = out->getWritePointer(1);
    for (int i = 0; i < frames; ++i) {
        // The delayed index is held at 0, so the first frames compare against x[0]. At full width,
        // a sample of 0.5 with a delayed sample of 0 gives d = 0.21, so left is 0.71 and right
        // 0.29.
        const float d = (float) (w * 0.42 * ((double) x[i] - x[std::max(i - delay, 0)]));
        left[i] = x[i] + d;
        right[i] = x[i] - d;
    }
    return out;
}

#if defined(__SSE2__)
namespace {

// FilterStage::process on two channels at once, lane by lane the same
// double operations (the build has no fused multiply-adds) and the same
// float result.
struct FilterStagePair {
    // _mm_set_pd takes the high lane first, so a sits in the low lane and b in the high one; store
    // relies on the same layout.
    FilterStagePair(const FilterStage& a, const FilterStage& b) : s1(_mm_set_pd(b.s1, a.s1)), s2(_mm_set_pd(b.s2, a.s2)) {}
    __m128d process(const Biquad& c, __m128d x)
    {
        const __m128d y = _mm_add_pd(s1, _mm_mul_pd(_mm_set1_pd(c.b0), x));
        // Uses the s2 of the previous sample, so it has to run before s2 is overwritten.
        s1 = _mm_add_pd(_mm_sub_pd(s2, _mm_mul_pd(_mm_set1_pd(c.a1), y)), _mm_mul_pd(_mm_set1_pd(c.b1), x));
        s2 = _mm_add_pd(_mm_mul_pd(_mm_set1_pd(-c.a2), y), _mm_mul_pd(_mm_set1_pd(c.b2), x));
        // Clearing the sign bit gives the absolute value of y. The soft limit below affects the
        // output only, as the states were updated from the unlimited y: a y of 1 leaves as about
        // 0.973.
        const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), y);
        const __m128d out = _mm_div_pd(y, _mm_add_pd(_mm_set1_pd(1.0), _mm_mul_pd(_mm_set1_pd(0.028), magnitude)));
        return _mm_cvtps_pd(_mm_cvtpd_ps(out)); // each section hands on a float
    }
    void store(FilterStage& a, FilterStage& b) const
    {
        a.s1 = _mm_cvtsd_f64(s1);
        b.s1 = _mm_cvtsd_f64(_mm_unpackhi_pd(s1, s1));
        a.s2 = _mm_cvtsd_f64(s2);
        b.s2 = _mm_cvtsd_f64(_mm_unpackhi_pd(s2, s2));
    }
    __m128d s1, s2;
};

} // namespace
#endif

void applyFilters(Buffer& buffer, double rate, const FilterSettings& settings)
{
    // The filters run on oversampled blocks, so their coefficients must be made for that rate or
    // the corners would move.
    const double oversampledRate = rate * kOversampling;
    const Biquad highPass = settings.highPassOn
        ? makeAnalogueFilter(true, oversampledRate, settings.highPassHz, settings.highPassResonance) : Biquad{};
    const Biquad lowPass = settings.lowPassOn
        ? makeAnalogueFilter(false, oversampledRate, settings.lowPassHz, settings.lowPassResonance) : Biquad{};
    // Kept outside the callback, with one state per channel, so that a filter carries on from one
    // block to the next.
    std::vector<FilterStage> highStates((size_t) buffer.getNumChannels());
    std::vector<FilterStage> lowStates((size_t) buffer.getNumChannels());

    runOversampled(buffer, [&](juce::dsp::AudioBlock<float>& block, int64_t, int) {
        // Shared by both loops: pairs go first and the scalar loop takes what remains. With three
        // channels, 0 and 1 go together and 2 alone; without SSE2 the scalar loop handles them
        // all.
        size_t ch = 0;
#if defined(__SSE2__)
        // Two channels share one register: the same double operations per lane.
        for (; ch + 2 <= block.getNumChannels(); ch += 2) {
            FilterStagePair high(highStates[ch], highStates[ch + 1]), low(lowStates[ch], lowStates[ch + 1]);
            float* x0 = block.getChannelPointer(ch);
            float* x1 = block.getChannelPointer(ch + 1);
            for (size_t j = 0; j < block.getNumSamples(); ++j) {
                __m128d x = _mm_set_pd((double) x1[j], (double) x0[j]);
                if (settings.highPassOn)
                    x = high.process(highPass, x);
                if (settings.lowPassOn)
                    x = low.process(lowPass, x);
                const __m128 y = _mm_cvtpd_ps(x);
                x0[j] = _mm_cvtss_f32(y);
                x1[j] = _mm_cvtss_f32(_mm_shuffle_ps(y, y, 1));
            }
            // The pair worked on copies of the states; without writing them back the next block
            // would start from old values.
            high.store(highStates[ch], highStates[ch + 1]);
            low.store(lowStates[ch], lowStates[ch + 1]);
        }
#endif
        for (; ch < block.getNumChannels(); ++ch) {
            float* x = block.getChannelPointer(ch);
            for (size_t j = 0; j < block.getNumSamples(); ++j) {
                if (settings.highPassOn)
                    x[j] = highStates[ch].process(highPass, x[j]);
                if (settings.lowPassOn)
                    x[j] = lowStates[ch].process(lowPass, x[j]);
            }
        }
    });
}

double driveAmount(float percent) { return clampNumber(percent / 100.0, 0.0, 1.0); }

namespace {

// The curve is passed as const and applied to each channel of each block, so one object serves the
// whole buffer.
template <typename Curve>
void runCurve(Buffer& buffer, const Curve& curve)
{
    runOversampled(buffer, [&](juce::dsp::AudioBlock<float>& block, int64_t, int) {
        for (size_t ch = 0; ch < block.getNumChannels(); ++ch)
            curve.apply(block.getChannelPointer(ch), block.getNumSamples());
    });
}

} // namespace

// tailMode has no effect when bodyCurve is set. Amounts outside 0 to 100 percent act like the
// nearest end, so 150 drives like 100.
void applyDrive(Buffer& buffer, float drivePercent, int tailMode, bool bodyCurve)
{
    const float d = (float) driveAmount(drivePercent);
    if (bodyCurve)
        runCurve(buffer, BodyCurve(d));
    else
        runCurve(buffer, TailCurve(d, tailMode));
}

void applyOvertoneDrive(Buffer& buffer, float amountPercent)
{
    runCurve(buffer, OvertoneCurve((float) driveAmount(amountPercent)));
}

} // namespace kilnworth
