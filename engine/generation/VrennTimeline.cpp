/*
 * Lengthens audio and then coarsens its sample values, both driven by one amount. The stretch goes
 * into a separate buffer, which is quantised and copied back only at the end, so a failed stretch
 * leaves the caller's audio as it was.
 */
#include "generation/VrennTimeline.h"

#include "rack/RackOfflineStretch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

// Plain resampling onto n frames: the pitch drops by the stretch factor.
void stretchByResampling(const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, int n)
{
    const int frames = in.getNumSamples();
    out.setSize(in.getNumChannels(), n);
    for (int ch = 0; ch < in.getNumChannels(); ++ch) {
        const float* x = in.getReadPointer(ch);
        float* y = out.getWritePointer(ch);
        // A single output frame would make the divisor below zero.
        if (n == 1) {
            y[0] = x[0];
            continue;
        }
        for (int i = 0; i < n; ++i) {
            // First and last frames map exactly onto each other: 3 frames stretched to 5 read
            // positions 0, 0.5, 1, 1.5 and 2.
            const double position = (double) (frames - 1) * (double) i / (double) (n - 1);
            const int i0 = std::clamp((int) std::floor(position), 0, frames - 1);
            const int i1 = std::min(i0 + 1, frames - 1);
            y[i] = (float) (x[i0] + (position - (double) i0) * ((double) x[i1] - x[i0]));
        }
    }
}

void quantise(juce::AudioBuffer<float>& buffer, double amount)
{
    // Amount 50 gives 17 bits and 100 gives 3. At 3 bits the step is 1/8, so 0.3 becomes 0.25.
    const int bits = std::clamp((int) std::floor(32.0 - 29.0 * amount / 100.0), 3, 32);
    const double q = std::ldexp(1.0, bits);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch) {
        float* x = buffer.getWritePointer(ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            x[i] = (float) (std::round(q * (double) x[i]) / q);
    }
}

} // namespace

namespace tessarine::generation {

bool applyVrennTimeline(juce::AudioBuffer<float>& buffer, double sampleRate, float amount, int preservePitch)
{
    if (!(amount > 0.0f)) // NaN counts as 0
        return true;
    const double a = std::min((double) amount, 100.0);
    const int frames = buffer.getNumSamples();
    if (frames < 1 || buffer.getNumChannels() < 1)
        return false;
    // Amount 25 doubles the length; 100 makes it five times as long.
    const double stretch = 1.0 + 4.0 * a / 100.0;
    const double length = std::floor(stretch * (double) frames);
    // Checked as a double, before the cast to int could overflow.
    if (length < 1.0 || length > (double) INT32_MAX)
        return false;

    juce::AudioBuffer<float> result;
    if (preservePitch != 0) {
        if (!tessarineTimeStretchPreservePitch(buffer, result, sampleRate, stretch) || result.getNumSamples() < 1)
            return false;
    } else {
        stretchByResampling(buffer, result, (int) length);
    }
    quantise(result, a);
    buffer.makeCopyOf(result);
    return true;
}

} // namespace tessarine::generation
