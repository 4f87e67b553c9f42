// The painted constant-Q edit: ellipses with a tool each, applied
// coefficient by coefficient, resynthesised into a new cached sample.
#include "spectral/CqtViews.h"

#include "cq/CqtSettings.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kBuckets = 512;
constexpr int kMaxEdits = 20000;

enum Tool { Erase = 0, Laser = 1, Reduce = 2, Harmonic = 3, Blackhole = 4 };

struct PaintedEdit {
    double x, y, radiusX, radiusY, strength;
    int mode;
};

// NaN reads as the lower bound.
double clampField(float value, double lo, double hi)
{
    if (!(value >= lo))
        return lo;
    return std::min((double) value, hi);
}

// Each edit takes five floats from fields, in the order x, y, radiusX, radiusY, strength, and one
// entry from modes. The radii never go below 0.0005, so applyEdits can divide by them.
std::vector<PaintedEdit> readEdits(const float* fields, const int* modes, int count)
{
    std::vector<PaintedEdit> edits((size_t) count);
    for (int i = 0; i < count; ++i) {
        const float* f = fields + (size_t) i * 5;
        edits[(size_t) i] = {clampField(f[0], 0.0, 1.0),       clampField(f[1], 0.0, 1.0),
                             clampField(f[2], 0.0005, 1.0),    clampField(f[3], 0.0005, 1.0),
                             clampField(f[4], 0.0, 1.0),       std::clamp(modes[i], 0, 4)};
    }
    return edits;
}

// Splits the time axis 0..1 into 512 buckets and lists in each the edits whose width touches it,
// so a coefficient is tested against its own bucket's edits alone. An edit at x 0.5 with radiusX
// 0.01 spans 250.88 to 261.12 and goes into buckets 250 to 262.
std::array<std::vector<int>, kBuckets> bucketEdits(const std::vector<PaintedEdit>& edits)
{
    std::array<std::vector<int>, kBuckets> buckets;
    for (size_t i = 0; i < edits.size(); ++i) {
        const auto& e = edits[i];
        const int lo = (int) std::clamp(std::floor((e.x - e.radiusX) * kBuckets), 0.0, (double) kBuckets - 1);
        const int hi = (int) std::min(std::max(std::ceil((e.x + e.radiusX) * kBuckets), 0.0), (double) kBuckets - 1);
        for (int b = lo; b <= hi; ++b)
            buckets[(size_t) b].push_back((int) i);
    }
    return buckets;
}

// The gain (and turn) of every edit of the coefficient's bucket.
void applyEdits(const std::vector<PaintedEdit>& edits, const std::vector<int>& bucket, double u, double v, int b,
                int nb, std::complex<float>& z)
{
    static constexpr double kHarmonicOffsets[4] = {48.0, 76.0782, 96.0, 111.452545};
    static constexpr double kHarmonicWeights[4] = {0.7, 0.42, 0.27, 0.16};
    // Each tool keeps its strongest value over the bucket, so overlapping edits of one tool do not
    // add up and their order does not matter. Different tools multiply in the gain below.
    double boost = 0, erase = 0, laser = 0, reduce = 0, hole = 0, ring = 0;
    for (int index : bucket) {
        const PaintedEdit& e = edits[(size_t) index];
        const double dx = (u - e.x) / e.radiusX;
        if (e.mode == Harmonic) {
            if (std::fabs(dx) > 1.0)
                continue;
            // This tool measures in bands. With 400 bands, y 0.5 and radiusY 0.01, c is 199.5 and
            // rb is 4, so the first of the four raised ellipses is centred on band 151.5, not on
            // the painted spot itself.
            const double c = (nb - 1) * e.y;
            const double rb = std::max(e.radiusY * nb, 1.5);
            for (int h = 0; h < 4; ++h) {
                const double eb = (b - (c - kHarmonicOffsets[h])) / rb;
                const double d2 = eb * eb + dx * dx;
                if (d2 < 1.0)
                    boost = std::max(boost, std::pow(1.0 - d2, 1.6) * e.strength * kHarmonicWeights[h]);
            }
            continue;
        }
        // Neighbouring bands lie 1 / (nb - 1) apart in v, so a very flat ellipse could fall
        // between them. The floor of 1.5 / nb makes it reach a band; the laser's lower floor lets
        // it stay about one band thin.
        const double ry = std::max(e.radiusY, (e.mode == Laser ? 0.5 : 1.5) / nb);
        const double dy = (v - e.y) / ry;
        const double d2 = dx * dx + dy * dy;
        if (!(d2 < 1.0))
            continue;
        if (e.mode == Erase) {
            // Full strength out to 0.65 of the radius, then a smooth fall to nothing at the rim:
            // at distance 0.825, s is 0.5 and half the strength is left.
            const double s = std::clamp((std::sqrt(d2) - 0.65) / 0.35, 0.0, 1.0);
            erase = std::max(erase, (1.0 - s * s * (3.0 - 2.0 * s)) * e.strength);
            continue;
        }
        const double w = std::pow(1.0 - d2, 1.75) * e.strength;
        if (e.mode == Laser) {
            laser = std::max(laser, w);
        } else if (e.mode == Reduce) {
            reduce = std::max(reduce, w);
        } else {
            // Two parts share this ellipse: a hole that weakens linearly to nothing at 0.42 of the
            // radius, and a bell-shaped ring that is strongest at 0.63.
            const double r = std::sqrt(d2);
            if (r < 0.42)
                hole = std::max(hole, (1.0 - r / 0.42) * w);
            const double q = (r - 0.63) / 0.16;
            ring = std::max(ring, std::exp(-q * q) * e.strength);
        }
    }
    // Boost reaches at most 0.7 and ring at most 1, so the product can come to 1.7 * 1.52 = 2.584,
    // which the clamp below holds at 2.5. At full strength, erase gives 0 and laser leaves 0.002.
    const double gain = (1 + boost) * (1 + 0.52 * ring) * (1 - 0.92 * hole) * (1 - 0.998 * laser)
                        * (1 - 0.075 * reduce) * (1 - erase);
    // Turns the phase without changing the magnitude: by 0.65 pi where ring is 1, and by about
    // -0.325 pi at the centre of a full-strength hole.
    if (hole > 0 || ring > 0)
        z *= std::polar(1.0f, (float) ((ring - 0.5 * hole) * kPi * 0.65));
    z *= (float) std::clamp(gain, 0.0, 2.5);
}

// The edit fades in over 8 ms at both ends, so the first and last frames keep the source.
void restoreEdges(const juce::AudioBuffer<float>& source, juce::AudioBuffer<float>& output, double rate)
{
    const int n = source.getNumSamples();
    if (n <= 1)
        return;
    // At 48 kHz this is 384 frames. The cap at half the length keeps the two fades from
    // overlapping on a short sample.
    const int F = std::min(std::max(1, (int) std::llround(0.008 * rate)), n / 2);
    for (int c = 0; c < source.getNumChannels(); ++c) {
        const float* in = source.getReadPointer(c);
        float* out = output.getWritePointer(c);
        for (int k = 0; k < F; ++k) {
            // A fade of one frame would divide by zero here, so it takes the edited value as it
            // is.
            const float w = F == 1 ? 1.0f : (float) k / (float) (F - 1);
            out[k] = in[k] + w * (out[k] - in[k]);
            out[n - 1 - k] = in[n - 1 - k] + w * (out[n - 1 - k] - in[n - 1 - k]);
        }
    }
}

} // namespace

// Returns the id of the new sample, or a negative code: -1 for missing arguments, -2 for too many
// edits, -3 when the engine is not ready or its store has changed, -4 for an unknown id, -5 for no
// buffer or rate, -6 for an empty buffer, -7 for an exception.
int tessarine::CqtViews::createCqtSpectralEdit(int sampleId, const float* fields, const int* modes, int count)
{
    if (fields == nullptr || modes == nullptr || count < 1)
        return -1;
    if (count > kMaxEdits)
        return -2;

    try {
        const auto edits = readEdits(fields, modes, count);
        std::unique_ptr<juce::AudioBuffer<float>> source;
        double rate = 0.0;
        uint64_t generation = 0;
        {
            std::lock_guard<std::mutex> lock(context.mainMutex);
            if (!context.isReady())
                return -3;
            tessarine::CachedSample* sample = context.samples.findLocked(sampleId);
            if (sample == nullptr)
                return -4;
            if (sample->buffer == nullptr || !(sample->sampleRate > 0.0))
                return -5;
            // The private copy lets the long analysis run without the mutex. The generation read
            // under the same lock is compared again before the result is stored.
            source = std::make_unique<juce::AudioBuffer<float>>(*sample->buffer);
            rate = sample->sampleRate;
            generation = context.samples.generationLocked();
        }
        if (source->getNumChannels() < 1 || source->getNumSamples() < 1)
            return -6;

        const auto buckets = bucketEdits(edits);
        const auto analyser = tessarine::tessarineMakeCqtAnalyser(rate, tessarine::kCqtViewOverlap);
        const int nb = analyser.bandpassBands();
        const int64_t n = source->getNumSamples();
        auto output = std::make_unique<juce::AudioBuffer<float>>(source->getNumChannels(), (int) n);
        output->clear();

        for (int c = 0; c < source->getNumChannels(); ++c) {
            auto set = analyser.analyse(source->getReadPointer(c), n);
            analyser.visit(set, 0, nb, 0, n, [&](int b, int64_t t, std::complex<float>& z) {
                // The last sample gives u = 1 and so bucket 512, which the clamp brings back to
                // 511. A one-sample source stays at 0 instead of dividing by zero.
                const double u = n > 1 ? (double) t / (double) (n - 1) : 0.0;
                const auto& bucket = buckets[(size_t) std::clamp((int) (u * kBuckets), 0, kBuckets - 1)];
                if (bucket.empty())
                    return;
                const double v = nb > 1 ? (double) b / (double) (nb - 1) : 0.0;
                applyEdits(edits, bucket, u, v, b, nb, z);
            });
            analyser.synthesise(set, 0, n, output->getWritePointer(c));
        }

        // The fades come before the peak is measured, so the limit applies to what is really
        // stored. A peak of 1.4 scales everything by 0.7, faded ends included; quieter results are
        // not raised.
        restoreEdges(*source, *output, rate);
        const float peak = output->getMagnitude(0, (int) n);
        if (peak > 0.98f)
            output->applyGain(0.98f / peak);

        std::lock_guard<std::mutex> lock(context.mainMutex);
        // An engine shut down (or started again) meanwhile, or a cache emptied,
        // gets nothing of the edit: it belongs to the store it was asked of.
        if (!context.isReady() || context.samples.generationLocked() != generation)
            return -3;
        const int id = context.samples.insertLocked(std::move(output), rate, "__native_cqt_spectral_edit__");
        std::printf("[TESSARINE CQT SPECTROGRAM 0.1.0] rendered cache %d from %d edits\n", id, count);
        std::fflush(stdout);
        return id;
    } catch (...) {
        return -7;
    }
}
