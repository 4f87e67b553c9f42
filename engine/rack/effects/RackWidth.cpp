// Width: side gain above or below a crossover, then the ramped mono fold.
#include "rack/RackOnePole.h"
#include "rack/RackProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

using Processor = TessarineProcessingRackSource::Processor;

// Splits the side signal at the crossover with a one-pole low-pass and scales just one of the two
// bands. Mid is left alone, so left + right keeps its value at any width. With fewer than two
// channels the buffer and the filter state stay as they are.
void Processor::processWidth(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings)
{
    if (buffer.getNumChannels() < 2 || count < 1)
        return;
    const double crossover = std::max((double) automatedValue(settings, Parameter::stereoCrossover, position), 5.0);
    const float c = onePoleCoefficient(crossover, sampleRate);
    // A width of 0 gives gain 1, -10 removes the chosen band's side signal, and 5 gives 1.5.
    const float g = automatedValue(settings, Parameter::stereoWidth, position) / 10.0f + 1.0f;
    const bool below = settings.stereoWidthBelowCrossover;
    float* left = buffer.getWritePointer(0, start);
    float* right = buffer.getWritePointer(1, start);
    float low = width.sideLow;
    for (int i = 0; i < count; ++i) {
        const float mid = (left[i] + right[i]) / 2.0f;
        const float side = (left[i] - right[i]) / 2.0f;
        low += (side - low) * (1.0f - c);
        // side - low is the band above the crossover. The two bands add up to side, so at g = 1
        // either choice returns the input apart from rounding.
        const float shaped = below ? low * g + (side - low) : low + (side - low) * g;
        left[i] = mid + shaped;
        right[i] = mid - shaped;
    }
    // Kept for the next call, so that the filter runs on across consecutive ranges without a jump.
    width.sideLow = low;
}

// The target is updated before the channel check, but the ramp advances only in the sample loop.
void Processor::processWidthMono(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings)
{
    auto& ramp = monoFold;
    const float wanted = settings.stereoMono ? 1.0f : 0.0f;
    // The first call takes the setting at once, with no fade from a default.
    if (!ramp.initialised) {
        ramp.current = ramp.target = wanted;
        ramp.remaining = 0;
        ramp.initialised = true;
    } else {
        const float tolerance = std::numeric_limits<float>::epsilon() * std::max(std::abs(wanted), std::abs(ramp.target));
        if (std::abs(wanted - ramp.target) > tolerance) {
            if (ramp.rampLength > 0) {
                ramp.target = wanted;
                ramp.remaining = ramp.rampLength;
                // Starts from the current value, so a switch in mid-ramp turns round without a
                // jump but still takes the full rampLength.
                ramp.step = (wanted - ramp.current) / (float) ramp.rampLength;
            } else {
                ramp.current = ramp.target = wanted;
                ramp.remaining = 0;
            }
        }
    }
    const int channels = buffer.getNumChannels();
    if (channels < 2 || (ramp.current == 0.0f && ramp.remaining == 0))
        return;

    for (int i = start; i < start + count; ++i) {
        if (ramp.remaining > 0) {
            --ramp.remaining;
            // The last step lands on target itself, so rounding in the added steps cannot leave
            // the fold just short of 0 or 1. With rampLength 4, a fade in from 0 runs 0.25, 0.5,
            // 0.75, 1.
            ramp.current = ramp.remaining > 0 ? ramp.current + ramp.step : ramp.target;
        }
        const float v = ramp.current;
        if (v <= 0.0f)
            continue;
        float sum = 0.0f;
        // The sum must be complete before a channel is overwritten, since each is blended towards
        // the same average.
        for (int c = 0; c < channels; ++c)
            sum += buffer.getSample(c, i);
        const float mono = sum / (float) channels;
        for (int c = 0; c < channels; ++c) {
            float* sample = buffer.getWritePointer(c, i);
            *sample = v >= 1.0f ? mono : *sample + (mono - *sample) * v;
        }
    }
}
