/*
 * Estimates pitch over time by normalised autocorrelation. The frame helper fixes window, lag
 * range and hop once per call; the tracker then handles each hop on its own: window, correlate,
 * pick a peak, refine it, and fold it towards the last confident pitch. That pitch, held as a
 * base-2 logarithm, is the only state carried from frame to frame, so the frames must run in time
 * order.
 */
#include "generation/MorphPitchTracker.h"

#include "generation/GenerationBuffers.h"

#include <algorithm>
#include <cmath>

TessarineMorphPitchFrames tessarineMorphPitchFrames(int64_t n, double fs)
{
    TessarineMorphPitchFrames p;
    p.decimation = std::max(1, (int) std::floor(fs / 11025.0));
    p.decimatedRate = (float) (fs / p.decimation);
    // At 44100 Hz the decimation is 4, the window 4057 input frames, the length 1014, the lags 9
    // to 315 and the hop 529. A sample shorter than the window caps it.
    p.window = std::min<int64_t>(std::max<int64_t>(512 * (int64_t) p.decimation, tessarine::nearestInteger(0.092 * fs)), n);
    p.length = (int) std::max<int64_t>(p.window / p.decimation, 32);
    p.minLag = std::max((int) std::floor(p.decimatedRate / 1200.0f), 2);
    // Stopping three short of the length leaves at least three products in the longest lag's sum.
    p.maxLag = std::min(p.length - 3, (int) std::ceil(p.decimatedRate / 35.0f));
    p.hop = std::max<int64_t>(1, tessarine::nearestInteger(0.012 * fs));
    return p;
}

std::vector<TessarineMorphPitchPoint> tessarineTrackMorphPitch(const std::vector<float>& samples, double fs)
{
    std::vector<TessarineMorphPitchPoint> track;
    const int64_t n = (int64_t) samples.size();
    if (!(fs > 0.0) || n == 0)
        return track;
    const auto p = tessarineMorphPitchFrames(n, fs);
    if (p.maxLag <= p.minLag)
        return track;

    const int L = p.length;
    const double pi = 3.14159265358979323846;
    std::vector<float> hann((size_t) L), x((size_t) L);
    for (int k = 0; k < L; ++k)
        hann[(size_t) k] = (float) (0.5 - 0.5 * std::cos(2.0 * pi * k / (L - 1)));
    std::vector<double> r((size_t) p.maxLag + 1, 0.0);
    // prefix sums of squares make each lag's energy terms O(1)
    std::vector<double> energy((size_t) L + 1);

    bool history = false;
    double prev = 0.0;
    for (int64_t time = 0; time < n; time += p.hop) {
        const int64_t start = time - p.window / 2;
        double mean = 0.0;
        for (int k = 0; k < L; ++k) {
            // Positions outside the sample repeat its first or last value, so windows near the
            // ends still fill.
            x[(size_t) k] = samples[(size_t) std::clamp<int64_t>(start + (int64_t) k * p.decimation, 0, n - 1)];
            mean += x[(size_t) k];
        }
        mean /= L;
        double squares = 0.0;
        for (int k = 0; k < L; ++k) {
            x[(size_t) k] = (float) ((x[(size_t) k] - mean) * hann[(size_t) k]);
            squares += (double) x[(size_t) k] * x[(size_t) k];
        }
        const double rms = std::sqrt(squares / L);
        // A peak needs a neighbour on both sides, so the range must hold a lag strictly between
        // its ends. Near-silent frames also give a zero point.
        if (rms <= 1e-5 || p.minLag + 1 >= p.maxLag) {
            track.push_back({time, 0.0f, 0.0f});
            continue;
        }

        energy[0] = 0.0;
        for (int k = 0; k < L; ++k)
            energy[(size_t) k + 1] = energy[(size_t) k] + (double) x[(size_t) k] * x[(size_t) k];
        double best = -1e300;
        for (int tau = p.minLag; tau <= p.maxLag; ++tau) {
            double sum = 0.0;
            for (int k = 0; k < L - tau; ++k)
                sum += (double) x[(size_t) k] * x[(size_t) (k + tau)];
            // Energies of the two overlapping parts, x[0..L-tau) and x[tau..L). Dividing by their
            // geometric mean keeps long lags, which sum fewer products, comparable with short
            // ones.
            const double head = energy[(size_t) (L - tau)];
            const double tail = energy[(size_t) L] - energy[(size_t) tau];
            r[(size_t) tau] = sum / std::sqrt(std::max(head * tail, 1e-18));
            best = std::max(best, r[(size_t) tau]);
        }

        // A best of 0.9 admits peaks from 0.648; a best of 0.5 would give 0.36, so the floor of
        // 0.38 applies.
        const double threshold = std::max(0.72 * best, 0.38);
        int chosen = -1;
        double chosenScore = 0.0;
        for (int tau = p.minLag + 1; tau <= p.maxLag - 1; ++tau) {
            const double v = r[(size_t) tau];
            if (v < threshold || v < r[(size_t) tau - 1] || v < r[(size_t) tau + 1])
                continue;
            // Multiples of the period peak too, so without history the shortest qualifying lag
            // wins.
            if (!history) {
                chosen = tau;
                break;
            }
            // Each octave away from the last confident pitch costs 0.18, capped at 0.42, so a far
            // stronger peak can still win.
            const double score = v - std::min(0.18 * std::fabs(std::log2(p.decimatedRate / (double) tau) - prev), 0.42);
            if (chosen < 0 || score > chosenScore) {
                chosen = tau;
                chosenScore = score;
            }
        }
        if (chosen < 0) {
            track.push_back({time, 0.0f, 0.0f});
            continue;
        }

        const double y0 = r[(size_t) chosen - 1], y1 = r[(size_t) chosen], y2 = r[(size_t) chosen + 1];
        const double den = y0 - 2.0 * y1 + y2;
        // Vertex of the parabola through the three points: 0.8, 0.9, 0.84 give a shift of 0.125
        // lag. A nearly flat top gets no shift.
        const double delta = std::fabs(den) > 1e-6 ? std::clamp(0.5 * (y0 - y2) / den, -0.5, 0.5) : 0.0;
        const double f = p.decimatedRate / (chosen + delta);
        double lf = std::log2(std::max(f, 1.0));
        if (history) {
            // Whole octaves are removed until the gap is at most 0.75: with 220 Hz before, 440 Hz
            // becomes 220, while 330 Hz (0.585 octave) stays.
            while (lf - prev > 0.75)
                lf -= 1.0;
            while (prev - lf > 0.75)
                lf += 1.0;
            lf = 0.42 * lf + 0.58 * prev;
        }
        const double confidence = std::min(rms / 0.012, 1.0) * std::clamp((y1 - 0.28) / 0.55, 0.0, 1.0);
        // Weak points are still reported, but they must not steer later frames.
        if (confidence >= 0.1) {
            history = true;
            prev = lf;
        }
        track.push_back({time, (float) std::exp2(lf), (float) confidence});
    }
    return track;
}
