#pragma once

#include <cmath>

// The forge's resonant second-order section with a soft saturation after it.
namespace kilnworth {

struct Biquad {
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0; // a0 divided out
};

// Resonance in percent to Q: 0 gives 0.95, 100 and above 12, exponential between.
double resonanceToQ(double resonancePercent);

// Cutoff: 20 Hz below 20 Hz (and for NaN), else at most upperLimit.
double limitCutoff(double frequency, double upperLimit);

// Cutoff and Q of the live audition filters at the device rate: the same
// resonance law, a ceiling of min(0.45 x rate, 20 kHz).
struct AuditionFilterShape {
    double cutoff, q;
};
AuditionFilterShape auditionFilterShape(double deviceRate, float frequency, float resonance);

Biquad makeAnalogueFilter(bool highPass, double sampleRate, float frequency, float resonance);

// Transposed direct form II in double precision, then y / (1 + 0.028 |y|).
struct FilterStage {
    double s1 = 0.0, s2 = 0.0;
    float process(const Biquad& c, float input)
    {
        const double x = input;
        const double y = s1 + c.b0 * x;
        s1 = s2 - c.a1 * y + c.b1 * x;
        s2 = -c.a2 * y + c.b2 * x;
        return (float) (y / (1.0 + 0.028 * std::fabs(y)));
    }
};

} // namespace kilnworth
