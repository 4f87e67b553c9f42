#pragma once

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>

// The feedback coefficient of a one-pole smoother at `frequency`, limited to
// 0.45 of `rate` as every stage of the rack does.
inline float onePoleCoefficient(double frequency, double rate)
{
    return (float) std::exp(-juce::MathConstants<double>::twoPi * std::min(frequency, 0.45 * rate) / rate);
}
