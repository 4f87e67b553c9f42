/*
 * Turns effect names into kind numbers and automation parameters into JSON keys through two
 * tables, and reads automation curves. Both tables are indexed by enum value, so their order must
 * follow EffectKind and AutomationParameter.
 */
#include "rack/TessarineRackSettings.h"

#include <algorithm>

namespace {

constexpr const char* kEffectNames[TessarineRackSettings::kEffectCount] = {
    "heat", "deess", "transient", "freqshift", "spectraldelay", "space", "stereo",
};

constexpr const char* kAutomationKeys[TessarineRackSettings::kAutomationParameterCount] = {
    "heatDrive", "heatMix", "spaceSize", "spaceWet", "filterFreq", "filterRes", "filterLfo", "filterLfoRate",
    "filterDrive", "filterEnvDelay", "filterEnvAttack", "filterEnvDecay", "filterEnvSustain", "filterEnvAmount",
    "stereoWidth", "stereoCrossover", "transientAttack", "transientSustain", "freqShift", "freqShiftMix",
    "dronePitch", "spectralDelayTime", "spectralDelayMix", "filterCepsShift", "filterCepsAmount", "filterCepsWarp",
};

} // namespace

float TessarineRackSettings::AutomationCurve::valueAt(float t) const
{
    if (!isActive())
        return 0.5f;
    t = std::clamp(t, 0.0f, 1.0f);
    if (t <= x[0])
        return y[0];
    // With points (0.2, 0.4) and (0.6, 0.8), t = 0.3 gives 0.4 + 0.4 * 0.1 / 0.4 = 0.5. Where two
    // points share an x, that exact x yields the earlier y.
    for (size_t i = 1; i < x.size(); ++i) {
        if (t <= x[i]) {
            const float span = std::max(x[i] - x[i - 1], 0.000001f);
            return std::clamp(y[i - 1] + (y[i] - y[i - 1]) * (t - x[i - 1]) / span, 0.0f, 1.0f);
        }
    }
    return y.back();
}

int effectFromName(const juce::String& name)
{
    for (int kind = 0; kind < TessarineRackSettings::kEffectCount; ++kind)
        if (name == kEffectNames[kind])
            return kind;
    return -1;
}

const char* automationParameterKey(TessarineRackSettings::AutomationParameter parameter)
{
    const auto index = (int) parameter;
    // The range test keeps a value cast from outside the enum from indexing past the table.
    return index >= 0 && index < TessarineRackSettings::kAutomationParameterCount ? kAutomationKeys[index] : "";
}
