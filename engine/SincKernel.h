#pragma once

#include <cstddef>
#include <vector>

namespace tessarine {

// A Kaiser-windowed sinc with its cutoff at half its own sample rate,
// tabulated at kPhases points per zero crossing and read with linear
// interpolation between points (the error of that reading stays about
// 120 dB down). The pass band ends at 0.5 - kTransition and the stop band
// (at least 110 dB down) starts at 0.5 + kTransition.
class SincKernel {
public:
    static constexpr int kZeroCrossings = 76; // on each side
    static constexpr int kTaps = 2 * kZeroCrossings;
    static constexpr int kPhases = 1024;
    static constexpr double kTransition = 0.024;

    // Built once, on first use.
    static const SincKernel& shared();

    // The kernel at u = t + kZeroCrossings for t in (-kZeroCrossings, kZeroCrossings), u * kPhases < kTaps * kPhases.
    float at(double scaledU) const
    {
        const int i = (int) scaledU;
        const float f = (float) (scaledU - i);
        return flat[(size_t) i] + f * (flat[(size_t) i + 1] - flat[(size_t) i]);
    }
    // The kTaps values at t = j - kZeroCrossings + r / kPhases (j = 0..kTaps-1),
    // and their differences towards phase r + 1; r in 0..kPhases.
    const float* phaseValues(int r) const { return values.data() + (size_t) r * kTaps; }
    const float* phaseSlopes(int r) const { return slopes.data() + (size_t) r * kTaps; }

private:
    SincKernel();
    std::vector<float> flat;   // kTaps * kPhases + 2 points over u in [0, kTaps]
    std::vector<float> values; // (kPhases + 1) rows of kTaps
    std::vector<float> slopes;
};

} // namespace tessarine
