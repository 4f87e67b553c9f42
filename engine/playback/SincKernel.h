#pragma once

#include <cstddef>
#include <vector>

namespace tessarine {

// A Kaiser-windowed sinc with its cutoff at half its own sample rate,
// tabulated at kPhases points per zero crossing and read with cubic
// (four-point Lagrange) interpolation between points: the reading's error
// stays below -150 dB and the table (80 kB) stays in the core's cache. The
// pass band ends at 0.5 - kTransition and the stop band (at least 110 dB
// down) starts at 0.5 + kTransition.
class SincKernel {
public:
    static constexpr int kZeroCrossings = 76; // on each side
    static constexpr int kTaps = 2 * kZeroCrossings;
    static constexpr int kPhases = 128;
    static constexpr double kTransition = 0.024;

    // Built once, on first use.
    static const SincKernel& shared();

    // The four-point weights for a point a fraction `a` past a table point.
    struct Weights {
        float w[4];
    };
    static Weights weights(float a)
    {
        const float am = a - 1.0f, ap = a + 1.0f, a2 = a - 2.0f;
        return {{-a * am * a2 / 6.0f, ap * am * a2 / 2.0f, -ap * a * a2 / 2.0f, ap * a * am / 6.0f}};
    }

    // The kernel at t = scaledU / kPhases - kZeroCrossings, 0 < scaledU < kTaps * kPhases.
    float at(double scaledU) const
    {
        const int i = (int) scaledU;
        const Weights w = weights((float) (scaledU - i));
        const float* p = flat.data() + i; // points i - 1 .. i + 2 (the table starts one point early)
        return w.w[0] * p[0] + w.w[1] * p[1] + w.w[2] * p[2] + w.w[3] * p[3];
    }
    // Point m - 1 of the kernel (m = 0 .. kTaps * kPhases + 3): the four
    // points around m are points()[m .. m + 3].
    const float* points() const { return flat.data(); }
    // The same reading as `at` as a cubic in the fraction: for a point m
    // (0 .. kTaps * kPhases) and 0 <= a < 1, at(m + a) = c0 + a (c1 + a (c2 + a c3))
    // with c0..c3 = cubics()[4 m .. 4 m + 3], read in one load.
    const float* cubics() const { return cubic.data(); }
    // The kTaps points at t = j - kZeroCrossings + r / kPhases (j = 0..kTaps-1), r in -1..kPhases+2.
    const float* phaseRow(int r) const { return rows.data() + (size_t) (r + 1) * kTaps; }

private:
    SincKernel();
    std::vector<float> flat; // points -1 .. kTaps * kPhases + 2
    std::vector<float> rows; // kPhases + 4 rows of kTaps
    std::vector<float> cubic; // four coefficients per point
};

} // namespace tessarine
