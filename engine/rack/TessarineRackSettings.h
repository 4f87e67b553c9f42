/*
 * Holds one complete set of rack parameters, with defaults that stand until other values are
 * written. Mode fields are plain int32_t that take the enumerators declared at the top. Automation
 * curves sit in a fixed array reached through curve(), and valueAt() on the result gives the value
 * at a position. rackModules makes the structure recursive, since a module carries its own
 * settings object through a shared pointer to const.
 */
#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

// The rack's settings as parsed from their JSON text. Created by fromJson (or
// default-constructed) and never modified once shared.
struct TessarineRackSettings {
    enum HeatMode : int32_t { heatBleed = 0, heatTube, heatWarm, heatConsole, heatBroken };
    enum FilterMode : int32_t { filterLP = 0, filterHP, filterBP, filterNotch, filterRES, filterCEPS };
    enum LfoShape : int32_t { lfoSine = 0, lfoTriangle, lfoSaw, lfoSquare, lfoRandom };
    enum LfoTiming : int32_t { timingStraight = 0, timingDotted, timingTriplet };
    enum VeerixMode : int32_t { veerixBeat = 0, veerixSynth, veerixAmbi };

    // The numbers double as indexes: effectFromName() returns a position in its name table, so
    // "deess" gives 1, which is effectFilter.
    enum EffectKind : int32_t {
        effectHeat = 0,
        effectFilter = 1,
        effectEdge = 2,
        effectVeerix = 3,
        effectStylus = 4,
        effectSpace = 5,
        effectWidth = 6,
    };
    static constexpr int kEffectCount = 7;
    static constexpr int kMaxModules = 24;
    static constexpr int kMaxCurvePoints = 1024;

    // Curve i of `automation` belongs to parameter i.
    enum class AutomationParameter : int32_t {
        heatDrive, heatMix, spaceSize, spaceWet, filterFreq, filterRes, filterLfo, filterLfoRate, filterDrive,
        filterEnvDelay, filterEnvAttack, filterEnvDecay, filterEnvSustain, filterEnvAmount, stereoWidth,
        stereoCrossover, transientAttack, transientSustain, freqShift, freqShiftMix, dronePitch,
        spectralDelayTime, spectralDelayMix, filterCepsShift, filterCepsAmount, filterCepsWarp,
    };
    // One more than filterCepsWarp, the last enumerator, which is 25. A new parameter needs this
    // count, the enum and the key table changed together.
    static constexpr int kAutomationParameterCount = 26;

    // Points sorted by x; both coordinates in 0..1.
    struct AutomationCurve {
        std::vector<float> x;
        std::vector<float> y;
        // valueAt() indexes x and y with the same i, so a curve whose arrays differ in length
        // counts as inactive.
        bool isActive() const { return !x.empty() && x.size() == y.size(); }
        float valueAt(float t) const;
    };

    struct Module {
        int32_t effect = 0;
        // shared_ptr accepts the enclosing type while it is still incomplete here, which a
        // by-value member could not.
        std::shared_ptr<const TessarineRackSettings> settings;
    };

    bool heatEnabled = false;
    int32_t heatMode = heatBleed;
    float heatDrive = 25.0f;
    float heatMix = 50.0f;
    // Switches the cepstral filter: while false, processCeps() aims its amount at zero.
    bool deEssEnabled = false;
    int32_t filterMode = filterLP;
    // In semitones; processCeps() limits the sum of this and the envelope to -12..12.
    float filterCepsShift = 0.0f;
    float filterCepsAmount = 0.0f;
    float filterCepsWarp = 0.0f;
    bool filterCepsEnvTargetAmount = true;
    bool filterCepsEnvTargetShift = false;
    bool filterCepsEnvTargetWarp = false;
    // An exponential position: the base cutoff in processFilter() is 20 * 1000^(value / 100) Hz,
    // so 50 gives about 632 Hz.
    float filterFreq = 50.0f;
    float filterRes = 20.0f;
    float filterLfo = 0.0f;
    float filterLfoRate = 75.0f;
    bool filterLfoSync = true;
    int32_t filterLfoShape = lfoTriangle;
    int32_t filterLfoTiming = timingDotted;
    float filterDrive = 0.0f;
    bool filterSootpanEnabled = false;
    bool filterEnvEnabled = false;
    float filterEnvAmount = 50.0f;
    float filterEnvDelay = 0.0f;
    float filterEnvAttack = 10.0f;
    float filterEnvDecay = 25.0f;
    float filterEnvSustain = 50.0f;
    float filterEnvRelease = 20.0f;
    bool filterEnvInvert = false;
    // The three targets can be combined, and processFilter() heeds them only while
    // filterEnvEnabled is set.
    bool filterEnvTargetFreq = true;
    bool filterEnvTargetLfo = false;
    bool filterEnvTargetDrive = false;
    float bpm = 172.0f;
    bool transientEnabled = false;
    float transientAttack = 0.0f;
    float transientSustain = 0.0f;
    bool freqShiftEnabled = false;
    int32_t freqShiftMode = veerixBeat;
    float freqShift = 0.0f;
    float freqShiftMix = 9.0f;
    bool pitchAdvancedOpen = false;
    float droneStretch = 2.0f;
    float dronePitch = 0.0f;
    bool spectralDelayEnabled = false;
    float spectralDelayTime = 25.0f;
    float spectralDelayMix = 60.0f;
    bool spaceEnabled = false;
    float spaceSize = 70.0f;
    float spaceWet = 70.0f;
    int32_t spaceIrIndex = 0;
    bool spectroNoTail = false;
    std::array<AutomationCurve, kAutomationParameterCount> automation;
    bool stereoEnabled = false;
    float stereoWidth = 0.0f;
    float stereoCrossover = 500.0f;
    bool stereoWidthBelowCrossover = false;
    bool stereoMono = false;
    std::array<int32_t, kEffectCount> chainOrder{0, 1, 2, 3, 4, 5, 6};
    std::vector<Module> rackModules;

    // Null for a null pointer, text that is not JSON, or JSON that is not an object.
    static std::shared_ptr<TessarineRackSettings> fromJson(const char* json);

    // No range check is made, so parameter must be one of the enumerators.
    const AutomationCurve& curve(AutomationParameter parameter) const { return automation[(size_t) parameter]; }
};

// The effect kind named by a chainOrder entry or a module's "effect", or -1.
int effectFromName(const juce::String& name);

// The JSON key of an automatable parameter.
const char* automationParameterKey(TessarineRackSettings::AutomationParameter parameter);
