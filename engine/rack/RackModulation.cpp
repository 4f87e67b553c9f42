// The modulation every stage shares: automation curves, the LFO, the filter
// envelope and the noise generator.
#include "rack/RackProcessor.h"

#include <algorithm>
#include <cmath>

using Processor = TessarineProcessingRackSource::Processor;
using Settings = TessarineRackSettings;

namespace {

// How a curve's value becomes a setting's own unit; mapCurveValue holds the formulas. offlineOnly
// marks a parameter whose curve is ignored here in favour of its plain setting.
enum class Mapping { percent, semitones, warp, bipolarTen, milliseconds, logFrequency, offlineOnly };

// The member pointer lets one table serve all parameters. Entries are found by the enum's numeric
// value, so reordering either side alone would drive the wrong setting.
struct AutomationTarget {
    float Settings::*member;
    Mapping mapping;
};

// In the order of Settings::AutomationParameter.
constexpr AutomationTarget kTargets[Settings::kAutomationParameterCount] = {
    {&Settings::heatDrive, Mapping::percent},
    {&Settings::heatMix, Mapping::percent},
    {&Settings::spaceSize, Mapping::percent},
    {&Settings::spaceWet, Mapping::percent},
    {&Settings::filterFreq, Mapping::percent},
    {&Settings::filterRes, Mapping::percent},
    {&Settings::filterLfo, Mapping::percent},
    {&Settings::filterLfoRate, Mapping::percent},
    {&Settings::filterDrive, Mapping::percent},
    {&Settings::filterEnvDelay, Mapping::percent},
    {&Settings::filterEnvAttack, Mapping::percent},
    {&Settings::filterEnvDecay, Mapping::percent},
    {&Settings::filterEnvSustain, Mapping::percent},
    {&Settings::filterEnvAmount, Mapping::percent},
    {&Settings::stereoWidth, Mapping::bipolarTen},
    {&Settings::stereoCrossover, Mapping::logFrequency},
    {&Settings::transientAttack, Mapping::bipolarTen},
    {&Settings::transientSustain, Mapping::bipolarTen},
    {&Settings::freqShift, Mapping::semitones},
    {&Settings::freqShiftMix, Mapping::milliseconds},
    {&Settings::dronePitch, Mapping::offlineOnly},
    {&Settings::spectralDelayTime, Mapping::percent},
    {&Settings::spectralDelayMix, Mapping::percent},
    {&Settings::filterCepsShift, Mapping::semitones},
    {&Settings::filterCepsAmount, Mapping::percent},
    {&Settings::filterCepsWarp, Mapping::warp},
};

// For v from 0 to 1, semitones run from -12 to 12 and logFrequency from 20 to 20000; v = 0.5 gives
// 20 * sqrt(1000), about 632.
float mapCurveValue(Mapping mapping, float v, float plain)
{
    switch (mapping) {
    case Mapping::percent: return 100.0f * v;
    case Mapping::semitones: return 24.0f * v - 12.0f;
    case Mapping::warp: return 200.0f * v - 100.0f;
    case Mapping::bipolarTen: return 20.0f * v - 10.0f;
    case Mapping::milliseconds: return 50.0f * v;
    case Mapping::logFrequency: return 20.0f * std::pow(1000.0f, v);
    case Mapping::offlineOnly: break;
    }
    return plain;
}

// Note lengths in beats, longest first, so a higher synced rate picks a shorter note and a faster
// LFO.
constexpr float kNoteBeats[5] = {4.0f, 2.0f, 1.0f, 0.5f, 0.25f};

} // namespace

float Processor::automatedStartValue(const Settings& settings, Parameter parameter)
{
    const auto& target = kTargets[(size_t) parameter];
    const float plain = settings.*target.member;
    const auto& curve = settings.curve(parameter);
    return curve.isActive() ? mapCurveValue(target.mapping, curve.valueAt(0.0f), plain) : plain;
}

float Processor::automatedValue(const Settings& settings, Parameter parameter, int64_t at) const
{
    const auto& target = kTargets[(size_t) parameter];
    const float plain = settings.*target.member;
    const auto& curve = settings.curve(parameter);
    if (!curve.isActive())
        return plain;
    // The position wraps at the loop length, but the curve is still stretched over the whole
    // timeline length below.
    if (loop && loopLength >= 1)
        at %= loopLength;
    // Past the end the curve holds its last value, as in a tail. With length 48001, position 24000
    // reads the curve at 0.5; a length of 1 or less reads its start.
    const int64_t q = std::min(at, length - 1);
    const float t = length > 1 ? std::clamp((float) q / (float) (length - 1), 0.0f, 1.0f) : 0.0f;
    return mapCurveValue(target.mapping, curve.valueAt(t), plain);
}

float Processor::nextNoise()
{
    // A linear congruential step that relies on unsigned wraparound. The low 8 bits are dropped,
    // then 0 maps to -1 and 16777215 to 1.
    noiseState = noiseState * 1664525u + 1013904223u;
    return (float) (noiseState >> 8) / 8388607.5f - 1.0f;
}

// Each call advances the phase by one step of 1 / rateHz seconds, so it must be called exactly
// once per step at that rate; an extra call speeds the LFO up.
float Processor::lfoAt(const Settings& settings, float rate, double rateHz)
{
    float frequency;
    if (settings.filterLfoSync) {
        // Rate 50 gives index 2, one beat: at 120 bpm that is 2 Hz, 3 Hz as a triplet and about
        // 1.33 Hz dotted.
        const int index = std::clamp((int) std::round(rate / 100.0f * 4.0f), 0, 4);
        float beats = kNoteBeats[index];
        if (settings.filterLfoTiming == Settings::timingTriplet)
            beats *= 0.6666667f;
        else if (settings.filterLfoTiming == Settings::timingDotted)
            beats *= 1.5f;
        frequency = settings.bpm / 60.0f / std::max(beats, 0.05f);
    } else {
        // Unsynced, a rate of 0 to 100 spans 0.05 to 10 Hz linearly.
        frequency = 0.05f + rate / 100.0f * 9.95f;
    }
    lfoPhase += (double) frequency / rateHz;
    lfoPhase -= std::floor(lfoPhase);
    const auto phase = (float) lfoPhase;

    switch (settings.filterLfoShape) {
    case Settings::lfoTriangle: return 1.0f - std::abs(4.0f * phase - 2.0f);
    case Settings::lfoSaw: return 2.0f * phase - 1.0f;
    case Settings::lfoSquare: return phase >= 0.5f ? 1.0f : -1.0f;
    case Settings::lfoRandom:
        // One noise value is held for about a cycle: at 48000 steps per second and 2 Hz, the
        // drawing call plus 23999 held ones. A frequency change takes effect at the next draw,
        // since the count is fixed here.
        if (randomHold < 1) {
            heldRandom = nextNoise();
            randomHold = std::max((int32_t) (rateHz / (double) frequency), 1) - 1;
        } else {
            --randomHold;
        }
        return heldRandom;
    default: return std::sin(juce::MathConstants<float>::twoPi * phase);
    }
}

float Processor::envelopeAt(int64_t at, const Settings& settings, float delay, float attack, float decay,
                            float sustain) const
{
    if (!settings.filterEnvEnabled)
        return 0.0f;
    if (loop && length >= 1)
        at %= length;
    const auto n = (float) length;
    // Delay is in hundredths of a second, whatever the length, while attack, decay and release are
    // shares of the length. With length 100000, attack 10 is about 9000 samples, decay 20 about
    // 7000 and release 40 about 14000.
    const auto d = (int64_t) (sampleRate * delay / 100.0);
    const auto a = (int64_t) (attack / 100.0f * n * 0.9f);
    const auto dc = (int64_t) (decay / 100.0f * n * 0.35f);
    const auto r = (int64_t) (settings.filterEnvRelease / 100.0f * n * 0.35f);
    if (at < d)
        return 0.0f;
    // A stage shorter than one sample is skipped, which also keeps its division from having a zero
    // divisor.
    if (a >= 1 && at < d + a)
        return (float) (at - d) / (float) a;
    const float s = sustain / 100.0f;
    if (dc >= 1 && at < d + a + dc)
        return 1.0f + (s - 1.0f) * (float) (at - d - a) / (float) dc;
    // Release normally ends at the timeline's end, but never begins before decay is over. In the
    // example above, without delay, it starts near 86000 and has halved the sustain level by about
    // 93000.
    const int64_t releaseStart = std::max(length - r, d + a + dc);
    if (r < 1 || at < releaseStart)
        return s;
    return s * (1.0f - std::min((float) (at - releaseStart) / (float) r, 1.0f));
}
