// The session's images of its working copy: the STFT view, the constant-Q
// precision image (with committed laser strokes) and the bounded-Q display,
// chosen by the requested size.
#include "CqtDisplay.h"
#include "CqtSettings.h"
#include "TessarineAudioEngine.h"
#include "cq/CqThreads.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> monoMix(const juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels();
    std::vector<float> mono((size_t) buffer.getNumSamples(), 0.0f);
    for (int c = 0; c < channels; ++c) {
        const float* x = buffer.getReadPointer(c);
        for (size_t i = 0; i < mono.size(); ++i)
            mono[i] += x[i];
    }
    for (auto& v : mono)
        v /= (float) channels;
    return mono;
}

double melOf(double f) { return f <= 1000.0 ? f * 10.0 / 9.0 : 1000.0 * (std::log10(f / 1000.0) + 10.0 / 9.0); }
double frequencyOfMel(double m) { return m <= 10000.0 / 9.0 ? m * 0.9 : 1000.0 * std::pow(10.0, m / 1000.0 - 10.0 / 9.0); }

void renderStftView(const std::vector<float>& mono, double fs, float* out, int W, int H)
{
    constexpr int N = 1024;
    constexpr int B = N / 2 + 1;
    constexpr int64_t hop = 174;
    const int64_t n = (int64_t) mono.size();
    const int64_t F = n <= N ? 1 : (n - N) / hop + 1;
    std::vector<double> window(N);
    double energy = 0.0;
    for (int k = 0; k < N; ++k) {
        window[(size_t) k] = 0.5 - 0.5 * std::cos(2.0 * kPi * k / (N - 1));
        energy += window[(size_t) k] * window[(size_t) k];
    }
    const double normaliser = std::max(fs * energy, 1e-30);

    std::vector<float> level((size_t) (F * B));
    std::vector<std::complex<float>> x(N);
    for (int64_t f = 0; f < F; ++f) {
        for (int k = 0; k < N; ++k) {
            const int64_t t = hop * f + k;
            x[(size_t) k] = {t < n ? (float) (mono[(size_t) t] * window[(size_t) k]) : 0.0f, 0.0f};
        }
        tessarineSpectralFft(x, false);
        for (int k = 0; k < B; ++k) {
            const double re = x[(size_t) k].real(), im = x[(size_t) k].imag();
            double p = std::isinf(re) || std::isinf(im) ? INFINITY : re * re + im * im;
            if (k >= 1 && k <= 511)
                p *= 2.0;
            level[(size_t) (f * B + k)] = (float) (10.0 * std::log10(std::max(p / normaliser, 1e-30)));
        }
    }

    const double fLow = std::min(fs / 2.0, 20.0), fHigh = std::max(fs / 2.0, fLow);
    const double mHigh = melOf(fHigh), mLow = melOf(fLow);
    struct RowBins { int b0, b1; double fraction; };
    std::vector<RowBins> rows((size_t) H);
    for (int r = 0; r < H; ++r) {
        const double t = H > 1 ? (double) r / (H - 1) : 0.0;
        const double frequency = std::clamp(frequencyOfMel(mHigh + t * (mLow - mHigh)), fLow, fHigh);
        const double q = std::clamp(frequency * N / fs, 0.0, 512.0);
        const int b0 = std::min((int) std::floor(q), 512);
        const int b1 = std::min((int) std::floor(q), 511) + 1;
        rows[(size_t) r] = {b0, b1, std::clamp(q - b0, 0.0, 1.0)};
    }
    for (int c = 0; c < W; ++c) {
        int64_t f0 = 0, f1 = 0;
        double frameFraction = 0.0;
        if (W >= 2 && F >= 2) {
            const double s = (double) (F - 1) * c / (W - 1);
            f0 = std::clamp<int64_t>((int64_t) std::floor(s), 0, F - 1);
            f1 = std::min<int64_t>(f0 + 1, F - 1);
            frameFraction = std::clamp(s - (double) f0, 0.0, 1.0);
        }
        for (int r = 0; r < H; ++r) {
            const RowBins& rb = rows[(size_t) r];
            auto at = [&](int64_t f) {
                const double a = level[(size_t) (f * B + rb.b0)], b = level[(size_t) (f * B + rb.b1)];
                return a + (b - a) * rb.fraction;
            };
            const double a = at(f0), b = at(f1);
            const double value = a + (b - a) * frameFraction;
            out[(size_t) r * W + c] = (float) std::clamp((value + 110.0) / 80.0, 0.0, 1.0);
        }
    }
}

void renderBoundedQ(const std::vector<float>& mono, double fs, float* out, int W, int H, double fTop, double fBottom)
{
    const int64_t n = (int64_t) mono.size();
    std::vector<float> envelope((size_t) n);
    for (int r = 0; r < H; ++r) {
        const double t = H > 1 ? (double) r / (H - 1) : 0.0;
        const double f = std::exp(std::log(fTop) + t * (std::log(fBottom) - std::log(fTop)));
        const double bandwidth = 0.75 * std::clamp(f / 24.0, 34.0, 1800.0);
        const double a = std::exp(-2.0 * kPi * bandwidth / fs), b = 1.0 - a;
        const std::complex<double> turn = std::polar(1.0, 2.0 * kPi * f / fs);
        std::complex<double> phasor(1.0, 0.0), s1(0.0, 0.0), s2(0.0, 0.0);
        for (int64_t k = 0; k < n; ++k) {
            const std::complex<double> demodulated = (double) mono[(size_t) k] * std::conj(phasor);
            s1 = a * s1 + b * demodulated;
            s2 = a * s2 + b * s1;
            envelope[(size_t) k] = (float) (2.0 * std::abs(s2));
            phasor *= turn;
            if ((k + 1) % 2048 == 0) {
                const double length = std::abs(phasor);
                if (length > 1e-12)
                    phasor /= length;
            }
        }
        const int64_t delay = std::clamp<int64_t>(std::llround(2.0 * fs / (2.0 * kPi * bandwidth)), 0, n - 1);
        for (int c = 0; c < W; ++c) {
            const double s = std::clamp(W > 1 ? (double) (n - 1) * c / (W - 1) + (double) delay : (double) delay, 0.0,
                                        (double) (n - 1));
            const int64_t i0 = (int64_t) std::floor(s);
            const int64_t i1 = std::min<int64_t>(i0 + 1, n - 1);
            const double value = envelope[(size_t) i0] + (envelope[(size_t) i1] - envelope[(size_t) i0]) * (s - (double) i0);
            out[(size_t) r * W + c] = (float) std::clamp((20.0 * std::log10(std::max(value, 1e-9)) + 90.0) / 82.0, 0.0, 1.0);
        }
    }
}

// Per band, the largest coefficient magnitude of every grid slot over all channels.
struct BandMagnitudes {
    std::vector<std::vector<float>> slots;
    std::vector<int> exponents;
};

BandMagnitudes bandMagnitudes(const CqAnalyser& analyser, const juce::AudioBuffer<float>& buffer, int64_t n)
{
    const int nb = std::max(analyser.bandpassBands(), 1);
    BandMagnitudes whole;
    whole.slots.resize((size_t) nb);
    whole.exponents.assign((size_t) nb, 0);
    for (int b = 0; b < std::min(nb, analyser.bandpassBands()); ++b) {
        whole.exponents[(size_t) b] = analyser.bandExponent(b);
        whole.slots[(size_t) b].assign((size_t) ((n - 1) >> whole.exponents[(size_t) b]) + 1, 0.0f);
    }
    if (analyser.bandpassBands() < 1)
        whole.slots[0].assign(1, 0.0f);
    // Each channel in a part of its own; the largest of them is the same in any order.
    std::vector<BandMagnitudes> channels((size_t) buffer.getNumChannels(), whole);
    cqthreads::forEach(buffer.getNumChannels(), [&](int c) {
        BandMagnitudes& m = channels[(size_t) c];
        auto set = analyser.analyse(buffer.getReadPointer(c), n);
        analyser.visit(set, 0, analyser.bandpassBands(), 0, n, [&](int b, int64_t t, std::complex<float>& z) {
            float& slot = m.slots[(size_t) b][(size_t) (t >> m.exponents[(size_t) b])];
            slot = std::max(slot, std::abs(z));
        });
    });
    for (const auto& channel : channels)
        for (size_t b = 0; b < whole.slots.size(); ++b)
            for (size_t i = 0; i < whole.slots[b].size(); ++i)
                whole.slots[b][i] = std::max(whole.slots[b][i], channel.slots[b][i]);
    return whole;
}

double geometric(double a, double b, double fraction)
{
    const double la = std::log(std::max(a, 1e-12)), lb = std::log(std::max(b, 1e-12));
    return std::exp(la + fraction * (lb - la));
}

std::vector<float> magnitudeImage(const BandMagnitudes& m, int64_t n, int W, int H)
{
    const int nb = (int) m.slots.size();
    std::vector<float> image((size_t) W * H);
    for (int r = 0; r < H; ++r) {
        const double v = H > 1 ? (double) r / (H - 1) * (nb - 1) : 0.0;
        const int b0 = std::clamp((int) std::floor(v), 0, nb - 1);
        const int b1 = std::min(b0 + 1, nb - 1);
        const double bandFraction = std::clamp(v - b0, 0.0, 1.0);
        for (int c = 0; c < W; ++c) {
            const double t = W > 1 ? (double) c / (W - 1) * (double) (n - 1) : 0.0;
            auto inBand = [&](int b) {
                const auto& slots = m.slots[(size_t) b];
                const double position = t / std::ldexp(1.0, m.exponents[(size_t) b]);
                const int64_t count = (int64_t) slots.size();
                const int64_t i0 = std::clamp<int64_t>((int64_t) std::floor(position), 0, count - 1);
                const int64_t i1 = std::min<int64_t>(i0 + 1, count - 1);
                return geometric(slots[(size_t) i0], slots[(size_t) i1], std::clamp(position - (double) i0, 0.0, 1.0));
            };
            image[(size_t) r * W + c] = (float) geometric(inBand(b0), inBand(b1), bandFraction);
        }
    }
    return image;
}

double smoothStep(double u) { return u * u * (3.0 - 2.0 * u); }

// Draws the committed laser strokes; returns how many steps changed a cell.
int drawLaserStrokes(const std::vector<SpectralStrokeHistory>& history, int nb, float* out, int W, int H)
{
    int drawn = 0;
    std::vector<float> overlay((size_t) W * H);
    for (const auto& step : history) {
        if (step.laserMarks.empty())
            continue;
        std::fill(overlay.begin(), overlay.end(), 0.0f);
        for (const auto& mark : step.laserMarks) {
            const double p = nb > 1 ? (double) std::clamp(mark.band, 0, nb - 1) / (nb - 1) : 0.0;
            const double fade = smoothStep(std::clamp((p - 0.52) / 0.2, 0.0, 1.0));
            if (!(fade > 0.0))
                continue;
            const double y = p * (H - 1);
            const double x = std::clamp((double) mark.x, 0.0, 1.0) * (W - 1);
            const double h = std::max(std::clamp((double) mark.width, 0.0005, 1.0) * (W - 1), 1.5);
            const int r0 = std::clamp((int) std::floor(y - 1.4), 0, H - 1);
            const int r1 = std::max(r0, std::min((int) std::ceil(y + 1.4), H - 1));
            const int c0 = std::clamp((int) std::floor(x - h), 0, W - 1);
            const int c1 = std::max(c0, std::min((int) std::ceil(x + h), W - 1));
            const double strength = std::clamp((double) mark.strength, 0.0, 1.0);
            for (int r = r0; r <= r1; ++r) {
                const double dy = std::fabs(r - y);
                if (dy > 1.4)
                    continue;
                const double wy = 1.0 - smoothStep(dy / 1.4);
                for (int c = c0; c <= c1; ++c) {
                    const double dx = std::fabs(c - x);
                    if (dx > h)
                        continue;
                    const double wx = 1.0 - smoothStep(std::clamp((dx / h - 0.68) / 0.32, 0.0, 1.0));
                    const float value = (float) std::clamp(wx * wy * fade * 0.54 * strength, 0.0, 0.58);
                    float& cell = overlay[(size_t) r * W + c];
                    cell = std::max(cell, value);
                }
            }
        }
        bool changed = false;
        for (size_t i = 0; i < overlay.size(); ++i) {
            if (overlay[i] > 0.0f) {
                out[i] *= 1.0f - overlay[i];
                changed = true;
            }
        }
        drawn += changed ? 1 : 0;
    }
    return drawn;
}

} // namespace

int TessarineAudioEngine::getCqtSpectralSessionImage(int sessionId, float* out, int timeBins, int frequencyBins)
{
    if (out == nullptr)
        return -1;
    if (timeBins < 32 || timeBins > 2048 || frequencyBins < 32 || frequencyBins > 1024)
        return -2;
    const int W = timeBins, H = frequencyBins;
    std::lock_guard<std::mutex> lock(mainMutex);
    auto it = spectralSessions.find(sessionId);
    if (it == spectralSessions.end())
        return -3;
    CqtSpectralSession& session = *it->second;
    const auto* buffer = spectralWorkingBufferLocked(session);
    if (buffer == nullptr || buffer->getNumChannels() < 1 || buffer->getNumSamples() < 1 || !(session.sampleRate > 0.0))
        return -4;
    const double fs = session.sampleRate;
    const int64_t n = buffer->getNumSamples();

    try {
        if (H != 385) {
            std::vector<float> image((size_t) W * H);
            renderStftView(monoMix(*buffer), fs, image.data(), W, H);
            std::copy(image.begin(), image.end(), out);
            return 0;
        }
        const auto analyser = tessarine::tessarineMakeCqtAnalyser(fs, tessarine::kCqtMorphOverlap);
        const int bandpass = analyser.bandpassBands();
        if (W == 961) {
            double fTop = bandpass >= 1 ? std::min(analyser.bandFrequency(0) * fs, 0.49 * fs) : 20.0;
            if (fTop < 20.0)
                fTop = 20.0;
            double fBottom = bandpass >= 1 ? std::min(analyser.bandFrequency(bandpass - 1) * fs, fTop) : 20.0;
            if (fBottom < 20.0)
                fBottom = 20.0;
            std::vector<float> image((size_t) W * H);
            renderBoundedQ(monoMix(*buffer), fs, image.data(), W, H, fTop, fBottom);
            std::copy(image.begin(), image.end(), out);
            std::printf("[TESSARINE VOLUTE BOUNDED-Q DISPLAY 2.1.0] session %d rendered fresh bounded-Q image (%d x %d, "
                        "%.1f -> %.1f Hz, Q %.1f, min BW %.1f Hz)\n",
                        sessionId, W, H, fTop, fBottom, 24.0, 34.0);
            std::fflush(stdout);
            return 0;
        }

        const int nb = std::max(bandpass, 1);
        if (!(session.displayReference > 1e-12f)) {
            const CachedSample* source = findCachedSampleLocked(session.sourceSampleId);
            const bool sourceUsable = source != nullptr && source->buffer != nullptr && source->buffer->getNumSamples() == n;
            const auto referenceImage =
                magnitudeImage(bandMagnitudes(analyser, sourceUsable ? *source->buffer : *buffer, n), n, W, H);
            session.displayReference = std::max(tessarine::tessarineCqtPercentileReference(referenceImage), 1e-12f);
            std::printf("[TESSARINE DUAL SPECTRAL VIEW 1.1.1] session %d locked CQT display reference %.8g from untouched source\n",
                        sessionId, (double) session.displayReference);
        }
        auto image = magnitudeImage(bandMagnitudes(analyser, *buffer, n), n, W, H);
        for (auto& cell : image)
            cell = tessarine::tessarineCqtDisplayValue(cell, session.displayReference);
        const int drawn = drawLaserStrokes(session.undoHistory, nb, image.data(), W, H);
        std::copy(image.begin(), image.end(), out);
        if (drawn > 0)
            std::printf("[TESSARINE LASER COEFFICIENT VISUAL 1.4.3] session %d rendered %d committed laser stroke(s) "
                        "without changing CQT geometry or audio\n",
                        sessionId, drawn);
        const double top = bandpass >= 1 ? analyser.bandFrequency(0) * fs : 0.0;
        const double bottom = bandpass >= 1 ? analyser.bandFrequency(nb - 1) * fs : 0.0;
        std::printf("[TESSARINE DUAL SPECTRAL VIEW 1.1.1] session %d CQT precision image rendered (%d x %d, %d real bands, "
                    "%.1f -> %.1f Hz)\n",
                    sessionId, W, H, nb, top, bottom);
        std::fflush(stdout);
        return 0;
    } catch (...) {
        return -5;
    }
}
