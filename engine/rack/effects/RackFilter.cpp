// The multi-mode state-variable filter at four times the rate, with LFO and
// envelope on the cutoff, resonance saturation, drive and the Sootpan layer.
#include "rack/RackProcessor.h"
#include "rack/effects/TanExactFloat.h"
#include "rack/effects/TanhExactFloat.h"

#include <algorithm>
#include <cmath>

using Processor = TessarineProcessingRackSource::Processor;

namespace {

// One step of the trapezoidal state-variable structure (a = 1 / ((k + g) g + 1)).
struct SvfStep {
    float band;
    float low;
};

// Advances s1 and s2 by one sample. The argument a must be computed from the same g and from the
// damping k of this particular filter, so filters sharing g still need their own a.
inline SvfStep svfTick(float x, float g, float a, float& s1, float& s2)
{
    const float band = a * (s1 + g * (x - s2));
    const float low = s2 + g * band;
    s1 = 2.0f * band - s1;
    s2 = 2.0f * low - s2;
    return {band, low};
}

// Dampings, the inverse of Q: about 1.15 for the band and 0.9 for the noise.
constexpr float kSootBandK = 0.86956525f;
constexpr float kSootNoiseK = 1.1111112f;

} // namespace

void Processor::processFilter(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings)
{
    const double fs = sampleRate;
    const double rate = OversampledStage::kFactor * fs;
    const int64_t callStart = position;
    const int32_t mode = settings.filterMode;

    // A cutoff factor from 1 to 1000 over settings of 0 to 100, which spans 20 Hz to 20 kHz before
    // modulation.
    const float b = std::pow(1000.0f, automatedValue(settings, Parameter::filterFreq, callStart) / 100.0f);
    const float res = automatedValue(settings, Parameter::filterRes, callStart);
    const float r = res / 100.0f;
    float boost = 0.0f;
    float q;
    // In this mode the peak width is fixed and resonance sets its height instead: a setting of 20
    // gives 2.4 dB. Otherwise resonance sets Q, from 0.707 at 0 to 11.707 at 100.
    if (mode == Settings::filterRES) {
        boost = 12.0f * r;
        q = 24.0f;
    } else {
        q = 0.707f + 11.0f * std::pow(r, 1.4f);
    }
    q = std::clamp(q, 0.5f, 32.0f);
    const float k = 1.0f / q;
    // Gain minus one, because the peak is added to the unfiltered input: 2.4 dB gives about 0.318.
    const float boostGain = boost > 0.0f ? std::pow(10.0f, std::min(boost, 12.0f) / 20.0f) - 1.0f : 0.0f;
    const bool saturate = res > 0.0f && mode != Settings::filterRES;
    const float saturation = 1.0f + 1.4f * r;

    const float lfoDepth = automatedValue(settings, Parameter::filterLfo, callStart) / 100.0f * 0.35f;
    const float lfoRate = automatedValue(settings, Parameter::filterLfoRate, callStart);
    const float envAmount = automatedValue(settings, Parameter::filterEnvAmount, callStart) / 100.0f;
    const float drive0 = automatedValue(settings, Parameter::filterDrive, callStart) / 100.0f;
    const float envDelay = automatedValue(settings, Parameter::filterEnvDelay, callStart);
    const float envAttack = automatedValue(settings, Parameter::filterEnvAttack, callStart);
    const float envDecay = automatedValue(settings, Parameter::filterEnvDecay, callStart);
    const float envSustain = automatedValue(settings, Parameter::filterEnvSustain, callStart);
    const bool envOn = settings.filterEnvEnabled;
    const float envSign = settings.filterEnvInvert ? -1.0f : 1.0f;
    const bool sootpan = settings.filterSootpanEnabled;
    const float tanhSoot = tanhExactFloat(2.35f);
    const float tanhNorm = tanhExactFloat(1.04f);
    const auto minCutoff = 20.0f;
    const auto maxCutoff = (float) (0.45 * fs);
    const auto maxWarp = (float) (0.45 * rate);
    const auto pi = juce::MathConstants<float>::pi;

    // The block arrives oversampled, so i counts oversampled samples, and dividing it by kFactor
    // gives the offset from callStart. Except for the envelope and what it targets, parameters
    // keep the values read at callStart.
    filterStage.run(buffer, start, count, [&](float* left, float* right, int n) {
        float* channels[2] = {left, right};
        // The envelope moves once per input sample; the warp and the
        // one-pole gains only when the cutoff does.
        float e = 0.0f;
        // No cutoff can be negative, so the first sample is sure to compute the coefficients.
        float warped = -1.0f;
        float g = 0.0f, a = 0.0f, aBand = 0.0f, aNoise = 0.0f;
        // The saturations wait for four-lane tanh over a chunk: nothing of
        // theirs feeds back into the filter states.
        constexpr int kChunk = 64;
        float band[2][kChunk];
        float noiseTerm[2][kChunk];
        float driveGain[kChunk];
        bool driven[kChunk];
        for (int from = 0; from < n; from += kChunk) {
            const int chunk = std::min(kChunk, n - from);
            for (int j = 0; j < chunk; ++j) {
                const int i = from + j;
                if (i % OversampledStage::kFactor == 0) {
                    int64_t at = callStart + i / OversampledStage::kFactor;
                    // The block may cross the loop end, so the position wraps here for each input
                    // sample; a loopLength below 1 would make the modulo invalid. The last valid
                    // position then serves as an upper bound.
                    if (loop && loopLength >= 1)
                        at %= loopLength;
                    at = std::min(at, length - 1);
                    e = envelopeAt(at, settings, envDelay, envAttack, envDecay, envSustain);
                }

                float depth = lfoDepth;
                // Inversion subtracts and stops at zero rather than applying envSign, so depth
                // cannot turn negative and flip the LFO.
                if (envOn && settings.filterEnvTargetLfo)
                    depth = settings.filterEnvInvert ? std::max(lfoDepth - 0.35f * envAmount * e, 0.0f)
                                                     : std::min(lfoDepth + 0.35f * envAmount * e, 0.45f);
                float mod = depth * lfoAt(settings, lfoRate, rate);
                if (envOn && settings.filterEnvTargetFreq)
                    mod += envSign * envAmount * e;

                // Modulation is in units of six octaves, so equal amounts give equal musical
                // intervals. From 632 Hz, a mod of 0.5 is three octaves up, about 5060 Hz.
                float fc = std::clamp(20.0f * b * std::exp2(6.0f * mod), minCutoff, maxCutoff);
                if (sootpan) {
                    // A 15 Hz wobble of 7 percent either way. The phase carries over between calls
                    // and is wrapped to 0..1 so that it does not lose precision as it runs.
                    sootpanPhase += 15.0 / rate;
                    sootpanPhase -= std::floor(sootpanPhase);
                    fc = std::clamp(fc * (1.0f + 0.07f * std::sin(juce::MathConstants<float>::twoPi * (float) sootpanPhase)),
                                    minCutoff, maxCutoff);
                }
                float drive = drive0;
                if (envOn && settings.filterEnvTargetDrive)
                    drive = settings.filterEnvInvert ? std::max(drive0 - envAmount * e, 0.0f)
                                                     : std::min(drive0 + envAmount * e, 1.0f);

                // The tangent is costly, so all coefficients are kept until the cutoff changes.
                // aBand and aNoise depend on g as well and must be renewed with it.
                if (const float w = std::min(fc, maxWarp); !(w == warped)) {
                    warped = w;
                    g = tanExactFloat(pi * w / (float) rate);
                    a = 1.0f / ((k + g) * g + 1.0f);
                    aBand = 1.0f / ((kSootBandK + g) * g + 1.0f);
                    aNoise = 1.0f / ((kSootNoiseK + g) * g + 1.0f);
                }

                // Recorded per sample because the envelope can bring drive to zero inside a chunk.
                // Undriven samples must skip the tanh, which would bend them even at a gain of 1.
                driven[j] = drive > 0.0f;
                driveGain[j] = 1.0f + 3.0f * drive;
                for (int c = 0; c < 2; ++c) {
                    auto& st = filter.channels[(size_t) c];
                    const float x = channels[c][i];
                    const auto main = svfTick(x, g, a, st.s1, st.s2);
                    const float high = x - k * main.band - main.low;
                    float y;
                    switch (mode) {
                    case Settings::filterHP: y = high; break;
                    case Settings::filterBP: y = main.band; break;
                    case Settings::filterNotch: y = main.low + high; break;
                    // At the cutoff k * band equals the input, so the peak rises by exactly the
                    // boost while distant frequencies pass nearly unchanged.
                    case Settings::filterRES: y = x + boostGain * (k * main.band); break;
                    // Covers filterLP and any mode without a case of its own.
                    default: y = main.low; break;
                    }
                    if (sootpan) {
                        // The layer is fed from the input x, not from y, so its sound does not
                        // depend on the chosen mode.
                        const float sb = svfTick(x, g, aBand, st.bandS1, st.bandS2).band;
                        band[c][j] = sb;
                        // Follows the band's loudness, limited to 0..1, so the noise gain moves
                        // between 0.0028 and 0.0128.
                        st.level += (std::clamp(5.0f * std::abs(sb), 0.0f, 1.0f) - st.level) * 0.004530728f;
                        const float nb = svfTick(2.0f * nextNoise(), g, aNoise, st.noiseS1, st.noiseS2).band;
                        noiseTerm[c][j] = (0.0028f + 0.01f * st.level) * nb;
                    }
                    channels[c][i] = y;
                }
            }
            const bool anyDriven = std::find(driven, driven + chunk, true) != driven + chunk;
            // The order matters because the stages are nonlinear: resonance saturation, then
            // drive, then the layer.
            for (int c = 0; c < 2; ++c) {
                float* out = channels[c] + from;
                float work[kChunk];
                if (saturate) {
                    for (int j = 0; j < chunk; ++j)
                        out[j] *= saturation;
                    tanhExactFloatInPlace(out, chunk);
                }
                // The whole chunk goes through tanh in a work buffer, and only driven samples are
                // copied back.
                if (anyDriven) {
                    for (int j = 0; j < chunk; ++j)
                        work[j] = driveGain[j] * out[j];
                    tanhExactFloatInPlace(work, chunk);
                    for (int j = 0; j < chunk; ++j)
                        if (driven[j])
                            out[j] = work[j];
                }
                if (sootpan) {
                    for (int j = 0; j < chunk; ++j)
                        work[j] = 2.35f * band[c][j];
                    tanhExactFloatInPlace(work, chunk);
                    // Dividing by tanhSoot maps a band value of 1 back to 1, and subtracting the
                    // band leaves only the harmonics added by the saturation, mixed in at 0.16.
                    for (int j = 0; j < chunk; ++j)
                        out[j] = (out[j] + noiseTerm[c][j] + (work[j] / tanhSoot - band[c][j]) * 0.16f) * 1.04f;
                }
            }
        }
        // The sootpan's last saturation, four samples at a time.
        if (sootpan)
            for (float* samples : channels) {
                tanhExactFloatInPlace(samples, n);
                // Undoes the level change of the 1.04 gain and tanh at full scale: a sum of 1
                // becomes tanh(1.04) / tanh(1.04) = 1.
                for (int i = 0; i < n; ++i)
                    samples[i] /= tanhNorm;
            }
    });
}
