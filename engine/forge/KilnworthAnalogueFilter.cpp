/*
 * Turns cutoff and resonance into filter settings by two routes that share resonanceToQ and
 * limitCutoff: auditionFilterShape yields cutoff and Q for live filters, while makeAnalogueFilter
 * yields finished coefficients for FilterStage::process.
 */
#include "forge/KilnworthAnalogueFilter.h"

#include <algorithm>

namespace kilnworth {

double resonanceToQ(double resonancePercent)
{
    const double r = resonancePercent / 100.0;
    if (!(r >= 0.0)) // negative or NaN
        return 0.95;
    // The scale is geometric, so 50 percent gives sqrt(0.95 x 12), about 3.38.
    return 0.95 * std::pow(12.0 / 0.95, std::min(r, 1.0));
}

double limitCutoff(double frequency, double upperLimit)
{
    if (!(frequency >= 20.0))
        return 20.0;
    return std::min(frequency, upperLimit);
}

AuditionFilterShape auditionFilterShape(double deviceRate, float frequency, float resonance)
{
    return {limitCutoff(frequency, std::min(0.45 * deviceRate, 20000.0)), resonanceToQ(resonance)};
}

Biquad makeAnalogueFilter(bool highPass, double sampleRate, float frequency, float resonance)
{
    const double q = resonanceToQ(resonance);
    // Keeps the cutoff below half the rate: 8000 Hz caps it at 3960 Hz, 176400 Hz at 20 kHz.
    const double upper = std::min(std::max(0.495 * sampleRate, 20.0), 20000.0);
    const double fc = limitCutoff(frequency, upper);
    const double w = 2.0 * M_PI * fc / sampleRate;
    const double cs = std::cos(w);
    const double sn = std::sin(w);
    const double alpha = sn / (2.0 * q);
    const double a0 = 1.0 + alpha;

    Biquad c;
    if (highPass) {
        c.b0 = c.b2 = (1.0 + cs) / 2.0 / a0;
        c.b1 = -(1.0 + cs) / a0;
    } else {
        c.b0 = c.b2 = (1.0 - cs) / 2.0 / a0;
        c.b1 = (1.0 - cs) / a0;
    }
    c.a1 = -2.0 * cs / a0;
    c.a2 = (1.0 - alpha) / a0;
    return c;
}

} // namespace kilnworth
