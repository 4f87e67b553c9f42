// Heat: a saturator with five characters, run at four times the rate.
#include "rack/RackOnePole.h"
#include "rack/RackProcessor.h"
#include "rack/effects/TanhExactFloat.h"

#include <cmath>

using Processor = TessarineProcessingRackSource::Processor;

namespace {

// Shapes oversampled audio with the curve the mode picks, blends the result with the unshaped
// sample by heatMix, and sends the blend through one shared tanh. Drive and mix are read once per
// call at the block's position, so they hold steady for the whole block. Four modes keep no memory
// between samples. Bleed alone uses the filter and level states in heat.channels, which carry over
// from block to block, so its samples must run in order.
constexpr float kTwoOverPi = 0.63661975f;

} // namespace

void Processor::processHeat(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings)
{
    const double rate = OversampledStage::kFactor * sampleRate;
    // The coefficients are used as the share of the old state that stays, which is why the filter
    // steps below move by 1 - coefficient.
    const float dcCoefficient = onePoleCoefficient(30, rate);
    const float noiseLowCoefficient = onePoleCoefficient(1800, rate);
    const float noiseHighCoefficient = onePoleCoefficient(10500, rate);
    const float topCoefficient = onePoleCoefficient(15500, rate);
    const float bottomCoefficient = onePoleCoefficient(60, rate);
    const auto attack = (float) std::exp(-1.0 / (rate * 0.004));
    const auto release = (float) std::exp(-1.0 / (rate * 0.08));
    // Dividing by tanh(1.04), about 0.778, makes up for the closing 1.04 gain and tanh at full
    // scale: a blend of 1.0 comes out as 1.0, and no peak exceeds about 1.286.
    const float norm = tanhExactFloat(1.04f);

    const float d = automatedValue(settings, Parameter::heatDrive, position) / 100.0f;
    const float m = automatedValue(settings, Parameter::heatMix, position) / 100.0f;
    const float preGain = 1.0f + 5.0f * d;
    const float k1 = 1.4f + 5.5f * d;
    const float k2 = 1.0f + 3.0f * d;
    const float noiseLevel = 0.02f + 0.04f * d;
    const float outputGain = 1.15f + 1.8f * d;
    const int32_t mode = settings.heatMode;
    // Bleed is whatever the four named modes are not, so an unlisted mode number runs as bleed
    // too.
    const bool bleed = mode != Settings::heatTube && mode != Settings::heatWarm && mode != Settings::heatConsole
                       && mode != Settings::heatBroken;

    // Bleed: a DC-free drive whose noise floor follows the input level. The
    // recursions run first; the two saturations between them do not feed
    // back, so they run over a stretch of samples four lanes at a time.
    const auto runBleed = [&](auto& st, float* samples, int n) {
        constexpr int kStretch = 64;
        float drive[kStretch], soft[kStretch], noise[kStretch];
        for (int base = 0; base < n; base += kStretch) {
            // The last stretch may be shorter: 150 samples run as 64, 64 and 22.
            const int length = std::min(kStretch, n - base);
            float* x = samples + base;
            for (int j = 0; j < length; ++j) {
                const float y = preGain * x[j];
                st.dc += (y - st.dc) * (1.0f - dcCoefficient);
                const float h = y - st.dc;
                drive[j] = k1 * h;
                soft[j] = std::atan(k2 * h) * kTwoOverPi;
                const float magnitude = std::abs(x[j]);
                const float follow = magnitude > st.level ? attack : release;
                st.level += (magnitude - st.level) * (1.0f - follow);
                // e climbs from 0.01 in silence to 1.0 once the level reaches 0.25, so a little
                // noise remains under silent input.
                const float e = 0.01f + 0.99f * std::pow(std::min(4.0f * st.level, 1.0f), 1.15f);
                const float r = 2.0f * noiseLevel * nextNoise();
                st.noiseLow += (r - st.noiseLow) * (1.0f - noiseLowCoefficient);
                // Taking away the 1800 Hz low-pass and then smoothing at 10500 Hz leaves only the
                // band between them.
                st.noiseBand += ((r - st.noiseLow) - st.noiseBand) * (1.0f - noiseHighCoefficient);
                noise[j] = e * st.noiseBand;
            }
            tanhExactFloatInPlace(drive, length);
            for (int j = 0; j < length; ++j)
                drive[j] = outputGain * (0.28f * soft[j] + 0.72f * drive[j] + noise[j]);
            tanhExactFloatInPlace(drive, length);
            for (int j = 0; j < length; ++j) {
                st.outputLow += (drive[j] - st.outputLow) * (1.0f - topCoefficient);
                st.outputHighFollower += (st.outputLow - st.outputHighFollower) * (1.0f - bottomCoefficient);
                const float s = st.outputLow - st.outputHighFollower;
                // x still holds the dry input here, because the earlier passes wrote only to the
                // scratch arrays.
                x[j] = (m * s + (1.0f - m) * x[j]) * 1.04f;
            }
        }
    };

    heatStage.run(buffer, start, count, [&](float* left, float* right, int n) {
        float* channels[2] = {left, right};
        for (int c = 0; c < 2; ++c) {
            auto& st = heat.channels[(size_t) c];
            float* samples = channels[c];
            if (bleed)
                runBleed(st, samples, n);
            for (int i = 0; i < n && !bleed; ++i) {
                const float x = samples[i];
                const float y = preGain * x;
                float s;
                switch (mode) {
                case Settings::heatTube: s = tanhExactFloat(y); break;
                case Settings::heatWarm: s = std::atan(y) * kTwoOverPi; break;
                // The cubic peaks at 2/3 for y = 1 and changes sign past the square root of 3, so
                // strongly driven input folds over before the tanh bounds it.
                case Settings::heatConsole: s = tanhExactFloat((y - y * y * y / 3.0f) * 1.04f) / norm; break;
                case Settings::heatBroken: s = tanhExactFloat(6.0f * y) + 0.04f * std::sin(10.0f * y); break;
                default: s = y; break;
                }
                samples[i] = (m * s + (1.0f - m) * x) * 1.04f;
            }
            // This follows the blend in every mode, so even at zero mix the dry sound is
            // saturated.
            tanhExactFloatInPlace(samples, n);
            for (int i = 0; i < n; ++i)
                samples[i] /= norm;
        }
    });
}
