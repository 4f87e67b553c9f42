/*
 * Tests an analyser that splits a signal into logarithmically spaced frequency bands of complex
 * coefficients and puts it together again. Most tests analyse a synthetic signal, then check the
 * coefficients, change them, or synthesise a range and compare it with the input. Each band has
 * its own time grid with a step of a power of two, and a row stores values from a first grid index
 * on, so index and time convert by shifting with the band's exponent. Long signals are handled in
 * slices, which must agree with the analysis of the whole. The last tests cover threads, the
 * shared tables and their build counter, and refused arguments.
 */
#include "cq/CqAnalyser.h"
#include "cq/CqTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

constexpr double kPi = 3.14159265358979323846;

// The rate is in Hz, while the analyser itself takes frequencies as fractions of the rate. The
// flag selects which frequency the band centres are aligned to: 440 Hz or half the rate.
struct Config {
    double rate;
    double overlap;
    bool reference440;
};

// Asks for 48 bands per octave from 20 Hz upwards. At 48000 Hz the lowest frequency becomes 20 /
// 48000, about 0.000417 cycles per sample.
CqAnalyser makeAnalyser(const Config& c)
{
    return CqAnalyser({48.0, 20.0 / c.rate, c.reference440 ? 440.0 / c.rate : 0.5}, {c.overlap, 1e-5});
}

// Signal energy over error energy in decibels, so 100 dB means an error of 1/100000 of the
// signal's RMS level. An exact match would divide by zero and is reported as 400. The second
// vector must be at least as long as the first.
double snrDb(const std::vector<float>& x, const std::vector<float>& y)
{
    double s = 0, e = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        s += (double) x[i] * x[i];
        e += ((double) x[i] - y[i]) * ((double) x[i] - y[i]);
    }
    return e == 0 ? 400.0 : 10 * std::log10(s / e);
}

std::vector<float> roundtrip(const CqAnalyser& a, const std::vector<float>& x)
{
    auto set = a.analyse(x.data(), (int64_t) x.size());
    std::vector<float> y(x.size());
    a.synthesise(set, 0, (int64_t) x.size(), y.data());
    return y;
}

// The fixed seed gives the same noise on each run, so a failure can be repeated.
std::vector<float> noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (auto& v : x)
        v = d(rng);
    return x;
}

// Really a cosine: with phase 0 it starts at 1. The frequency is in cycles per sample, and the
// angle is computed in double so that it stays accurate late in a long signal.
std::vector<float> sine(size_t n, double f, double phase = 0.0)
{
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = (float) std::cos(2 * kPi * f * (double) i + phase);
    return x;
}

// Four rates, two overlaps and two references make 16 settings.
const std::vector<Config>& allConfigs()
{
    static const std::vector<Config> configs = [] {
        std::vector<Config> c;
        for (double rate : {22050.0, 44100.0, 48000.0, 96000.0})
            for (double overlap : {0.7, 0.85})
                for (bool r : {true, false})
                    c.push_back({rate, overlap, r});
        return c;
    }();
    return configs;
}

} // namespace

// Every unchanged roundtrip reproduces its signal to the kit's error.
TEST(CqKit, RoundtripReproducesSignals)
{
    for (const auto& c : allConfigs()) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " overlap " << c.overlap << " ref440 " << c.reference440);
        const auto a = makeAnalyser(c);
        // A fifth of a second, which is 9600 samples at 48000 Hz.
        const size_t n = (size_t) (0.2 * c.rate);

        auto white = noise(n, 7);
        EXPECT_GE(snrDb(white, roundtrip(a, white)), 100.0) << "white noise";

        // The first and last samples are where a transform that wrapped around or lacked
        // coefficients beyond the edges would lose energy.
        std::vector<float> impulses(n, 0.0f);
        impulses.front() = 1.0f;
        impulses.back() = -1.0f;
        EXPECT_GE(snrDb(impulses, roundtrip(a, impulses)), 96.0) << "impulses at both ends";

        std::vector<float> dc(n, 0.5f);
        EXPECT_GE(snrDb(dc, roundtrip(a, dc)), 96.0) << "DC";

        const int band = a.bandpassBands() / 2;
        auto tone = sine(n, a.bandFrequency(band), 0.3);
        EXPECT_GE(snrDb(tone, roundtrip(a, tone)), 96.0) << "band-centre sine";

        std::vector<float> chirp(n);
        // The chirp stops below half the rate: at 22050 Hz it ends at 10804.5 Hz, at 44100 Hz and
        // above at 20000 Hz.
        const double f0 = 20.0 / c.rate, f1 = std::min(20000.0, 0.49 * c.rate) / c.rate;
        // The frequency grows as f0 * exp(k * i) and reaches f1 at i = n. The sine below uses the
        // integral of that frequency as its phase, which is where the division by k comes from.
        const double k = std::log(f1 / f0) / (double) n;
        for (size_t i = 0; i < n; ++i)
            chirp[i] = (float) std::sin(2 * kPi * f0 * (std::exp(k * (double) i) - 1.0) / k);
        EXPECT_GE(snrDb(chirp, roundtrip(a, chirp)), 96.0) << "chirp";

        // One sample is the shortest signal that analyse accepts.
        for (float v : {1.0f, -0.25f}) {
            std::vector<float> one(1, v);
            EXPECT_GE(snrDb(one, roundtrip(a, one)), 96.0) << "one sample";
        }
    }
}

// Long signals: bands of very different kernel lengths use transforms of
// their own lengths, which must still add up exactly.
TEST(CqKit, RoundtripOfLongSignals)
{
    // Four seconds are 192000 and 384000 samples, still well below the 2^21 where slicing starts,
    // so this tests the long transforms alone.
    for (const Config& c : {Config{48000, 0.7, true}, Config{96000, 0.85, false}}) {
        const auto a = makeAnalyser(c);
        auto x = noise((size_t) (4.0 * c.rate), 17);
        EXPECT_GE(snrDb(x, roundtrip(a, x)), 110.0) << "rate " << c.rate;
    }
}

// Past two million samples analysis and synthesis go in slices.
TEST(CqKit, RoundtripOfSlicedSignals)
{
    const auto a = makeAnalyser({48000, 0.7, true});
    // One full slice of 2097152 samples and a shorter second one, so there is exactly one inner
    // boundary.
    const int64_t n = (int64_t(1) << 21) + 300000;
    auto x = noise((size_t) n, 23);
    auto set = a.analyse(x.data(), n);
    std::vector<float> y((size_t) n);
    a.synthesise(set, 0, n, y.data());
    EXPECT_GE(snrDb(x, y), 110.0);
    // Around the slice boundary the coefficients match a plain analysis of the neighbourhood.
    const int64_t from = (int64_t(1) << 21) - (int64_t(1) << 19); // on every band's grid
    // The remaining 824288 samples fit in one slice, so this analysis has no boundary where the
    // sliced one does.
    auto local = a.analyse(x.data() + from, n - from);
    double worst = 0, scale = 0;
    a.visit(set, 0, a.bands(), (int64_t(1) << 21) - 10000, (int64_t(1) << 21) + 10000,
            [&](int b, int64_t t, std::complex<float>& z) {
                const auto& row = local.rows[b];
                // Moves the time into the local signal and turns it into a grid index. This works
                // only because the offset is a multiple of each band's step; otherwise the two
                // grids would not share their times.
                const int64_t k = (t - from) >> a.bandExponent(b);
                const auto w = row.values[(size_t) (k - row.first)];
                worst = std::max(worst, (double) std::abs(z - w));
                scale = std::max(scale, (double) std::abs(w));
            });
    // The two analyses use transforms of different lengths, so they agree to rounding error and
    // not bit for bit. The error is measured against the largest coefficient.
    EXPECT_LT(worst, 1e-5 * scale);
}

// A span's analysis gives the whole analysis's coefficients bit for bit at
// every time it holds, holds every time of the span, and costs only the
// slices that own those times.
TEST(CqKit, SpanAnalysisGivesTheWholeAnalysisCoefficients)
{
    const auto a = makeAnalyser({48000, 0.7, true});
    const int64_t slice = int64_t(1) << 21;
    // Three slices, the last one 400000 samples long.
    const int64_t n = 2 * slice + 400000;
    const auto x = noise((size_t) n, 29);
    const auto whole = a.analyse(x.data(), n);
    // INT64_MIN and INT64_MAX mark a side without a bound: the first slice also owns the times
    // before the signal, and the last one those after it.
    struct Case {
        const char* name;
        int64_t from, to;
        int64_t heldFrom, heldTo; // the times the slices that own the span cover
    };
    // The range for everything uses halves of the extreme values because the bounds are negated
    // below, and negating INT64_MIN itself would overflow.
    const Case cases[] = {
        {"inside the first slice", 300000, 310000, INT64_MIN, slice},
        {"before the start", -5000000, 10, INT64_MIN, slice},
        {"across the first slice edge", slice - 100, slice + 100, INT64_MIN, 2 * slice},
        {"inside the middle slice", slice + 5000, 2 * slice - 5000, slice, 2 * slice},
        {"past the end", 2 * slice + 1000, n + 5000000, 2 * slice, INT64_MAX},
        {"everything", INT64_MIN / 2, INT64_MAX / 2, INT64_MIN, INT64_MAX},
    };
    for (const Case& c : cases) {
        auto span = a.analyseSpan(x.data(), n, c.from, c.to);
        ASSERT_EQ(span.rows.size(), whole.rows.size()) << c.name;
        for (int b = 0; b < a.bands(); ++b) {
            const auto& row = span.rows[(size_t) b];
            const auto& all = whole.rows[(size_t) b];
            const int e = a.bandExponent(b);
            // These are grid indices, not times; shifting left by e gives the time.
            const int64_t first = row.first, end = row.first + (int64_t) row.values.size();
            // Every grid time of the span (within the stored rows) is held...
            const int64_t spanFirst = std::max(all.first, -((-c.from) >> e));
            // The negated shift divides by 2^e and rounds up. With e = 10, a bound of 300000 gives
            // 293, as 292 * 1024 is still before it. Applied to both ends, this yields the
            // half-open index range of the span, cut to what the whole analysis stores.
            const int64_t spanEnd = std::min(all.first + (int64_t) all.values.size(), -((-c.to) >> e));
            ASSERT_LE(first, spanFirst) << c.name << " band " << b;
            ASSERT_GE(end, spanEnd) << c.name << " band " << b;
            // ...and no more than the owning slices cover.
            if (c.heldFrom != INT64_MIN)
                ASSERT_GE(first << e, c.heldFrom) << c.name << " band " << b;
            if (c.heldTo != INT64_MAX)
                ASSERT_LE((end - 1) << e, c.heldTo) << c.name << " band " << b;
            // Exact comparison on purpose: a span must reuse the block layout of the whole
            // analysis, not merely come close to it.
            for (int64_t k = first; k < end; ++k)
                ASSERT_EQ(row.values[(size_t) (k - first)], all.values[(size_t) (k - all.first)])
                    << c.name << " band " << b << " grid " << k;
        }
    }
    // A signal of one slice or less is one block: all of it is analysed.
    const auto shortSignal = noise(100000, 31);
    const auto shortWhole = a.analyse(shortSignal.data(), 100000);
    // A span of only 10 samples still returns the complete rows, since there is no smaller unit
    // than the single block.
    const auto shortSpan = a.analyseSpan(shortSignal.data(), 100000, 50000, 50010);
    for (int b = 0; b < a.bands(); ++b) {
        EXPECT_EQ(shortSpan.rows[(size_t) b].first, shortWhole.rows[(size_t) b].first);
        EXPECT_EQ(shortSpan.rows[(size_t) b].values, shortWhole.rows[(size_t) b].values);
    }
}

// The slices of a long analysis one at a time: for a time range, only the
// slices that own a time in it, each with exactly its own coefficients, at
// the values of the whole analysis, bit for bit; and a synthesis from them,
// part by part, as from the whole set.
TEST(CqKit, SlicesOfARangeHoldTheWholeAnalysisCoefficients)
{
    const auto a = makeAnalyser({48000, 0.7, true});
    const int64_t slice = a.sliceFrames();
    const int64_t n = 2 * slice + 300000;
    auto x = noise((size_t) n, 29);
    const auto whole = a.analyse(x.data(), n);
    // The last field is the number of slices the callback should be given for the range.
    struct Case {
        int64_t from, to;
        size_t slices;
    };
    // Covers a range inside one slice, one across an edge, ones reaching past either end of the
    // signal, the whole signal, and an empty range, which must call back zero times.
    const Case cases[] = {{slice + 100, slice + 200, 1}, {slice - 10, slice + 10, 2}, {-5, 1, 1},
                          {n - 1, n + 1000, 1},          {0, n, 3},                   {10, 10, 0}};
    for (const Case& c : cases) {
        size_t slices = 0, coefficients = 0;
        a.analyseSlices(x.data(), n, c.from, c.to, [&](CqCoefficients& part) {
            ++slices;
            // A failed ASSERT in the callback leaves only the callback, so the remaining slices
            // are still visited and counted.
            ASSERT_EQ(part.rows.size(), whole.rows.size());
            for (size_t b = 0; b < part.rows.size(); ++b) {
                const auto& row = part.rows[b];
                const auto& all = whole.rows[b];
                for (size_t i = 0; i < row.values.size(); ++i) {
                    const int64_t k = row.first + (int64_t) i;
                    ASSERT_GE(k, all.first);
                    ASSERT_LT(k - all.first, (int64_t) all.values.size());
                    const auto w = all.values[(size_t) (k - all.first)];
                    // Comparing bytes is stricter than ==, which would accept -0.0 for 0.0.
                    ASSERT_TRUE(std::memcmp(&row.values[i], &w, sizeof w) == 0) << "band " << b << " index " << k;
                }
                coefficients += row.values.size();
            }
        });
        EXPECT_EQ(slices, c.slices) << c.from << ".." << c.to;
        // When the range is the whole signal, equal totals show that the slices neither repeat nor
        // leave out a coefficient.
        if (c.slices == 3)
            EXPECT_EQ(coefficients, whole.coefficientCount());
    }

    // A range synthesised a part at a time from the slices it reads equals
    // the synthesis of the whole set, bit for bit: one part (a short range
    // across a slice edge) and several (from the middle of a slice on).
    std::vector<CqCoefficients> own;
    for (int64_t i = 0; i * slice < n; ++i) {
        int64_t from = 0, to = 0;
        // Returns the samples that slice i needs. The analysis then takes a pointer to the first
        // of these, not to the start of the signal.
        a.sliceReads(n, i, from, to);
        own.push_back(a.analyseSlice(x.data() + from, n, i));
    }
    // Only the bounds matter here; the slice count is not read.
    const Case ranges[] = {{slice - 40000, slice + 50000, 0}, {slice / 2, n - 1000, 0}};
    for (const Case& c : ranges) {
        // The two vectors start with different contents, so a sample that no part writes shows up
        // as -2.
        std::vector<float> expected((size_t) (c.to - c.from)), parts(expected.size(), -2.0f);
        a.synthesise(whole, c.from, c.to, expected.data());
        for (int64_t partFrom = c.from; partFrom < c.to; partFrom += a.synthesisPartFrames()) {
            int64_t readsFrom = 0, readsTo = 0;
            // Gives the coefficient times this part depends on. They can lie outside the part
            // itself, so the slices are chosen by these times and not by the part's own bounds.
            a.synthesisPartReads(c.from, c.to, partFrom, readsFrom, readsTo);
            std::vector<const CqCoefficients*> reads;
            for (const int64_t i : a.slicesOwning(n, readsFrom, readsTo))
                reads.push_back(&own[(size_t) i]);
            // The whole range is passed along with the part's start, while the output pointer
            // refers to the part's first sample.
            a.synthesisePart(reads, c.from, c.to, partFrom, parts.data() + (partFrom - c.from));
        }
        EXPECT_TRUE(std::memcmp(parts.data(), expected.data(), sizeof(float) * expected.size()) == 0)
            << "parts of " << c.from << ".." << c.to;
    }
}

TEST(CqKit, BandLayoutFollowsTheLogScale)
{
    for (const auto& c : allConfigs()) {
        SCOPED_TRACE(testing::Message() << "rate " << c.rate << " overlap " << c.overlap << " ref440 " << c.reference440);
        const auto a = makeAnalyser(c);
        const double ref = c.reference440 ? 440.0 / c.rate : 0.5;
        const int nb = a.bandpassBands();
        ASSERT_GT(nb, 400);
        EXPECT_EQ(a.lowpassBand(), nb);
        EXPECT_EQ(a.bands(), nb + 1);
        // Frequency falls as the index rises, by a factor of two over 48 bands. With the 440 Hz
        // reference, the band 48 places before the reference band lies at 880 Hz.
        for (int b = 0; b < nb; ++b)
            ASSERT_DOUBLE_EQ(a.bandFrequency(b), ref * std::exp2((a.referenceBand() - b) / 48.0));
        // Together with the next line: the top band is at or below half the rate, and one more
        // step up would pass it. The two lines after that pin the bottom band to 20 Hz in the same
        // way, with 1e-12 of slack for rounding.
        EXPECT_LE(a.bandFrequency(0), 0.5 * (1 + 1e-12));
        EXPECT_GT(a.bandFrequency(0) * std::exp2(1.0 / 48.0), 0.5);
        EXPECT_GE(a.bandFrequency(nb - 1), 20.0 / c.rate * (1 - 1e-12));
        EXPECT_LT(a.bandFrequency(nb - 1) * std::exp2(-1.0 / 48.0), 20.0 / c.rate);
        // The lowpass band follows the bandpass bands and takes in what lies below them, so its
        // centre is 0.
        EXPECT_EQ(a.bandFrequency(a.lowpassBand()), 0.0);
        if (c.reference440)
            EXPECT_DOUBLE_EQ(a.bandFrequency(a.referenceBand()), ref);
        else
            EXPECT_EQ(a.referenceBand(), 0);
        // Lower bands are longer: coarser grids, wider supports.
        for (int b = 1; b < nb; ++b) {
            EXPECT_GE(a.bandExponent(b), a.bandExponent(b - 1));
            if (a.band(b - 1).high <= 0.5) // windows crossing half the rate get a wider support
                EXPECT_GE(a.bandSupport(b), a.bandSupport(b - 1) * 0.99);
        }
        // A support shorter than the grid step would leave times between two coefficients that
        // neither of them reaches.
        EXPECT_GE(a.bandSupport(nb - 1), (double) (1 << a.bandExponent(nb - 1)));
    }
}

TEST(CqKit, CoefficientsLieOnTheBandGridAndCoverBothEnds)
{
    const auto a = makeAnalyser({48000, 0.7, true});
    auto x = noise(3000, 3);
    auto set = a.analyse(x.data(), 3000);
    // Starting from the opposite extremes means that a band without any coefficient fails both
    // checks below.
    std::vector<int64_t> first(a.bands(), INT64_MAX), last(a.bands(), INT64_MIN);
    a.visit(set, 0, a.bands(), INT64_MIN / 4, INT64_MAX / 4, [&](int b, int64_t t, std::complex<float>&) {
        // The remainder test also holds for the negative times before the signal, because a
        // multiple of the step leaves 0 with either sign.
        ASSERT_EQ(t % (int64_t(1) << a.bandExponent(b)), 0) << "band " << b << " time " << t;
        first[b] = std::min(first[b], t);
        last[b] = std::max(last[b], t);
    });
    for (int b = 0; b < a.bands(); ++b) {
        // Coefficients must exist before the first sample and at or after the end, so that windows
        // centred outside the signal can help rebuild its edges.
        EXPECT_LT(first[b], 0) << "band " << b;
        EXPECT_GE(last[b], 3000) << "band " << b;
    }

    // The time range of a visit is half open and honoured in every band.
    a.visit(set, 0, a.bands(), 0, 3000, [&](int, int64_t t, std::complex<float>&) {
        ASSERT_GE(t, 0);
        ASSERT_LT(t, 3000);
    });
    int visited = 0;
    // Bands 5 to 7 and times 1024 to 1025 are half open, so the visit should reach bands 5 and 6
    // at the single time 1024.
    a.visit(set, 5, 7, 1024, 1025, [&](int b, int64_t t, std::complex<float>&) {
        EXPECT_TRUE(b == 5 || b == 6);
        EXPECT_EQ(t, 1024);
        ++visited;
    });
    EXPECT_EQ(visited, 2); // 1024 lies on the grid of every band
}

TEST(CqKit, OneCoefficientActsOnlyWithinItsSupport)
{
    const auto a = makeAnalyser({48000, 0.7, true});
    // Samples the range from the highest bands to the lowest and includes the lowpass band, as
    // supports differ widely between them.
    for (int b : {0, 1, 12, 60, 150, 260, a.bandpassBands() - 2, a.bandpassBands() - 1, a.lowpassBand()}) {
        SCOPED_TRACE(testing::Message() << "band " << b);
        // With the coefficient near the middle, 2.2 supports leave about a tenth of a support on
        // each side where silence can be checked.
        const int64_t n = std::max<int64_t>(40000, (int64_t) (2.2 * a.bandSupport(b)));
        std::vector<float> silence((size_t) n, 0.0f);
        // Analysing silence is a way to get a set with the full layout and no energy, so all
        // output comes from the one value set below.
        auto set = a.analyse(silence.data(), n);
        const int e = a.bandExponent(b);
        // Rounds the middle down to the band's grid, since a visit finds coefficients only at grid
        // times. With n = 40000 and e = 7, 20000 becomes 19968.
        const int64_t t = ((n / 2) >> e) << e;
        int changed = 0;
        a.visit(set, b, b + 1, t, t + 1, [&](int, int64_t, std::complex<float>& v) {
            // A value of magnitude 1 with both parts non-zero, so real and imaginary contributions
            // are tested together.
            v = {0.6f, -0.8f};
            ++changed;
        });
        ASSERT_EQ(changed, 1);
        std::vector<float> y((size_t) n);
        a.synthesise(set, 0, n, y.data());
        float peak = 0;
        for (float v : y)
            peak = std::max(peak, std::fabs(v));
        ASSERT_GT(peak, 0.0f);
        const double s = a.bandSupport(b);
        ASSERT_LT(2 * s, (double) n);
        // The support counts to each side of the coefficient's time. Outside it a small rest is
        // allowed, up to 1/100000 of the peak.
        for (int64_t i = 0; i < n; ++i)
            if (std::fabs((double) (i - t)) > s)
                ASSERT_LE(std::fabs(y[(size_t) i]), 1e-5 * peak) << "at " << i - t << " of support " << s;
    }
}

TEST(CqKit, BandCentreSinePeaksInItsBandWithSteadyPhase)
{
    const auto a = makeAnalyser({48000, 0.7, true});
    const int64_t n = 48000;
    for (int band : {30, 120, 250}) {
        SCOPED_TRACE(testing::Message() << "band " << band);
        auto x = sine((size_t) n, a.bandFrequency(band), 1.0);
        auto set = a.analyse(x.data(), n);
        std::vector<double> mean(a.bandpassBands(), 0.0);
        std::vector<int> count(a.bandpassBands(), 0);
        std::vector<std::complex<float>> row;
        // Only the middle half of the signal is used, because near the ends the windows also see
        // the silence outside and the magnitudes drop.
        a.visit(set, 0, a.bandpassBands(), n / 4, 3 * n / 4, [&](int b, int64_t, std::complex<float>& z) {
            mean[b] += std::abs(z);
            ++count[b];
            if (b == band)
                row.push_back(z);
        });
        int best = 0;
        for (int b = 0; b < a.bandpassBands(); ++b) {
            // Guards against dividing by zero for a band without a coefficient in the visited
            // time.
            mean[b] /= std::max(count[b], 1);
            if (mean[b] > mean[best])
                best = b;
        }
        EXPECT_EQ(best, band);
        EXPECT_NEAR(mean[band], 1.0, 0.01); // a unit cosine at a centre has unit magnitude
        // The phase advances by 2 pi f h from one coefficient to the next.
        const double step = 2 * kPi * a.bandFrequency(band) * std::ldexp(1.0, a.bandExponent(band));
        const std::complex<double> turn = std::polar(1.0, step);
        for (size_t i = 1; i < row.size(); ++i) {
            // Each value is predicted from the one before it and not from the first, so small
            // errors do not add up along the row.
            const std::complex<double> predicted = std::complex<double>(row[i - 1]) * turn;
            ASSERT_LT(std::abs(std::complex<double>(row[i]) - predicted), 1e-3);
        }
    }
}

TEST(CqKit, ImpulsePeaksAtTheNearestGridTimeInEveryBand)
{
    const auto a = makeAnalyser({44100, 0.85, true});
    const int64_t n = 20000;
    for (int64_t at : {int64_t(0), int64_t(8191), int64_t(12345), n - 1}) {
        std::vector<float> x((size_t) n, 0.0f);
        x[(size_t) at] = 1.0f;
        auto set = a.analyse(x.data(), n);
        // Starting below zero lets the first coefficient visited win, even if its magnitude is 0.
        std::vector<double> peak(a.bands(), -1.0);
        std::vector<int64_t> where(a.bands(), 0);
        a.visit(set, 0, a.bands(), INT64_MIN / 4, INT64_MAX / 4, [&](int b, int64_t t, std::complex<float>& z) {
            if (std::abs(z) > peak[b]) {
                peak[b] = std::abs(z);
                where[b] = t;
            }
        });
        for (int b = 0; b < a.bands(); ++b) {
            const int64_t h = int64_t(1) << a.bandExponent(b);
            // With h = 256, an impulse at 12345 is 48.2 steps in, so the peak is expected at 48 *
            // 256 = 12288.
            const int64_t nearest = (int64_t) std::llround((double) at / (double) h) * h;
            // Halfway between two grid times both are equally near, and either may win. With h = 2
            // and the impulse at 12345, the rounding picks 12346, but a peak at 12344 is accepted
            // too.
            ASSERT_LE(std::llabs(where[b] - nearest), (at % h) * 2 == h ? h : 0)
                << "band " << b << " impulse at " << at << " peak at " << where[b];
        }
    }
}

TEST(CqKit, RangeSynthesisMatchesTheWholeAndEditsStayLinear)
{
    const auto a = makeAnalyser({48000, 0.7, true});
    const int64_t n = 30000;
    auto x = noise((size_t) n, 11);
    auto y = sine((size_t) n, 0.0123);
    auto sx = a.analyse(x.data(), n);
    auto sy = a.analyse(y.data(), n);

    std::vector<float> whole((size_t) n);
    a.synthesise(sx, 0, n, whole.data());
    // The last range begins before the signal. Only its samples from 0 on have a counterpart to
    // compare with, and they start at index 50 of the part.
    for (auto [s, e] : {std::pair<int64_t, int64_t>{0, 1}, {1234, 1300}, {29000, 30000}, {-50, 40}}) {
        std::vector<float> part((size_t) (e - s));
        a.synthesise(sx, s, e, part.data());
        for (int64_t i = std::max<int64_t>(s, 0); i < e; ++i)
            ASSERT_NEAR(part[(size_t) (i - s)], whole[(size_t) i], 1e-5) << "range " << s << ".." << e;
    }

    // Analysis is linear: the set of 0.25x + 2y is 0.25 X + 2 Y.
    std::vector<float> mix((size_t) n);
    for (int64_t i = 0; i < n; ++i)
        mix[(size_t) i] = 0.25f * x[(size_t) i] + 2.0f * y[(size_t) i];
    auto smix = a.analyse(mix.data(), n);
    double worst = 0;
    for (int b = 0; b < a.bands(); ++b) {
        const auto& rm = smix.rows[b];
        // The rows can be combined index by index only if they start at the same grid index, which
        // signals of equal length ensure.
        ASSERT_EQ(rm.first, sx.rows[b].first);
        for (size_t k = 0; k < rm.values.size(); ++k) {
            const auto expect = 0.25f * sx.rows[b].values[k] + 2.0f * sy.rows[b].values[k];
            worst = std::max(worst, (double) std::abs(rm.values[k] - expect));
        }
    }
    EXPECT_LT(worst, 1e-4);
}

TEST(CqKit, PairedVisitCreatesMissingPartnersAndWritesBothSets)
{
    const auto a = makeAnalyser({48000, 0.7, true});
    const int64_t n = 20000;
    auto x = noise((size_t) n, 5);
    auto y = sine((size_t) n, a.bandFrequency(100));
    auto sx = a.analyse(x.data(), n);
    auto sy = a.analyse(y.data(), n);

    // Taking every partner's value turns the first set into the second.
    a.visitPaired(sx, sy, 0, a.bands(), INT64_MIN / 4, INT64_MAX / 4,
                  [](int, int64_t, std::complex<float>& z, std::complex<float>& w) { z = w; });
    // Only the first set is synthesised, so getting the second signal back proves that the visit
    // wrote through to it in each band.
    std::vector<float> out((size_t) n);
    a.synthesise(sx, 0, n, out.data());
    EXPECT_GE(snrDb(y, out), 96.0);

    // An empty partner is created as zeros at the same band and time, and
    // what the visit writes into it stays.
    CqCoefficients empty;
    int64_t seen = 0;
    a.visitPaired(sy, empty, 100, 101, 0, n, [&](int b, int64_t t, std::complex<float>&, std::complex<float>& w) {
        EXPECT_EQ(b, 100);
        EXPECT_EQ(w, std::complex<float>(0.0f, 0.0f));
        // Stores the time in the value so that each coefficient can be recognised later. Times
        // below 20000 are exact in a float.
        w = {(float) t, 1.0f};
        ++seen;
    });
    ASSERT_GT(seen, 0);
    int64_t back = 0;
    // Visits all bands and times, so a coefficient created outside band 100, or one too many,
    // would be noticed here.
    a.visit(empty, 0, a.bands(), INT64_MIN / 4, INT64_MAX / 4, [&](int b, int64_t t, std::complex<float>& w) {
        EXPECT_EQ(b, 100);
        EXPECT_EQ(w, std::complex<float>((float) t, 1.0f));
        ++back;
    });
    EXPECT_EQ(back, seen);
}

TEST(CqKit, ConcurrentAnalysesMatchSequentialOnes)
{
    const Config c{44100, 0.7, true};
    auto x = noise(25000, 21), y = noise(17000, 22);
    const auto a = makeAnalyser(c);
    const auto expectX = a.analyse(x.data(), 25000);
    const auto expectY = a.analyse(y.data(), 17000);

    // The vector has its full size before the threads start, so each thread writes only to its own
    // element and nothing is moved meanwhile.
    std::vector<CqCoefficients> results(8);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            const auto own = makeAnalyser(c); // each thread its own, as the engine builds one per call
            results[i] = (i % 2 == 0) ? own.analyse(x.data(), 25000) : own.analyse(y.data(), 17000);
        });
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 8; ++i) {
        const auto& expect = i % 2 == 0 ? expectX : expectY;
        ASSERT_EQ(results[i].rows.size(), expect.rows.size());
        for (size_t b = 0; b < expect.rows.size(); ++b) {
            // The results are compared exactly: sharing tables between threads must not change a
            // single value.
            ASSERT_EQ(results[i].rows[b].first, expect.rows[b].first);
            ASSERT_EQ(results[i].rows[b].values, expect.rows[b].values) << "thread " << i << " band " << b;
        }
    }
}

// Each case uses settings of its own, so no earlier test has built its tables.
TEST(CqKit, PreparedTablesServeEveryLaterAnalysisAndSynthesis)
{
    const struct {
        double overlap;
        int64_t frames;
    } cases[] = {{0.71, 777}, {0.72, 50001}, {0.73, 96000}};
    for (const auto& c : cases) {
        const auto a = makeAnalyser({48000, c.overlap, true});
        a.prepare(c.frames);
        // The count is taken after preparing, so any table built later, by the analysis or by one
        // of the ranges below, raises it.
        const uint64_t built = cqTableBuilds();
        const auto x = noise((size_t) c.frames, 3);
        auto set = a.analyse(x.data(), c.frames);
        std::vector<float> out((size_t) c.frames);
        // Different ranges can call for different transform lengths: the whole, a single sample,
        // an inner part, the tail, and one reaching 40 samples past both ends.
        for (auto [s, e] : {std::pair<int64_t, int64_t>{0, c.frames}, {0, 1}, {c.frames / 3, c.frames / 2},
                            {c.frames - 100, c.frames}, {-40, c.frames + 40}}) {
            std::vector<float> part((size_t) std::max<int64_t>(e - s, 1));
            a.synthesise(set, s, e, part.data());
        }
        EXPECT_EQ(cqTableBuilds(), built) << c.frames << " frames";
    }
}

// A size wanted by several threads at once (or by the background worker
// and a caller) is built once. The rates differ in the last digits only:
// settings of their own with the same band layout.
TEST(CqKit, TablesWantedAtOnceAreBuiltOnce)
{
    const int64_t n = 40000;
    const auto x = noise((size_t) n, 8);
    // Each call needs a rate not used before. With a repeated rate the tables would already exist
    // and the count would be 0.
    auto buildsOf = [&](double rate, int threads) {
        const auto a = makeAnalyser({rate, 0.74, true});
        const uint64_t before = cqTableBuilds();
        std::vector<std::thread> running;
        for (int i = 0; i < threads; ++i)
            running.emplace_back([&] { a.analyse(x.data(), n); });
        for (auto& t : running)
            t.join();
        return cqTableBuilds() - before;
    };
    const uint64_t once = buildsOf(48000.000001, 1);
    // Without this check the comparison below would also pass if nothing had been built at all.
    ASSERT_GT(once, 0u);
    EXPECT_EQ(buildsOf(48000.000002, 6), once);

    auto preparedBuilds = [&](double rate, bool background) {
        const auto a = makeAnalyser({rate, 0.74, true});
        const uint64_t before = cqTableBuilds();
        // The background worker and this thread want the same tables at the same time, and the
        // total must still equal that of a plain prepare.
        if (background) {
            cqPrepareInBackground(a, n);
            a.analyse(x.data(), n);
        }
        a.prepare(n); // returns once every table is there
        return cqTableBuilds() - before;
    };
    EXPECT_EQ(preparedBuilds(48000.000003, true), preparedBuilds(48000.000004, false));
}

TEST(CqKit, BadArgumentsThrow)
{
    EXPECT_THROW(CqAnalyser({0.0, 0.001, 0.5}, {0.7, 1e-5}), std::invalid_argument);
    EXPECT_THROW(CqAnalyser({48.0, 0.0, 0.5}, {0.7, 1e-5}), std::invalid_argument);
    // A lowest frequency of 0.6 lies above half the rate, so there would be no band to place.
    EXPECT_THROW(CqAnalyser({48.0, 0.6, 0.5}, {0.7, 1e-5}), std::invalid_argument);
    EXPECT_THROW(CqAnalyser({48.0, 0.001, 0.5}, {0.0, 1e-5}), std::invalid_argument);
    EXPECT_THROW(CqAnalyser({48.0, 0.001, 0.5}, {0.7, 0.0}), std::invalid_argument);
    const auto a = makeAnalyser({48000, 0.7, true});
    float x = 0;
    EXPECT_THROW(a.analyse(&x, 0), std::invalid_argument);
    EXPECT_THROW(a.analyse(nullptr, 10), std::invalid_argument);
    // A set without rows does not fit the analyser and is refused for synthesis, whereas
    // visitPaired accepts one as a partner and fills it.
    CqCoefficients foreign;
    EXPECT_THROW(a.synthesise(foreign, 0, 1, &x), std::invalid_argument);
    auto set = a.analyse(&x, 1);
    // The range ends before it starts.
    EXPECT_THROW(a.synthesise(set, 5, 4, &x), std::invalid_argument);
    // The end of the band range may equal the number of bands but not exceed it.
    EXPECT_THROW(a.visit(set, 0, a.bands() + 1, 0, 1, [](int, int64_t, std::complex<float>&) {}),
                 std::invalid_argument);
    EXPECT_THROW(a.bandFrequency(-1), std::invalid_argument);
}
