#pragma once

// Constant-Q (Gabor) analysis and resynthesis.
//
// A non-stationary Gabor transform: every band is a Gaussian in
// log-frequency, its coefficients are the band-filtered analytic signal
// sampled every 2^e samples at absolute times (k * 2^e), and synthesis uses
// the canonical dual windows of the painless case, so an unchanged set
// resynthesises the signal to float precision. Computed with FFTW over the
// whole signal (zero-padded so that the kernels of both ends fit).
//
// Use:
//   CqAnalyser analyser({48, 20 / rate, 440 / rate}, {0.7, 1e-5});
//   CqCoefficients set = analyser.analyse(samples, frames);
//   analyser.visit(set, 0, analyser.bandpassBands(), 0, frames,
//                  [](int band, int64_t time, std::complex<float>& z) { z *= 0.5f; });
//   analyser.synthesise(set, 0, frames, out);
//
// Bands run from the highest frequency (band 0) down to the lowest bandpass
// band (bandpassBands() - 1); the lowpass band (lowpassBand()) comes after
// them. Frequencies are fractions of the sample rate. An analyser is cheap to
// build (the band layout only); the window tables and FFT plans of each
// transform size are made once per process and shared. All members are
// const and safe to call from several threads at once. Bad arguments throw
// std::invalid_argument; allocation failures throw std::bad_alloc.

#include <algorithm>
#include <atomic>
#include <complex>
#include <cstdint>
#include <functional>
#include <vector>

struct CqLogScale {
    double bandsPerOctave = 48.0;
    double minFrequency = 0.0;       // lowest band centre is the first grid band at or above it
    double referenceFrequency = 0.5; // one band centre lies on the grid through it
};

struct CqParameters {
    double overlap = 0.7;   // each band's Gaussian standard deviation, in bands
    double maxError = 1e-5; // window truncation and support threshold
};

// Coefficients of one signal: one row per band, each holding the
// coefficients of consecutive grid times.
class CqCoefficients {
public:
    struct Row {
        int64_t first = 0; // grid index of values[0]; its time is first << exponent
        std::vector<std::complex<float>> values;
    };
    std::vector<Row> rows;

    size_t coefficientCount() const;
};

// Watches a long analysis from another thread: the analysis reads `abandon`
// before each of its steps (its forward transform, then each band) and
// throws CqAbandoned once it is set; `steps` counts the steps done.
struct CqWatch {
    const std::atomic<bool>* abandon = nullptr;
    std::atomic<int64_t>* steps = nullptr;
};

struct CqAbandoned {};

class CqAnalyser {
public:
    CqAnalyser(const CqLogScale& scale, const CqParameters& parameters);

    int bandpassBands() const { return bandpassCount; }
    int lowpassBand() const { return bandpassCount; }
    int bands() const { return bandpassCount + 1; }

    // Centre frequency (0 for the lowpass band), time-scale exponent (the
    // band's coefficients lie at multiples of 2^e) and support: the time in
    // samples on each side of a coefficient beyond which its kernel stays
    // below the maximum error.
    double bandFrequency(int band) const;
    int bandExponent(int band) const;
    double bandSupport(int band) const;
    // The band index the reference frequency falls on (may lie outside 0..nb-1).
    int referenceBand() const { return refBand; }

    // Every coefficient whose kernel touches [0, frames) of the signal,
    // those just before 0 and after the end included.
    CqCoefficients analyse(const float* signal, int64_t frames) const;
    // At least the coefficients of analyse(signal, frames) at times in
    // [timeFrom, timeTo), bit for bit, for the cost of the analysis blocks
    // that hold them: a long signal is analysed block by block, and only
    // those blocks are.
    CqCoefficients analyseSpan(const float* signal, int64_t frames, int64_t timeFrom, int64_t timeTo) const;

    // The same coefficients, one slice of a long signal at a time, so that
    // memory holds one slice whatever the length: f gets, in time order, the
    // coefficients each slice owns (rows' `first` are grid indices of the
    // whole signal), only for the slices that own a time in [timeFrom,
    // timeTo). A signal of one slice comes whole, as analyse() gives it.
    void analyseSlices(const float* signal, int64_t frames, int64_t timeFrom, int64_t timeTo,
                       const std::function<void(CqCoefficients&)>& f) const;
    // Slices start at multiples of sliceFrames() (a multiple of every band's
    // step); each reads sliceGuard() samples on either side, so a change to
    // [a, b) reaches the slices that own a time in [a - guard, b + guard).
    int64_t sliceFrames() const;
    int64_t sliceGuard() const;
    // The slices analyseSlices visits for [timeFrom, timeTo), by index
    // (slice i starts at i * sliceFrames()), in time order; the samples
    // [from, to) slice `index` of a signal of `frames` reads; and the slice
    // as analyseSlices gives it, from `reads` = those samples. Slices are
    // independent, so parts of a job can analyse them at once, each from a
    // copy of its own samples.
    std::vector<int64_t> slicesOwning(int64_t frames, int64_t timeFrom, int64_t timeTo) const;
    void sliceReads(int64_t frames, int64_t index, int64_t& from, int64_t& to) const;
    CqCoefficients analyseSlice(const float* reads, int64_t frames, int64_t index, const CqWatch* watch = nullptr) const;
    // What analysing one slice holds at most: its transform and the
    // coefficients of all it reads, before they are cut to what it owns.
    size_t sliceAnalysisBytes() const;
    // The steps a watched analysis counts.
    int analysisSteps() const { return bands() + 1; }

    // Writes end - start samples of the resynthesis of [start, end).
    void synthesise(const CqCoefficients& coefficients, int64_t start, int64_t end, float* out) const;
    // The times [timeFrom, timeTo) of every coefficient that synthesising [start, end) reads.
    void synthesisReads(int64_t start, int64_t end, int64_t& timeFrom, int64_t& timeTo) const;
    // synthesise() makes [start, end) in parts of synthesisPartFrames()
    // samples from `start` (the last one shorter). synthesisePart writes the
    // part that begins at partFrom from consecutive slices' coefficients, in
    // time order, as analyseSlice gives them: the samples synthesise() gives
    // there from the set they join into, bit for bit, when the slices hold
    // every coefficient the part reads, which lie at the times
    // [timeFrom, timeTo) synthesisPartReads gives.
    int64_t synthesisPartFrames() const;
    void synthesisePart(const std::vector<const CqCoefficients*>& slices, int64_t start, int64_t end, int64_t partFrom,
                        float* out) const;
    void synthesisPartReads(int64_t start, int64_t end, int64_t partFrom, int64_t& timeFrom, int64_t& timeTo) const;
    // The most any band's synthesis support reaches, in samples.
    double largestSupport() const { return maxSupport; }

    // Builds the window tables that an analysis of `frames` samples and any
    // synthesis within them use, so that those calls find them ready; the
    // longest first, on up to three threads. No further table is begun once
    // `abandon` (when given) is set.
    void prepare(int64_t frames, const std::atomic<bool>* abandon = nullptr) const;

    // Calls f(band, time, value&) for every stored coefficient of bands
    // [bandFrom, bandTo) with time in [timeFrom, timeTo).
    template <typename F>
    void visit(CqCoefficients& set, int bandFrom, int bandTo, int64_t timeFrom, int64_t timeTo, F&& f) const;

    // The same, with the coefficient of `other` at the same band and time
    // (created as zero where `other` has none): f(band, time, value&, otherValue&).
    template <typename F>
    void visitPaired(CqCoefficients& set, CqCoefficients& other, int bandFrom, int bandTo, int64_t timeFrom,
                     int64_t timeTo, F&& f) const;

    struct Band {
        double centre = 0.0;   // normalised
        double low = 0.0;      // window support, normalised (negative for the lowpass band)
        double high = 0.0;
        int exponent = 0;
        double support = 0.0;  // samples, at maxError
        double reach = 0.0;    // samples: analysis kernel radius, well below the maximum error
    };
    const Band& band(int b) const { return layout[(size_t) b]; }

    // Window value of band b at normalised frequency f (inside its support).
    double window(int b, double f) const;

private:
    int64_t wholeLength(int64_t frames) const;
    // Keeps, when `keep` is set, only the coefficients at times in
    // [keepFrom, keepTo) (each band's grid times rounded up).
    CqCoefficients analyseWhole(const float* signal, int64_t frames, const CqWatch* watch = nullptr, bool keep = false,
                                int64_t keepFrom = 0, int64_t keepTo = 0) const;
    void synthesiseWhole(const std::vector<const CqCoefficients*>& slices, int64_t start, int64_t end, float* out,
                         double supportScale) const;
    void checkBandRange(int bandFrom, int bandTo) const;
    void checkSet(const CqCoefficients& set) const;
    static void gridRange(int64_t timeFrom, int64_t timeTo, int exponent, int64_t& kFrom, int64_t& kTo);
    static void extendRow(CqCoefficients::Row& row, int64_t kFrom, int64_t kTo);

    CqLogScale scale;
    CqParameters params;
    double sigma = 0.0;      // Gaussian standard deviation, bands
    double lowpassPeak = 0.0;
    int bandpassCount = 0;
    int refBand = 0;
    int maxExponent = 0;
    double maxReach = 0.0;
    double maxSupport = 0.0;
    std::vector<Band> layout;

};

template <typename F>
void CqAnalyser::visit(CqCoefficients& set, int bandFrom, int bandTo, int64_t timeFrom, int64_t timeTo,
                       F&& f) const
{
    checkBandRange(bandFrom, bandTo);
    checkSet(set);
    for (int b = bandFrom; b < bandTo; ++b) {
        auto& row = set.rows[(size_t) b];
        const int e = layout[(size_t) b].exponent;
        int64_t kFrom, kTo;
        gridRange(timeFrom, timeTo, e, kFrom, kTo);
        kFrom = std::max(kFrom, row.first);
        kTo = std::min(kTo, row.first + (int64_t) row.values.size());
        for (int64_t k = kFrom; k < kTo; ++k)
            f(b, k * ((int64_t) 1 << e), row.values[(size_t) (k - row.first)]);
    }
}

template <typename F>
void CqAnalyser::visitPaired(CqCoefficients& set, CqCoefficients& other, int bandFrom, int bandTo, int64_t timeFrom,
                             int64_t timeTo, F&& f) const
{
    checkBandRange(bandFrom, bandTo);
    checkSet(set);
    if (other.rows.empty())
        other.rows.resize(set.rows.size());
    checkSet(other);
    for (int b = bandFrom; b < bandTo; ++b) {
        auto& row = set.rows[(size_t) b];
        auto& otherRow = other.rows[(size_t) b];
        const int e = layout[(size_t) b].exponent;
        int64_t kFrom, kTo;
        gridRange(timeFrom, timeTo, e, kFrom, kTo);
        kFrom = std::max(kFrom, row.first);
        kTo = std::min(kTo, row.first + (int64_t) row.values.size());
        if (kFrom >= kTo)
            continue;
        extendRow(otherRow, kFrom, kTo);
        for (int64_t k = kFrom; k < kTo; ++k)
            f(b, k * ((int64_t) 1 << e), row.values[(size_t) (k - row.first)],
              otherRow.values[(size_t) (k - otherRow.first)]);
    }
}

// Runs analyser.prepare(frames) on the kit's own worker thread and returns at
// once; a call that needs a table being built there waits for it.
void cqPrepareInBackground(const CqAnalyser& analyser, int64_t frames);
