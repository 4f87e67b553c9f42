// Edge: a stereo-linked transient shaper at four times the rate.
#include "rack/RackProcessor.h"
#include "rack/effects/TanhExactFloat.h"

#include <algorithm>
#include <cmath>

using Processor = TessarineProcessingRackSource::Processor;

void Processor::processEdge(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings)
{
    const double rate = OversampledStage::kFactor * sampleRate;
    // The followers run inside the oversampled loop, so their 3 ms and 30 ms time constants use
    // the oversampled rate.
    const auto fastCoefficient = (float) std::exp(-1.0 / (rate * 0.003));
    const auto slowCoefficient = (float) std::exp(-1.0 / (rate * 0.03));
    const float a = automatedValue(settings, Parameter::transientAttack, position) / 10.0f;
    const float u = automatedValue(settings, Parameter::transientSustain, position) / 10.0f;

    edgeStage.run(buffer, start, count, [&](float* left, float* right, int n) {
        for (int i = 0; i < n; ++i) {
            const float level = (std::abs(left[i]) + std::abs(right[i])) / 2.0f;
            edge.fast += (level - edge.fast) * (1.0f - fastCoefficient);
            edge.slow += (level - edge.slow) * (1.0f - slowCoefficient);
            // Near 1 during an onset, when fast outruns slow, and 0 once slow catches up; 0.02
            // prevents division by zero in silence. With fast 0.3 and slow 0.18, t = 0.12 / 0.2 =
            // 0.6, and an a of 1 with u of 0 gives gain 1.54.
            const float t = std::clamp((edge.fast - edge.slow) / (edge.slow + 0.02f), 0.0f, 1.0f);
            const float gain = 1.0f + 0.9f * a * t + 0.6f * u * (1.0f - t);
            left[i] = gain * left[i] * 0.97f;
            right[i] = gain * right[i] * 0.97f;
        }
        // Keeps the boosted peaks within -1..1 before the stage returns to the normal rate.
        tanhExactFloatInPlace(left, n);
        tanhExactFloatInPlace(right, n);
    });
}
