// Stylus: a drifting very short delay with wear-dependent tone and drive and
// a crackle that follows the signal, at four times the rate.
#include "rack/RackOnePole.h"
#include "rack/RackProcessor.h"
#include "rack/effects/TanhExactFloat.h"

#include <algorithm>
#include <cmath>

using Processor = TessarineProcessingRackSource::Processor;

// Writes both channels into a pair of rings and reads them back a few milliseconds later at a
// slowly swaying point, then low-passes and drives the result, adds high-passed noise, and blends
// it with the dry input. The write index and level follower are shared by both channels, so drift
// and crackle gain match left and right, while filters and noise draws are separate. Ring, filters
// and level persist between calls, but the sway is computed from the timeline position. A last
// tanh over the whole run bounds the sum.
void Processor::processStylus(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings)
{
    // One write index and one pair of read indices serve both rings, so they must be equally long.
    const auto ringLength = (int32_t) stylus.rings[0].size();
    if (ringLength < 8 || (int32_t) stylus.rings[1].size() != ringLength)
        return;
    const double fs = sampleRate;
    const double rate = OversampledStage::kFactor * fs;
    const int64_t callStart = position;

    const float w = automatedValue(settings, Parameter::spectralDelayTime, callStart) / 100.0f;
    const float z = automatedValue(settings, Parameter::spectralDelayMix, callStart) / 100.0f;
    // The tone darkens from 14000 Hz at w = 0 to 5000 Hz at w = 1.
    const double lowCutoff = 14000.0 - 9000.0 * w;
    const float lowCoefficient = onePoleCoefficient(lowCutoff, rate);
    const float noiseCoefficient = onePoleCoefficient(2000.0, rate);
    const float levelCoefficient = onePoleCoefficient(5.0, rate);
    const float drive = 1.0f + 0.4f * w;
    const float wet = 0.35f + 0.65f * w;
    const float dry = 1.0f - 0.35f * w;
    const float norm = tanhExactFloat(1.04f);
    const double startSeconds = (double) callStart / fs;

    stylusStage.run(buffer, start, count, [&](float* left, float* right, int n) {
        float* channels[2] = {left, right};
        // The saturations do not feed back into the delay line or the
        // filters: they run after each stretch of samples, four lanes at a time.
        constexpr int kStretch = 64;
        float lowDrive[2][kStretch], noises[2][kStretch], highs[2][kStretch];
        for (int base = 0; base < n; base += kStretch) {
            const int end = std::min(base + kStretch, n);
            for (int i = base; i < end; ++i) {
                const float level = (std::abs(left[i]) + std::abs(right[i])) / 2.0f;
                stylus.level += (level - stylus.level) * (1.0f - levelCoefficient);
                const float e = std::min(4.0f * stylus.level, 1.0f);
                // Wow and flutter follow the timeline, so they restart with every loop.
                const double tau = startSeconds + (double) i / rate;
                // At w = 1 the delay sways between 0.3 and 3.7 ms around 2 ms; the clamp also
                // bounds it for values of w outside 0 to 1.
                const double delay = std::clamp(
                    0.002 + w * 0.0013 * std::sin(0.3 * tau) + w * 0.0004 * std::sin(4.3 * tau), 0.0002, 0.006);
                // With a ring of 2000, a write index of 100 and a delay of 384 samples, the read
                // point is -284 and wraps to 1716.
                double readAt = (double) stylus.writeIndex - delay * rate;
                while (readAt < 0.0)
                    readAt += ringLength;
                const auto i0 = (int32_t) readAt;
                const auto frac = (float) (readAt - (double) i0);
                // Adding the length to a tiny negative read point can round to the length itself,
                // so the first index needs the modulo as well as the second.
                const int32_t first = i0 % ringLength;
                const int32_t second = (i0 + 1) % ringLength;
                const float noiseGain = 2.0f + 0.9f * e;

                for (int c = 0; c < 2; ++c) {
                    auto& ring = stylus.rings[(size_t) c];
                    const float x = channels[c][i];
                    ring[(size_t) stylus.writeIndex] = x;
                    const float v = ring[(size_t) first] + (ring[(size_t) second] - ring[(size_t) first]) * frac;
                    float& low = stylus.low[(size_t) c];
                    low += (v - low) * (1.0f - lowCoefficient);
                    lowDrive[c][i - base] = drive * low;
                    const float noise = 2.0f * noiseGain * z * nextNoise() * 0.0065f;
                    // Despite its name this state holds the low part of the noise; subtracting it
                    // after the first tanh leaves the part above 2000 Hz.
                    float& high = stylus.noiseHigh[(size_t) c];
                    high += (noise - high) * (1.0f - noiseCoefficient);
                    noises[c][i - base] = noise;
                    highs[c][i - base] = high;
                }
                // Advances once per sample pair, after both rings have been written at this index.
                stylus.writeIndex = (stylus.writeIndex + 1) % ringLength;
            }
            for (int c = 0; c < 2; ++c) {
                float* s = lowDrive[c];
                tanhExactFloatInPlace(s, end - base);
                for (int j = 0; j < end - base; ++j)
                    s[j] = drive * (s[j] + noises[c][j] - highs[c][j]);
                tanhExactFloatInPlace(s, end - base);
                // The channel still holds the dry input until this loop overwrites it, so the
                // blend has to come after both saturations.
                for (int i = base; i < end; ++i)
                    channels[c][i] = (wet * s[i - base] + dry * channels[c][i]) * 0.82f * 1.04f;
            }
        }
        for (float* samples : channels) {
            tanhExactFloatInPlace(samples, n);
            for (int i = 0; i < n; ++i)
                samples[i] /= norm;
        }
    });
}
