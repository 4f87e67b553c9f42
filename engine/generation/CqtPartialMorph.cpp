// The constant-Q partial morph of sample A towards sample B.
#include "generation/CqtPartialMorph.h"

#include "cq/CqtSettings.h"
#include "generation/GenerationBuffers.h"
#include "generation/MorphPitchTracker.h"

#include <algorithm>
#include <cmath>

namespace {

using Complex = std::complex<float>;
using Track = std::vector<TessarineMorphPitchPoint>;

constexpr double kPi = 3.14159265358979323846;
// Limit that the tanh soft clip approaches; the final peak is set afterwards by kMorphPeak.
constexpr double kSoftClipCeiling = 0.8912509; // -1 dBFS
constexpr double kMorphPeak = 0.9942601;       // -0.05 dBFS

// Value of one band at time t, interpolated linearly between the two coefficients around it. With
// coefficients at times 8 and 16, t = 10 gives u = 0.25. The row must be in ascending time order
// for the binary search.
Complex rowValue(const std::vector<TessarineMorphCoefficient>& row, int64_t t)
{
    if (row.empty())
        return {};
    if (t <= row.front().time)
        return row.front().value;
    if (t >= row.back().time)
        return row.back().value;
    // The end checks above leave t strictly inside the row, so the search can return neither begin
    // nor end and next - 1 is valid.
    const auto next = std::lower_bound(row.begin(), row.end(), t,
                                       [](const TessarineMorphCoefficient& c, int64_t time) { return c.time < time; });
    const auto& before = *(next - 1);
    const float u = (float) (t - before.time) / (float) std::max<int64_t>(1, next->time - before.time);
    return before.value + (next->value - before.value) * u;
}

// Frequency in Hz with its confidence; the zero defaults stand for no usable pitch.
struct Pitch {
    double f = 0.0;
    double confidence = 0.0;
};

// Pitch at time t, holding the end points outside the track. The end points are returned
// unchecked, so callers test frequency and confidence themselves.
Pitch pitchAt(const Track& track, int64_t t)
{
    if (track.empty())
        return {};
    if (t <= track.front().time)
        return {track.front().f0, track.front().confidence};
    if (t >= track.back().time)
        return {track.back().f0, track.back().confidence};
    const auto next = std::lower_bound(track.begin(), track.end(), t,
                                       [](const TessarineMorphPitchPoint& p, int64_t time) { return p.time < time; });
    const auto& before = *(next - 1);
    // Both neighbours must be voiced, so no pitch is invented across a gap, and neither logarithm
    // below gets a zero.
    if (!(before.f0 > 0.0f && next->f0 > 0.0f && before.confidence >= 0.1f && next->confidence >= 0.1f))
        return {};
    const double u = (double) (t - before.time) / (double) std::max<int64_t>(1, next->time - before.time);
    // Interpolating logarithms makes the glide even in musical pitch: halfway between 200 and 400
    // Hz lies about 283 Hz, not 300. The weaker confidence counts for the whole span.
    return {std::exp(u * std::log((double) next->f0) + (1.0 - u) * std::log((double) before.f0)),
            std::min(before.confidence, next->confidence)};
}

// Rises from 0 to 1 with zero slope at both ends; x has to be clamped to 0..1 by the caller.
double smoothStep(double x) { return x * x * (3.0 - 2.0 * x); }

// Length in beats: 0..4 are plain values, 5..9 the same values times 2/3, 10..14 times 1.5. So 2
// gives 1 beat, 7 gives 2/3 and 12 gives 1.5. A negative value would index outside the table.
double noteLength(int noteValue)
{
    static constexpr double base[5] = {4.0, 2.0, 1.0, 0.5, 0.25};
    const double scale = noteValue >= 10 ? 1.5 : noteValue >= 5 ? 2.0 / 3.0 : 1.0;
    return base[noteValue % 5] * scale;
}

// The per-coefficient rules of one channel.
struct CoefficientMorph {
    const TessarineMorphCollection& collA;
    const TessarineMorphCollection& collB;
    const Track& trackA;
    const Track& trackB;
    int nb = 0;
    int band440 = 0;
    int mode = 0;
    double a = 0.0;
    // Swing of the mix around a, set by the caller to min(a, 1 - a) so that it stays in 0..1: a =
    // 0.3 swings between 0 and 0.6, and a = 0 or 1 does not swing.
    double depth = 0.0;
    // Length of one swing in frames; it divides the time, so it must be above 0.
    double period = 1.0;

    // There are 48 bands to the octave and the index falls as frequency rises, so 880 Hz lies 48
    // below band440.
    double harmonicBand(double f) const { return band440 - 48.0 * std::log2(f / 440.0); }

    // The band of [p - 3, p + 3] around `value` with the largest magnitude.
    float refine(double value, const TessarineMorphCollection& coll, int64_t t) const
    {
        const int p = (int) std::clamp<int64_t>(tessarine::nearestInteger(value), 0, nb - 1);
        int best = std::clamp(p - 3, 0, nb - 1);
        float bestMagnitude = -1.0f;
        // Near the edges several candidates clamp to the same band, which is harmless because only
        // a strictly larger magnitude replaces the best. On a tie the lowest index wins.
        for (int c = p - 3; c <= p + 3; ++c) {
            const int candidate = std::clamp(c, 0, nb - 1);
            const float m = std::abs(tessarineMorphCoefficientAt(coll, 0, nb, (float) candidate, t));
            if (m > bestMagnitude) {
                bestMagnitude = m;
                best = candidate;
            }
        }
        return (float) best;
    }

    // Moves both coefficients towards the matching partial of their own sample, so that partials
    // at different frequencies meet in the same band. It picks the harmonic of A nearest to band b
    // in weight, finds that harmonic's actual peak in A and in B, and blends in what lies there.
    // Without a usable pitch in both samples nothing changes.
    void pullHarmonic(int b, int64_t t, Complex& zA, Complex& zB) const
    {
        const Pitch pa = pitchAt(trackA, t);
        Pitch pb = pitchAt(trackB, t);
        if (!(pa.f > 0.0 && pb.f > 0.0 && pa.confidence >= 0.1 && pb.confidence >= 0.1))
            return;
        // B's pitch is shifted by octaves until it lies within half an octave of A's. For A at 100
        // Hz, 300 Hz becomes 150 and then 75. Both frequencies are above 0 here, so the loops end.
        while (pb.f / pa.f > std::sqrt(2.0))
            pb.f *= 0.5;
        while (pa.f / pb.f > std::sqrt(2.0))
            pb.f *= 2.0;

        // Widths of the weighting in bands for harmonics 1 to 4, narrower for the higher ones.
        static constexpr double sigmas[4] = {4.8, 4.1, 3.6, 3.2};
        int chosen = 0;
        double weight = 0.0, chosenBand = 0.0;
        for (int h = 1; h <= 4; ++h) {
            const double bh = harmonicBand(h * pa.f);
            // Harmonics more than a few bands outside the analysed range have no rows to read and
            // are left out.
            if (bh < -4.0 || bh > nb + 3.0)
                continue;
            const double d = (b - bh) / sigmas[h - 1];
            // A band 4.8 bands from the first harmonic gets a weight of exp(-0.5), about 0.61. The
            // cut-off of 0.015 below falls near 2.9 widths, about 14 bands for that harmonic.
            const double wh = std::exp(-0.5 * d * d);
            if (wh > weight) {
                weight = wh;
                chosen = h;
                chosenBand = bh;
            }
        }
        if (chosen == 0 || weight <= 0.015)
            return;

        const double q = std::min(pa.confidence, pb.confidence);
        const float posA = refine(harmonicBand(chosen * pa.f), collA, t);
        const float posB = refine(harmonicBand(chosen * pb.f), collB, t);
        // Band b keeps its distance from the harmonic when reading both samples: 2 bands beside it
        // reads 2 bands beside each peak, so the partial's whole shape is carried over, not just
        // its peak.
        const float offset = (float) (b - chosenBand);
        const Complex targetA = tessarineMorphCoefficientAt(collA, 0, nb, offset + posA, t);
        const Complex targetB = tessarineMorphCoefficientAt(collB, 0, nb, offset + posB, t);
        // The pull is strongest at a = 0.5 and vanishes at 0 and 1, where one sample should sound
        // alone. With confidence 0.9, weight 1 and a = 0.5, m is 0.792.
        const float m =
            (float) std::clamp(q * weight * std::clamp(4.0 * a * (1.0 - a), 0.0, 1.0) * 0.88, 0.0, 0.88);
        zA += (targetA - zA) * m;
        zB += (targetB - zB) * m;
    }

    // Called for each coefficient pair; the result goes into zA, which is the set synthesised
    // later. Magnitude and phase are blended separately, so opposite phases don't cancel the
    // sound.
    void operator()(int b, int64_t t, Complex& zA, Complex& zB) const
    {
        const Complex zA0 = zA;
        pullHarmonic(b, t, zA, zB);
        float mix = std::clamp((float) (a + depth * std::sin(2.0 * kPi * (double) t / period)), 0.0f, 1.0f);
        float magA = std::abs(zA), magB = std::abs(zB);

        if (mode == 0) {
            // Height above 100 Hz. s1 goes from 0 at 100 Hz to 1 at 135, s2 reaches 1 at 220. At
            // and below 100 Hz the pull is undone and the mix becomes 0, so A's own bass passes
            // through.
            const double f = 440.0 * std::exp2((band440 - b) / 48.0) - 100.0;
            const float s1 = (float) smoothStep(std::clamp(f / 35.0, 0.0, 1.0));
            const float s2 = (float) smoothStep(std::clamp(f / 120.0, 0.0, 1.0));
            zA = zA0 + (zA - zA0) * s1;
            magA = std::abs(zA);
            const float e = std::clamp(4.0f * mix * (1.0f - mix), 0.0f, 1.0f);
            const float k = e * s2;
            if (k > 0.001f) {
                // A higher index is a lower frequency, so A is read from below band b and B from
                // above it, by up to 10 bands or 2.5 semitones. The shift is largest at an even
                // mix and changes magnitudes only.
                const float mA2 = std::abs(tessarineMorphCoefficientAt(collA, 0, nb, (float) b + 10.0f * k, t));
                const float mB2 = std::abs(tessarineMorphCoefficientAt(collB, 0, nb, (float) b - 10.0f * k, t));
                magA += 0.65f * k * (mA2 - magA);
                magB += 0.65f * k * (mB2 - magB);
            }
            mix *= s1;
        }

        // A magnitude near 0 has no usable phase and gets a fixed direction instead of a division
        // by almost nothing.
        const Complex uA = magA > 1e-12f ? zA / magA : Complex(1.0f, 0.0f);
        const Complex uB = magB > 1e-12f ? zB / magB : Complex(1.0f, 0.0f);
        const Complex nearer = mix < 0.5f ? uA : uB;
        // Mode 1 takes the phase of the sample with the larger share, switching to B at 0.5.
        // Otherwise the directions are mixed, and if they cancel, the nearer one is used. Dividing
        // by wm below restores unit length.
        const Complex w = mode == 1 ? nearer : (1.0f - mix) * uA + mix * uB;
        const float wm = std::abs(w);
        const Complex u = wm > 1e-12f ? w / wm : nearer;
        // Magnitudes 1 and 3 at mix 0.25 give 1.5, whatever their phases.
        zA = ((1.0f - mix) * magA + mix * magB) * u;
    }
};

// Anchors the band arithmetic above by picking the band closest to 440 Hz. Band frequencies are
// fractions of the rate, hence the multiplication.
int findBand440(const CqAnalyser& analyser, double rate)
{
    int best = 0;
    double bestDistance = 1e300;
    for (int b = 0; b < analyser.bandpassBands(); ++b) {
        const double distance = std::fabs(analyser.bandFrequency(b) * rate - 440.0);
        if (distance < bestDistance) {
            bestDistance = distance;
            best = b;
        }
    }
    return best;
}

// Fades the last 10 ms to exactly 0, which is 480 frames at 48000 Hz, or the whole buffer if it is
// shorter.
void fadeEnd(juce::AudioBuffer<float>& buffer, double rate)
{
    const int64_t n = buffer.getNumSamples();
    const int64_t fade = std::min<int64_t>(n, std::max<int64_t>(1, tessarine::nearestInteger(0.01 * rate)));
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch) {
        float* y = buffer.getWritePointer(ch);
        // A fade of one frame would divide by zero below, so that sample is simply silenced.
        if (fade == 1) {
            y[n - 1] = 0.0f;
            continue;
        }
        for (int64_t k = 0; k < fade; ++k)
            y[n - fade + k] *= 1.0f - (float) k / (float) (fade - 1);
    }
}

} // namespace

TessarineMorphCollection tessarineCollectMorphCoefficients(const CqAnalyser& analyser, const CqCoefficients& set,
                                                           int from, int to, int64_t n)
{
    TessarineMorphCollection collection((size_t) std::max(to - from, 0));
    for (int b = from; b < to; ++b) {
        const auto& row = set.rows[(size_t) b];
        const int e = analyser.bandExponent(b);
        auto& out = collection[(size_t) (b - from)];
        for (size_t i = 0; i < row.values.size(); ++i) {
            // Bands have their own time steps of 2^e frames. With e = 3 and first = -1 the times
            // are -8, 0, 8 and so on, and -8 is dropped. Times ascend within a row, which the
            // binary search relies on.
            const int64_t time = (row.first + (int64_t) i) * ((int64_t) 1 << e);
            if (time >= 0 && time <= n - 1)
                out.push_back({time, row.values[i]});
        }
    }
    return collection;
}

// Position 5.25 takes three quarters of band 5 and one quarter of band 6; the last band is its own
// neighbour. The range must hold at least one band.
std::complex<float> tessarineMorphCoefficientAt(const TessarineMorphCollection& collection, int from, int to,
                                                float position, int64_t t)
{
    const float p = std::clamp(position, (float) from, (float) (to - 1));
    const int b0 = (int) std::floor(p);
    const int b1 = std::min(b0 + 1, to - 1);
    const Complex v0 = rowValue(collection[(size_t) (b0 - from)], t);
    const Complex v1 = rowValue(collection[(size_t) (b1 - from)], t);
    return v0 + (v1 - v0) * (p - (float) b0);
}

// Resamples B to A's rate, tracks both pitches on mono mixes, then analyses, morphs and
// resynthesises each channel before the finishing steps on the whole buffer.
std::unique_ptr<juce::AudioBuffer<float>> tessarineRenderPartialMorph(const juce::AudioBuffer<float>& A, double rateA,
                                                                      const juce::AudioBuffer<float>& B, double rateB,
                                                                      float amountPercent, int mode, float tempo,
                                                                      int noteValue)
{
    const double rate = rateA;
    const double a = std::isnan(amountPercent) ? 0.0 : std::clamp(amountPercent / 100.0, 0.0, 1.0);
    const double bpm = std::isnan(tempo) ? 20.0 : std::clamp((double) tempo, 20.0, 400.0);
    const int channels = std::max(A.getNumChannels(), B.getNumChannels());
    // Frames of B per output frame. For B with 44100 frames at 44100 Hz and A at 48000 Hz the
    // ratio is 0.91875, and B becomes 48000 frames long.
    const double ratio = rateB / rate;
    const int64_t n = std::min<int64_t>(A.getNumSamples(),
                                        std::max<int64_t>(1, tessarine::nearestInteger(B.getNumSamples() / ratio)));
    juce::AudioBuffer<float> resampledB(channels, (int) n);
    // Where a sample has fewer channels than the output, its last channel is repeated, so mono
    // morphs with stereo.
    for (int c = 0; c < channels; ++c)
        tessarine::resampleLinear(B.getReadPointer(std::min(c, B.getNumChannels() - 1)), B.getNumSamples(), ratio,
                                  resampledB.getWritePointer(c), n);

    // One mono mix per sample gives all channels the same pitch tracks, so harmonics are matched
    // alike in each.
    std::vector<float> monoA((size_t) n, 0.0f), monoB((size_t) n, 0.0f);
    for (int c = 0; c < channels; ++c) {
        const float* xa = A.getReadPointer(std::min(c, A.getNumChannels() - 1));
        const float* xb = resampledB.getReadPointer(c);
        for (int64_t i = 0; i < n; ++i) {
            monoA[(size_t) i] += xa[i] / (float) channels;
            monoB[(size_t) i] += xb[i] / (float) channels;
        }
    }
    const Track trackA = tessarineTrackMorphPitch(monoA, rate);
    const Track trackB = tessarineTrackMorphPitch(monoB, rate);

    const auto analyser = tessarine::tessarineMakeCqtAnalyser(rate, tessarine::kCqtMorphOverlap);
    const int nb = analyser.bandpassBands();
    const int band440 = findBand440(analyser, rate);
    // 48000 Hz, 120 bpm and a length of 1 beat give a swing of 24000 frames.
    const double period = std::max(1.0, rate * 60.0 / bpm * noteLength(noteValue));
    // Coefficient of a one-pole low-pass at 100 Hz, about 0.987 at 48000 Hz. Subtracting its
    // output from B below takes the bass out of B.
    const float rho = (float) std::exp(-2.0 * kPi * 100.0 / rate);

    auto output = std::make_unique<juce::AudioBuffer<float>>(channels, (int) n);
    std::vector<float> high((size_t) n);
    for (int ch = 0; ch < channels; ++ch) {
        const float* x = A.getReadPointer(std::min(ch, A.getNumChannels() - 1));
        const float* bres = resampledB.getReadPointer(ch);
        // Starting at the first sample avoids a jump at the start when B begins away from 0.
        float lp = bres[0];
        for (int64_t i = 0; i < n; ++i) {
            lp = (1.0f - rho) * bres[i] + rho * lp;
            high[(size_t) i] = bres[i] - lp;
        }

        CqCoefficients setA = analyser.analyse(x, n);
        CqCoefficients setB = analyser.analyse(high.data(), n);
        // The collections are copies made before the visit overwrites setA. The morph reads
        // neighbouring bands and times, which must still hold their analysed values.
        const auto collA = tessarineCollectMorphCoefficients(analyser, setA, 0, nb, n);
        const auto collB = tessarineCollectMorphCoefficients(analyser, setB, 0, nb, n);
        const CoefficientMorph morph{collA, collB, trackA, trackB, nb, band440, mode, a, std::min(a, 1.0 - a), period};
        // The visit covers bands() while the collections hold only nb rows; lookups past the last
        // row are clamped to it.
        analyser.visitPaired(setA, setB, 0, analyser.bands(), 0, n, morph);

        float* y = output->getWritePointer(ch);
        analyser.synthesise(setA, 0, n, y);
        // Mode 0 adds 0.3 of the sample-to-sample difference of the plain A and B mix. The
        // difference grows with frequency, so this mainly brings back treble and attacks.
        if (mode == 0) {
            float previous = 0.0f;
            for (int64_t i = 0; i < n; ++i) {
                const float d = (float) ((1.0 - a) * x[i] + a * high[(size_t) i]);
                y[i] += 0.3f * (d - previous);
                previous = d;
            }
        }
    }

    // The order matters: the soft clip changes the peak, so the level is set last. An input of 1.0
    // leaves the clip at about 0.72.
    fadeEnd(*output, rate);
    tessarine::tessarineProcessBufferOversampled4x(*output, [](float v) {
        return (float) (kSoftClipCeiling * std::tanh(v / kSoftClipCeiling));
    });
    tessarine::normalisePeak(*output, kMorphPeak);
    return output;
}
