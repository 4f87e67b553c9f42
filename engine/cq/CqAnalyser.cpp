#include "cq/CqAnalyser.h"

#include "cq/CqFft.h"
#include "cq/CqTables.h"
#include "threads/CqThreads.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

constexpr double kPi = 3.14159265358979323846;
// Analysis kernels are Gaussian to a good approximation; the dual kernels
// carry echoes of the frame's ripple (a period of one band in frequency,
// 2*pi*sigma standard deviations in time, each echo exp(-pi^2 sigma^2) of
// the last). Supports add a margin to that model.
constexpr double kSupportMargin = 1.2;
// Rows and padding reach this much further below the maximum error.
constexpr double kReachErrorFactor = 1e-3;

// Radius, in time standard deviations, beyond which the dual kernel stays below `error`.
double dualRadius(double sigma, double error)
{
    const double echo = std::exp(-kPi * kPi * sigma * sigma);
    double radius = 0.0, level = 1.0;
    for (int k = 0; level > error && k < 64; ++k, level *= echo)
        radius = std::max(radius, k * 2.0 * kPi * sigma + std::sqrt(2.0 * std::log(level / error)));
    return radius;
}

constexpr int64_t kMaxTransform = int64_t(1) << 30;

int64_t floorDiv(int64_t a, int64_t b)
{
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

int64_t wrap(int64_t m, int64_t n)
{
    const int64_t r = m % n;
    return r < 0 ? r + n : r;
}

int64_t transformLength(int64_t span, int64_t minimum)
{
    int64_t n = std::max<int64_t>(64, minimum);
    while (n < span) {
        n <<= 1;
        if (n > kMaxTransform)
            throw std::invalid_argument("signal too long for the constant-Q kit");
    }
    return n;
}

} // namespace

size_t CqCoefficients::coefficientCount() const
{
    size_t n = 0;
    for (const auto& row : rows)
        n += row.values.size();
    return n;
}

CqAnalyser::CqAnalyser(const CqLogScale& s, const CqParameters& p) : scale(s), params(p)
{
    const double B = scale.bandsPerOctave;
    if (!(B >= 1.0 && B <= 1000.0))
        throw std::invalid_argument("bands per octave must lie in 1..1000");
    if (!(scale.minFrequency > 0.0 && scale.minFrequency < 0.5))
        throw std::invalid_argument("lowest frequency must lie between 0 and half the sample rate");
    if (!(scale.referenceFrequency > 0.0 && std::isfinite(scale.referenceFrequency)))
        throw std::invalid_argument("reference frequency must be positive");
    if (!(params.overlap >= 0.1 && params.overlap <= 8.0))
        throw std::invalid_argument("overlap must lie in 0.1..8");
    if (!(params.maxError >= 1e-12 && params.maxError < 0.1))
        throw std::invalid_argument("maximum error must lie in 1e-12..0.1");

    sigma = params.overlap;
    const double truncation = std::sqrt(2.0 * std::log(1.0 / params.maxError)); // in standard deviations
    const double radius = sigma * truncation;                                     // bands

    // Grid bands ref * 2^(k/B) from the lowest at or above minFrequency up to
    // half the sample rate; band 0 is the highest.
    const double tol = 1e-9;
    const int64_t kTop = (int64_t) std::floor(B * std::log2(0.5 / scale.referenceFrequency) + tol);
    const int64_t kBottom = (int64_t) std::ceil(B * std::log2(scale.minFrequency / scale.referenceFrequency) - tol);
    if (kTop < kBottom)
        throw std::invalid_argument("the scale holds no band between its lowest frequency and half the sample rate");
    if (kTop - kBottom + 1 > 100000)
        throw std::invalid_argument("the scale holds too many bands");
    bandpassCount = (int) (kTop - kBottom + 1);
    refBand = (int) kTop;

    const double analysisRadius = kSupportMargin * std::sqrt(2.0 * std::log(1.0 / (params.maxError * kReachErrorFactor)));
    const double supportRadius = kSupportMargin * dualRadius(sigma, params.maxError);
    auto exponentFor = [](double width) {
        int e = (int) std::floor(std::log2(1.0 / (width * (1.0 + 1e-9))));
        return std::max(e, 0);
    };

    layout.resize((size_t) bandpassCount + 1);
    for (int b = 0; b < bandpassCount; ++b) {
        Band& band = layout[(size_t) b];
        band.centre = scale.referenceFrequency * std::exp2((double) (refBand - b) / B);
        band.low = band.centre * std::exp2(-radius / B);
        band.high = band.centre * std::exp2(radius / B);
        if (!(band.high < 1.0 - band.centre * 1e-6 && band.low > 0.0))
            throw std::invalid_argument("constant-Q bands too wide for the scale");
        band.exponent = exponentFor(band.high - band.low);
        // A Gaussian of standard deviation sigma bands spans sigma_f = fc*sigma*ln2/B.
        const double sigmaTime = B / (2.0 * kPi * band.centre * sigma * std::log(2.0));
        band.support = supportRadius * sigmaTime;
        // A window that crosses half the rate overlaps its own mirror: the
        // frame there beats at another period.
        if (band.high > 0.5)
            band.support *= 2.0;
        // So do the lowest bands, next to the lowpass band.
        if (b >= bandpassCount - 3)
            band.support *= 1.3;
        band.reach = analysisRadius * sigmaTime;
    }

    // Lowpass: the squared windows of the grid bands that would continue
    // below the lowest one, summed, so that the frame stays flat down to DC.
    const Band& lowest = layout[(size_t) bandpassCount - 1];
    lowpassPeak = std::sqrt(std::sqrt(kPi) * sigma);
    const double target = 2.0 * params.maxError * params.maxError / (std::sqrt(kPi) * sigma);
    double zLo = 0.0, zHi = 40.0;
    for (int i = 0; i < 200; ++i) {
        const double z = 0.5 * (zLo + zHi);
        (std::erfc(z) > target ? zLo : zHi) = z;
    }
    const double xHigh = sigma * zHi - 0.5;
    Band& lowpass = layout[(size_t) bandpassCount];
    lowpass.centre = 0.0;
    lowpass.high = lowest.centre * std::exp2(xHigh / B);
    lowpass.low = -lowpass.high;
    if (!(lowpass.high < 0.5))
        throw std::invalid_argument("constant-Q lowpass band too wide for the scale");
    lowpass.exponent = exponentFor(lowpass.high - lowpass.low);
    lowpass.support = lowest.support;
    lowpass.reach = lowest.reach;

    for (const auto& band : layout) {
        maxExponent = std::max(maxExponent, band.exponent);
        maxReach = std::max(maxReach, band.reach);
        maxSupport = std::max(maxSupport, band.support);
    }
}

double CqAnalyser::bandFrequency(int b) const
{
    checkBandRange(b, b + 1);
    return layout[(size_t) b].centre;
}

int CqAnalyser::bandExponent(int b) const
{
    checkBandRange(b, b + 1);
    return layout[(size_t) b].exponent;
}

double CqAnalyser::bandSupport(int b) const
{
    checkBandRange(b, b + 1);
    return layout[(size_t) b].support;
}

double CqAnalyser::window(int b, double f) const
{
    const double B = scale.bandsPerOctave;
    if (b < bandpassCount) {
        const double x = B * std::log2(f / layout[(size_t) b].centre);
        return std::exp(-x * x / (2.0 * sigma * sigma));
    }
    const double af = std::fabs(f);
    if (af <= 0.0)
        return lowpassPeak;
    const double x = B * std::log2(af / layout[(size_t) bandpassCount - 1].centre);
    return std::sqrt(0.5 * std::sqrt(kPi) * sigma * std::erfc((x + 0.5) / sigma));
}

void CqAnalyser::checkBandRange(int bandFrom, int bandTo) const
{
    if (bandFrom < 0 || bandTo > bands() || bandFrom > bandTo)
        throw std::invalid_argument("constant-Q band range outside the analyser's bands");
}

void CqAnalyser::checkSet(const CqCoefficients& set) const
{
    if (set.rows.size() != (size_t) bands())
        throw std::invalid_argument("coefficient set does not belong to this analyser");
}

void CqAnalyser::gridRange(int64_t timeFrom, int64_t timeTo, int exponent, int64_t& kFrom, int64_t& kTo)
{
    const int64_t step = (int64_t) 1 << exponent;
    kFrom = -floorDiv(-timeFrom, step);    // first grid time >= timeFrom
    kTo = -floorDiv(-timeTo, step);        // first grid time >= timeTo
}

void CqAnalyser::extendRow(CqCoefficients::Row& row, int64_t kFrom, int64_t kTo)
{
    if (row.values.empty()) {
        row.first = kFrom;
        row.values.assign((size_t) (kTo - kFrom), {});
        return;
    }
    if (kFrom < row.first) {
        row.values.insert(row.values.begin(), (size_t) (row.first - kFrom), {});
        row.first = kFrom;
    }
    const int64_t end = row.first + (int64_t) row.values.size();
    if (kTo > end)
        row.values.resize(row.values.size() + (size_t) (kTo - end));
}

namespace {

// Bands take the shortest transform that holds their own kernels, so that
// short kernels do not pay for the long ones of the lowest bands.
constexpr int64_t kMinBandTransform = 4096;

int64_t bandAnalysisLength(int64_t whole, int64_t frames, int64_t reach, int64_t step)
{
    return std::min(whole, transformLength(frames + 2 * reach + 1, std::max(kMinBandTransform, 2 * step)));
}

int64_t bandSynthesisLength(int64_t frames, int64_t support, int64_t step)
{
    return transformLength(frames + 2 * support + 1, std::max(kMinBandTransform, 2 * step));
}

class TableSet {
public:
    TableSet(const CqAnalyser& a, const CqLogScale& s, const CqParameters& p) : analyser(a), scale(s), params(p) {}
    const CqTables& get(int64_t length)
    {
        for (auto& [l, t] : tables)
            if (l == length)
                return *t;
        tables.emplace_back(length, cqTablesFor(analyser, scale, params, length));
        return *tables.back().second;
    }

private:
    const CqAnalyser& analyser;
    const CqLogScale& scale;
    const CqParameters& params;
    std::vector<std::pair<int64_t, std::shared_ptr<const CqTables>>> tables;
};

} // namespace

int64_t CqAnalyser::wholeLength(int64_t frames) const
{
    const int64_t step = (int64_t) 1 << maxExponent;
    const int64_t reach = (int64_t) std::ceil(maxReach);
    const int64_t offset = -floorDiv(-reach, step) * step;
    return transformLength(offset + frames + reach + 1, 2 * step);
}

namespace {

void stepBegins(const CqWatch* watch)
{
    if (watch != nullptr && watch->abandon != nullptr && watch->abandon->load(std::memory_order_relaxed))
        throw CqAbandoned{};
}

void stepDone(const CqWatch* watch)
{
    if (watch != nullptr && watch->steps != nullptr)
        watch->steps->fetch_add(1, std::memory_order_relaxed);
}

} // namespace

CqCoefficients CqAnalyser::analyseWhole(const float* signal, int64_t frames, const CqWatch* watch, bool keep,
                                        int64_t keepFrom, int64_t keepTo) const
{
    // Periodic frame: the signal sits at `offset` inside a transform long
    // enough that no kernel of either end wraps onto the other. Shorter
    // bands read every d-th bin of it: the same signal folded onto their
    // own, shorter period.
    const int64_t step = (int64_t) 1 << maxExponent;
    const int64_t reach = (int64_t) std::ceil(maxReach);
    const int64_t offset = -floorDiv(-reach, step) * step;
    const int64_t L = wholeLength(frames);
    const int64_t half = L / 2;

    stepBegins(watch);
    cqfft::Buffer<cqfft::Complex> spectrum((size_t) half + 1);
    {
        cqfft::Buffer<float> padded((size_t) L);
        std::memset(padded.get(), 0, sizeof(float) * (size_t) L);
        std::memcpy(padded.get() + offset, signal, sizeof(float) * (size_t) frames);
        fftwf_execute_dft_r2c(cqfft::realForward((int) L), padded.get(), cqfft::asFftw(spectrum.get()));
    }
    stepDone(watch);

    int minExponent = maxExponent;
    for (const auto& band : layout)
        minExponent = std::min(minExponent, band.exponent);
    cqfft::Buffer<cqfft::Complex> scratch((size_t) (L >> minExponent));
    const cqfft::Complex* P = spectrum.get();
    TableSet tables(*this, scale, params);

    CqCoefficients result;
    result.rows.resize(layout.size());
    for (size_t b = 0; b < layout.size(); ++b) {
        stepBegins(watch);
        const Band& band = layout[b];
        const int64_t r = (int64_t) std::ceil(band.reach);
        const int64_t h = (int64_t) 1 << band.exponent;
        const int64_t Lb = bandAnalysisLength(L, frames, r, h);
        const int64_t d = L / Lb;
        const CqBandTable& table = tables.get(Lb).bands[b];
        if (!table.usable)
            throw std::logic_error("constant-Q band grid does not fit its transform");
        const int64_t M = Lb >> band.exponent;
        cqfft::Complex* buf = scratch.get();
        std::memset(static_cast<void*>(buf), 0, sizeof(cqfft::Complex) * (size_t) M);

        int64_t idx = wrap(table.firstBin, M);
        const size_t count = table.count;
        for (size_t i = 0; i < count; ++i) {
            const int64_t m = (table.firstBin + (int64_t) i) * d;
            cqfft::Complex x;
            if (m >= 0 && m <= half)
                x = P[m];
            else if (m > half)
                x = std::conj(P[L - m]);
            else
                x = std::conj(P[-m]);
            buf[idx] = x * table.analysis[i];
            if (++idx == M)
                idx = 0;
        }
        fftwf_execute_dft(cqfft::complexInPlace((int) M, FFTW_BACKWARD), cqfft::asFftw(buf), cqfft::asFftw(buf));

        int64_t kFrom = -floorDiv(r, h);
        int64_t kTo = floorDiv(frames - 1 + r, h) + 1;
        if (keep) {
            kFrom = std::max(kFrom, -floorDiv(-keepFrom, h));
            kTo = std::clamp(-floorDiv(-keepTo, h), kFrom, kTo);
        }
        auto& row = result.rows[b];
        row.first = kFrom;
        // Copied in the runs the transform's wrap leaves, with no zeroing pass first.
        const size_t kept = (size_t) (kTo - kFrom);
        row.values.reserve(kept);
        int64_t at = wrap(kFrom + offset / h, M);
        while (row.values.size() < kept) {
            const int64_t run = std::min<int64_t>((int64_t) (kept - row.values.size()), M - at);
            row.values.insert(row.values.end(), buf + at, buf + at + run);
            at = 0;
        }
        stepDone(watch);
    }
    return result;
}

namespace {

// One output transform: the bands of one length add their spectra here,
// into bins [0, bins) (all of 0..L/2 when a band reaches half the rate).
struct SynthesisGroup {
    int64_t length = 0;
    int64_t bins = 0;
    std::unique_ptr<cqfft::Buffer<cqfft::Complex>> spectrum;
};

// acc[i] += Re(z[j] * turn[j]^i) for i in [0, frames) and bins j in [0, n),
// the bins in that order, each rotation by repeated multiplication.
void addRotationsScalar(const std::complex<double>* z, const std::complex<double>* turn, int64_t n, double* acc,
                        int64_t frames)
{
    for (int64_t j = 0; j < n; ++j) {
        std::complex<double> w = z[j];
        for (int64_t i = 0; i < frames; ++i) {
            acc[i] += w.real();
            w *= turn[j];
        }
    }
}

#if defined(__SSE2__)
constexpr int kRotationPairs = 8; // two bins per register

// The same sums for 2 * kRotationPairs bins at once: one chain of dependent
// multiplies per bin, run side by side, and every acc[i] still adds the bins
// in order. Only for finite bins well below overflow: their products are the
// plain ones std::complex computes, so the bits are the same.
void addRotationsPacked(const std::complex<double>* z, const std::complex<double>* turn, double* acc, int64_t frames)
{
    constexpr int P = kRotationPairs;
    __m128d re[P], im[P], stepRe[P], stepIm[P];
    for (int p = 0; p < P; ++p) {
        re[p] = _mm_set_pd(z[2 * p + 1].real(), z[2 * p].real());
        im[p] = _mm_set_pd(z[2 * p + 1].imag(), z[2 * p].imag());
        stepRe[p] = _mm_set_pd(turn[2 * p + 1].real(), turn[2 * p].real());
        stepIm[p] = _mm_set_pd(turn[2 * p + 1].imag(), turn[2 * p].imag());
    }
    for (int64_t i = 0; i < frames; ++i) {
        double sum = acc[i];
        for (int p = 0; p < P; ++p) {
            sum += _mm_cvtsd_f64(re[p]);
            sum += _mm_cvtsd_f64(_mm_unpackhi_pd(re[p], re[p]));
            const __m128d nextRe = _mm_sub_pd(_mm_mul_pd(re[p], stepRe[p]), _mm_mul_pd(im[p], stepIm[p]));
            im[p] = _mm_add_pd(_mm_mul_pd(re[p], stepIm[p]), _mm_mul_pd(im[p], stepRe[p]));
            re[p] = nextRe;
        }
        acc[i] = sum;
    }
}

// The same with four bins per register, where the processor has AVX (no
// fused multiply-adds: the same products and sums).
__attribute__((target("avx"))) void addRotationsWide(const std::complex<double>* z, const std::complex<double>* turn,
                                                     double* acc, int64_t frames)
{
    constexpr int R = 2 * kRotationPairs / 4;
    __m256d re[R], im[R], stepRe[R], stepIm[R];
    for (int r = 0; r < R; ++r) {
        const std::complex<double>* zr = z + 4 * r;
        const std::complex<double>* tr = turn + 4 * r;
        re[r] = _mm256_set_pd(zr[3].real(), zr[2].real(), zr[1].real(), zr[0].real());
        im[r] = _mm256_set_pd(zr[3].imag(), zr[2].imag(), zr[1].imag(), zr[0].imag());
        stepRe[r] = _mm256_set_pd(tr[3].real(), tr[2].real(), tr[1].real(), tr[0].real());
        stepIm[r] = _mm256_set_pd(tr[3].imag(), tr[2].imag(), tr[1].imag(), tr[0].imag());
    }
    for (int64_t i = 0; i < frames; ++i) {
        alignas(32) double current[4 * R];
        for (int r = 0; r < R; ++r) {
            _mm256_store_pd(current + 4 * r, re[r]);
            const __m256d nextRe = _mm256_sub_pd(_mm256_mul_pd(re[r], stepRe[r]), _mm256_mul_pd(im[r], stepIm[r]));
            im[r] = _mm256_add_pd(_mm256_mul_pd(re[r], stepIm[r]), _mm256_mul_pd(im[r], stepRe[r]));
            re[r] = nextRe;
        }
        double sum = acc[i];
        for (int j = 0; j < 4 * R; ++j)
            sum += current[j];
        acc[i] = sum;
    }
}

bool hasAvx()
{
    static const bool avx = __builtin_cpu_supports("avx");
    return avx;
}

// A rotation by a unit step keeps a bin's size to within rounding: from
// below this size, no product of the chain overflows, so none is NaN or
// infinite (NaN and infinite bins fail the test).
bool safeToPack(const std::complex<double>& z, const std::complex<double>& turn)
{
    constexpr double kLimit = 1e300;
    return std::fabs(z.real()) < kLimit && std::fabs(z.imag()) < kLimit
           && turn.real() * turn.real() + turn.imag() * turn.imag() <= 1.0 + 1e-12;
}
#endif

// acc[i] += Re(z[m] * turn[m]^i) over every bin m in [0, n), in bin order.
void addRotations(const std::complex<double>* z, const std::complex<double>* turn, int64_t n, double* acc,
                  int64_t frames)
{
    int64_t m = 0;
#if defined(__SSE2__)
    constexpr int64_t lanes = 2 * kRotationPairs;
    while (m + lanes <= n) {
        bool packable = true;
        for (int64_t j = m; j < m + lanes; ++j)
            packable = packable && safeToPack(z[j], turn[j]);
        if (!packable)
            break;
        if (hasAvx())
            addRotationsWide(z + m, turn + m, acc, frames);
        else
            addRotationsPacked(z + m, turn + m, acc, frames);
        m += lanes;
    }
#endif
    addRotationsScalar(z + m, turn + m, n - m, acc, frames);
}

// Adds the real signal of `group` at times [start, end) (transform sample 0
// at `origin`) into out.
void addGroupOutput(SynthesisGroup& group, int64_t origin, int64_t start, int64_t end, float* out)
{
    const int64_t L = group.length;
    const int64_t half = L / 2;
    const cqfft::Complex* Y = group.spectrum->get();
    const int64_t K = group.bins - 1; // highest bin

    if (K >= half) {
        cqfft::Buffer<float> y((size_t) L);
        fftwf_execute_dft_c2r(cqfft::realInverse((int) L), cqfft::asFftw(group.spectrum->get()), y.get());
        for (int64_t t = start; t < end; ++t)
            out[t - start] += y[(size_t) wrap(t - origin, L)];
        return;
    }

    // Narrow spectra (the lowest bands) and short ranges: sum the few bins directly.
    const int64_t frames = end - start;
    if ((K + 1) * frames <= 8 * L) {
        std::vector<double> acc((size_t) frames, 0.0);
        const double tau0 = (double) wrap(start - origin, L);
        std::vector<std::complex<double>> z((size_t) K + 1), turn((size_t) K + 1);
        for (int64_t m = 0; m <= K; ++m) {
            const double scale = m == 0 ? 1.0 : 2.0;
            z[(size_t) m] = std::complex<double>(Y[m]) * std::polar(scale, 2.0 * kPi * (double) m * tau0 / (double) L);
            turn[(size_t) m] = std::polar(1.0, 2.0 * kPi * (double) m / (double) L);
        }
        addRotations(z.data(), turn.data(), K + 1, acc.data(), frames);
        for (int64_t i = 0; i < frames; ++i)
            out[i] += (float) acc[(size_t) i];
        return;
    }

    // Long ranges: the inverse as `decimation` interleaved short transforms,
    // each one phase of the output; the same values, far less memory traffic.
    int64_t decimation = 1;
    while (L / (decimation * 2) >= 2 * (K + 1) && L / (decimation * 2) >= 1024)
        decimation *= 2;
    const int64_t N = L / decimation;
    cqfft::Buffer<cqfft::Complex> phase((size_t) N / 2 + 1);
    cqfft::Buffer<float> y((size_t) N);
    std::vector<std::complex<double>> turn((size_t) K + 1), current((size_t) K + 1, 1.0);
    for (int64_t m = 0; m <= K; ++m)
        turn[(size_t) m] = std::polar(1.0, 2.0 * kPi * (double) m / (double) L);
    const fftwf_plan plan = cqfft::realInverse((int) N);
    for (int64_t r = 0; r < decimation; ++r) {
        for (int64_t m = 0; m <= K; ++m) {
            phase[(size_t) m] = cqfft::Complex(std::complex<double>(Y[m]) * current[(size_t) m]);
            current[(size_t) m] *= turn[(size_t) m];
        }
        std::memset(static_cast<void*>(phase.get() + K + 1), 0, sizeof(cqfft::Complex) * (size_t) (N / 2 - K));
        fftwf_execute_dft_c2r(plan, cqfft::asFftw(phase.get()), y.get());
        // Output times t with (t - origin) = j * decimation + r (mod L).
        const int64_t first = start + wrap(r - (start - origin), decimation);
        for (int64_t t = first; t < end; t += decimation)
            out[t - start] += y[(size_t) wrap((t - origin - r) / decimation, N)];
    }
}

} // namespace

void CqAnalyser::synthesiseWhole(const std::vector<const CqCoefficients*>& slices, int64_t start, int64_t end,
                                 float* out, double supportScale) const
{
    // Coefficients within a support of the range are synthesised; each band's
    // transform is long enough that none of their kernels wraps onto it.
    const int64_t step = (int64_t) 1 << maxExponent;
    const int64_t origin = floorDiv(start - (int64_t) std::ceil(maxSupport * supportScale), step) * step; // time of sample 0
    TableSet tables(*this, scale, params);

    struct Job {
        int64_t kFrom, kTo, length;
        const CqBandTable* table;
    };
    std::vector<Job> jobs(layout.size(), Job{0, 0, 0, nullptr});
    std::vector<SynthesisGroup> groups;
    int64_t maxM = 1;
    for (size_t b = 0; b < layout.size(); ++b) {
        const Band& band = layout[b];
        // Consecutive slices hold consecutive grid ranges of every band.
        const int64_t rowFirst = slices.front()->rows[b].first;
        const auto& lastRow = slices.back()->rows[b];
        const int64_t h = (int64_t) 1 << band.exponent;
        const int64_t r = (int64_t) std::ceil(band.support * supportScale);
        Job& job = jobs[b];
        job.kFrom = std::max(-floorDiv(-(start - r), h), rowFirst);
        job.kTo = std::min(floorDiv(end - 1 + r, h) + 1, lastRow.first + (int64_t) lastRow.values.size());
        if (job.kFrom >= job.kTo)
            continue;
        job.length = bandSynthesisLength(end - start, r, h);
        job.table = &tables.get(job.length).bands[b];
        if (!job.table->usable)
            throw std::logic_error("constant-Q band grid does not fit its transform");
        maxM = std::max(maxM, job.length >> band.exponent);

        const int64_t half = job.length / 2;
        const int64_t last = job.table->firstBin + (int64_t) job.table->count - 1;
        const int64_t top = last >= half ? half : std::max(last, -job.table->firstBin);
        auto it = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.length == job.length; });
        if (it == groups.end()) {
            groups.push_back({job.length, 0, nullptr});
            it = groups.end() - 1;
        }
        it->bins = std::max(it->bins, std::min(top, half) + 1);
    }
    for (auto& g : groups) {
        g.spectrum = std::make_unique<cqfft::Buffer<cqfft::Complex>>((size_t) g.bins);
        std::memset(static_cast<void*>(g.spectrum->get()), 0, sizeof(cqfft::Complex) * (size_t) g.bins);
    }

    cqfft::Buffer<cqfft::Complex> scratch((size_t) maxM);
    for (size_t b = 0; b < layout.size(); ++b) {
        const Job& job = jobs[b];
        if (job.table == nullptr)
            continue;
        const Band& band = layout[b];
        const int64_t h = (int64_t) 1 << band.exponent;
        const int64_t L = job.length;
        const int64_t half = L / 2;
        const int64_t M = L >> band.exponent;
        cqfft::Complex* buf = scratch.get();
        std::memset(static_cast<void*>(buf), 0, sizeof(cqfft::Complex) * (size_t) M);
        const int64_t shift = origin / h;
        for (const CqCoefficients* slice : slices) {
            const auto& row = slice->rows[b];
            const int64_t kTo = std::min(job.kTo, row.first + (int64_t) row.values.size());
            for (int64_t k = std::max(job.kFrom, row.first); k < kTo; ++k)
                buf[wrap(k - shift, M)] = row.values[(size_t) (k - row.first)];
        }
        fftwf_execute_dft(cqfft::complexInPlace((int) M, FFTW_FORWARD), cqfft::asFftw(buf), cqfft::asFftw(buf));

        const CqBandTable& table = *job.table;
        cqfft::Complex* Y = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.length == L; })
                                ->spectrum->get();
        int64_t idx = wrap(table.firstBin, M);
        const size_t count = table.count;
        for (size_t i = 0; i < count; ++i) {
            const int64_t m = table.firstBin + (int64_t) i;
            const cqfft::Complex z = buf[idx] * table.dual[i];
            if (m >= 0 && m <= half)
                Y[m] += z;
            if (m >= half)
                Y[L - m] += std::conj(z);
            if (m <= 0)
                Y[-m] += std::conj(z);
            if (++idx == M)
                idx = 0;
        }
    }

    std::memset(out, 0, sizeof(float) * (size_t) (end - start));
    for (auto& group : groups)
        addGroupOutput(group, origin, start, end, out);
}

namespace {
constexpr int64_t kSliceFrames = int64_t(1) << 21;
constexpr size_t kPrepareThreads = 3;
constexpr double kSliceSupportScale = 1.5;
} // namespace

std::vector<int64_t> CqAnalyser::slicesOwning(int64_t frames, int64_t timeFrom, int64_t timeTo) const
{
    if (frames < 1)
        throw std::invalid_argument("constant-Q analysis needs at least one sample");
    std::vector<int64_t> slices;
    if (timeFrom >= timeTo)
        return slices;
    const int64_t length = sliceFrames();
    for (int64_t i = 0, c0 = 0; c0 < frames; ++i, c0 += length) {
        const int64_t c1 = std::min(frames, c0 + length);
        // The first and last slices own the coefficients beyond the ends.
        const bool first = c0 == 0, last = c1 == frames;
        if ((!last && c1 <= timeFrom) || (!first && c0 >= timeTo))
            continue;
        slices.push_back(i);
    }
    return slices;
}

void CqAnalyser::sliceReads(int64_t frames, int64_t index, int64_t& from, int64_t& to) const
{
    const int64_t length = sliceFrames();
    if (frames <= length) {
        from = 0;
        to = frames;
        return;
    }
    const int64_t c0 = index * length;
    if (index < 0 || c0 >= frames)
        throw std::invalid_argument("constant-Q slice outside the signal");
    const int64_t c1 = std::min(frames, c0 + length);
    from = std::max<int64_t>(0, c0 - sliceGuard());
    to = std::min(frames, c1 + sliceGuard());
}

CqCoefficients CqAnalyser::analyseSlice(const float* reads, int64_t frames, int64_t index, const CqWatch* watch) const
{
    if (reads == nullptr || frames < 1)
        throw std::invalid_argument("constant-Q analysis needs at least one sample");
    int64_t from = 0, to = 0;
    sliceReads(frames, index, from, to);
    const int64_t length = sliceFrames(); // a multiple of every band's step
    if (frames <= length)
        return analyseWhole(reads, to - from, watch);
    // The slice keeps the times it owns, in its own time (from is on every
    // band's grid); the first and last slices own those beyond the ends.
    const int64_t c0 = index * length, c1 = std::min(frames, c0 + length);
    const bool first = c0 == 0, last = c1 == frames;
    const int64_t far = (int64_t) 1 << 62;
    CqCoefficients slice = analyseWhole(reads, to - from, watch, true, first ? -far : c0 - from, last ? far : c1 - from);
    for (size_t b = 0; b < layout.size(); ++b)
        slice.rows[b].first += from >> layout[b].exponent;
    return slice;
}

void CqAnalyser::analyseSlices(const float* signal, int64_t frames, int64_t timeFrom, int64_t timeTo,
                               const std::function<void(CqCoefficients&)>& f) const
{
    if (signal == nullptr || frames < 1)
        throw std::invalid_argument("constant-Q analysis needs at least one sample");
    for (const int64_t index : slicesOwning(frames, timeFrom, timeTo)) {
        int64_t from = 0, to = 0;
        sliceReads(frames, index, from, to);
        CqCoefficients slice = analyseSlice(signal + from, frames, index);
        f(slice);
    }
}

CqCoefficients CqAnalyser::analyse(const float* signal, int64_t frames) const
{
    if (signal == nullptr || frames < 1)
        throw std::invalid_argument("constant-Q analysis needs at least one sample");
    const int64_t step = (int64_t) 1 << maxExponent;
    const int64_t sliceFrames = std::max(kSliceFrames, 4 * step);
    if (frames <= sliceFrames)
        return analyseWhole(signal, frames);

    CqCoefficients result;
    result.rows.resize(layout.size());
    for (size_t b = 0; b < layout.size(); ++b) {
        const int64_t h = (int64_t) 1 << layout[b].exponent;
        const int64_t r = (int64_t) std::ceil(layout[b].reach);
        result.rows[b].first = -floorDiv(r, h);
        result.rows[b].values.resize((size_t) (floorDiv(frames - 1 + r, h) + 1 - result.rows[b].first));
    }
    analyseSlices(signal, frames, std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(),
                  [&](CqCoefficients& slice) {
                      for (size_t b = 0; b < layout.size(); ++b) {
                          auto& row = result.rows[b];
                          const auto& part = slice.rows[b];
                          const int64_t kFrom = std::max(part.first, row.first);
                          const int64_t kTo = std::min(part.first + (int64_t) part.values.size(),
                                                       row.first + (int64_t) row.values.size());
                          for (int64_t k = kFrom; k < kTo; ++k)
                              row.values[(size_t) (k - row.first)] = part.values[(size_t) (k - part.first)];
                      }
                  });
    return result;
}

CqCoefficients CqAnalyser::analyseSpan(const float* signal, int64_t frames, int64_t timeFrom, int64_t timeTo) const
{
    // The slices owning [timeFrom, timeTo) own consecutive grid ranges in
    // every band, so they join end to end; at least one slice is analysed.
    CqCoefficients result;
    analyseSlices(signal, frames, timeFrom, std::max(timeTo, timeFrom + 1), [&](CqCoefficients& slice) {
        if (result.rows.empty()) {
            result = std::move(slice);
            return;
        }
        for (size_t b = 0; b < layout.size(); ++b) {
            auto& row = result.rows[b];
            const auto& part = slice.rows[b].values;
            row.values.insert(row.values.end(), part.begin(), part.end());
        }
    });
    return result;
}

int64_t CqAnalyser::sliceFrames() const { return std::max(kSliceFrames, 4 * ((int64_t) 1 << maxExponent)); }

size_t CqAnalyser::sliceAnalysisBytes() const
{
    // As analyseWhole allocates for the reads of a middle slice.
    const int64_t reads = sliceFrames() + 2 * sliceGuard();
    const int64_t L = wholeLength(reads);
    int minExponent = maxExponent;
    size_t coefficients = 0;
    for (const Band& band : layout) {
        minExponent = std::min(minExponent, band.exponent);
        coefficients += (size_t) ((reads + 2 * (int64_t) std::ceil(band.reach)) >> band.exponent) + 1;
    }
    return sizeof(float) * (size_t) L
           + sizeof(cqfft::Complex) * ((size_t) (L / 2 + 1) + (size_t) (L >> minExponent) + coefficients);
}

int64_t CqAnalyser::sliceGuard() const
{
    const int64_t step = (int64_t) 1 << maxExponent;
    return -floorDiv(-(int64_t) std::ceil(maxReach), step) * step;
}

void CqAnalyser::prepare(int64_t frames, const std::atomic<bool>* abandon) const
{
    if (frames < 1)
        throw std::invalid_argument("constant-Q analysis needs at least one sample");
    // Long signals are analysed in slices (the last one of any length) and
    // long ranges synthesised in slices with a wider support.
    const int64_t step = (int64_t) 1 << maxExponent;
    const int64_t sliceFrames = std::max(kSliceFrames, 4 * step);
    const int64_t guard = -floorDiv(-(int64_t) std::ceil(maxReach), step) * step;
    const bool sliced = frames > sliceFrames;
    const int64_t analysed = sliced ? sliceFrames + 2 * guard : frames;
    const int64_t longest = std::min(frames, kSliceFrames);

    std::vector<int64_t> lengths;
    auto addRange = [&](int64_t from, int64_t to) {
        for (int64_t length = from; length <= to; length *= 2)
            if (std::find(lengths.begin(), lengths.end(), length) == lengths.end())
                lengths.push_back(length);
    };
    for (const Band& band : layout) {
        const int64_t h = (int64_t) 1 << band.exponent;
        const int64_t reach = (int64_t) std::ceil(band.reach);
        const int64_t most = bandAnalysisLength(wholeLength(analysed), analysed, reach, h);
        addRange(sliced ? bandAnalysisLength(wholeLength(1), 1, reach, h) : most, most);
        for (double widen : {1.0, kSliceSupportScale}) {
            if (widen != 1.0 && frames <= kSliceFrames)
                continue;
            const int64_t r = (int64_t) std::ceil(band.support * widen);
            addRange(bandSynthesisLength(1, r, h), bandSynthesisLength(longest, r, h));
        }
    }
    // The longest tables take by far the longest: they start first, in
    // parallel parts, so the whole set is ready about when the longest is.
    std::sort(lengths.begin(), lengths.end(), std::greater<>());
    std::atomic<size_t> next{0};
    const size_t threads = std::min<size_t>({lengths.size(), kPrepareThreads, std::max(1u, std::thread::hardware_concurrency() / 2)});
    cqthreads::forEach((int) threads, [&](int) {
        for (size_t i = next.fetch_add(1); i < lengths.size(); i = next.fetch_add(1)) {
            if (abandon != nullptr && abandon->load())
                return;
            cqTablesFor(*this, scale, params, lengths[i]);
        }
    });
}

void CqAnalyser::synthesisReads(int64_t start, int64_t end, int64_t& timeFrom, int64_t& timeTo) const
{
    // As synthesiseWhole reads: within a band's support (widened for a
    // long range) of the range, rounded out to the band's grid.
    const double widen = end - start <= kSliceFrames ? 1.0 : kSliceSupportScale;
    const int64_t reach = (int64_t) std::ceil(maxSupport * widen) + ((int64_t) 1 << maxExponent);
    timeFrom = start - reach;
    timeTo = end + reach;
}

void CqAnalyser::synthesise(const CqCoefficients& set, int64_t start, int64_t end, float* out) const
{
    if (end < start)
        throw std::invalid_argument("constant-Q synthesis range ends before it starts");
    const std::vector<const CqCoefficients*> slices{&set};
    for (int64_t t0 = start; t0 < end; t0 += kSliceFrames)
        synthesisePart(slices, start, end, t0, out + (t0 - start));
}

int64_t CqAnalyser::synthesisPartFrames() const { return kSliceFrames; }

void CqAnalyser::synthesisePart(const std::vector<const CqCoefficients*>& slices, int64_t start, int64_t end,
                                int64_t partFrom, float* out) const
{
    if (slices.empty())
        throw std::invalid_argument("constant-Q synthesis needs coefficients");
    for (const CqCoefficients* slice : slices)
        checkSet(*slice);
    if (end < start)
        throw std::invalid_argument("constant-Q synthesis range ends before it starts");
    if (end == start)
        return;
    if (out == nullptr)
        throw std::invalid_argument("constant-Q synthesis needs an output buffer");
    if (partFrom < start || partFrom >= end || (partFrom - start) % kSliceFrames != 0)
        throw std::invalid_argument("constant-Q synthesis part off the parts' grid");
    // A long range goes in parts, each with a wider support so that the
    // parts meet without a seam.
    const double widen = end - start <= kSliceFrames ? 1.0 : kSliceSupportScale;
    synthesiseWhole(slices, partFrom, std::min(end, partFrom + kSliceFrames), out, widen);
}

void CqAnalyser::synthesisPartReads(int64_t start, int64_t end, int64_t partFrom, int64_t& timeFrom,
                                    int64_t& timeTo) const
{
    const double widen = end - start <= kSliceFrames ? 1.0 : kSliceSupportScale;
    const int64_t reach = (int64_t) std::ceil(maxSupport * widen) + ((int64_t) 1 << maxExponent);
    timeFrom = partFrom - reach;
    timeTo = std::min(end, partFrom + kSliceFrames) + reach;
}
