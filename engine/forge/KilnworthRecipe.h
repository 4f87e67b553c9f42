/*
 * Holds the settings of one composite as plain values and flattens them into a fixed sequence of
 * doubles. A consumer of forEachValue sees no names, only positions, so the fields, the list in
 * that method and kValueCount have to change together.
 */
#pragma once

#include <vector>

// The forge's recipe: the 57 values of one composite preview, in the order of
// the C interface and the render key.
struct KilnworthRecipe {
    // Export also looks this sample up to get the rate of the written file, so it must name a
    // loaded sample with a positive rate by then.
    int transientSampleId = 0;
    int bodySampleId = 0;
    int tailSampleId = 0;
    float bodyStartMs = 0.0f;
    float tailStartMs = 0.0f;
    float transientBodyMorphMs = 0.0f;
    float bodyTailMorphMs = 0.0f;
    float transientPitch = 0.0f;
    float transientVolume = 100.0f;
    float transientSourceStartMs = 0.0f;
    float transientFadeIn = 0.0f;
    // The switch, the corner and the resonance are separate values. All three enter the walk even
    // while the filter is off, so moving the corner of a disabled filter still gives a different
    // sequence.
    bool transientHpfEnabled = false;
    float transientHpfHz = 20.0f;
    float transientHpfResonance = 0.0f;
    bool transientLpfEnabled = false;
    float transientLpfHz = 20000.0f;
    float transientLpfResonance = 0.0f;
    float bodyPitch = 0.0f;
    float bodyVolume = 100.0f;
    float bodySourceStartMs = 0.0f;
    float bodyDrive = 0.0f;
    bool bodyHpfEnabled = false;
    float bodyHpfHz = 20.0f;
    float bodyHpfResonance = 0.0f;
    bool bodyLpfEnabled = false;
    float bodyLpfHz = 20000.0f;
    float bodyLpfResonance = 0.0f;
    float tailPitch = 0.0f;
    float tailVolume = 100.0f;
    float tailSourceStartMs = 0.0f;
    float tailDist = 0.0f;
    int tailMode = 0;
    float tailWidth = 0.0f;
    int monoMask = 0;
    // Sits between the tail values in the walk, not with the other overtone fields; moving it
    // would shift the positions of the values between the two places.
    bool overtonePhaseInvert = false;
    bool tailHpfEnabled = false;
    float tailHpfHz = 20.0f;
    float tailHpfResonance = 0.0f;
    bool tailLpfEnabled = false;
    float tailLpfHz = 20000.0f;
    float tailLpfResonance = 0.0f;
    int overtoneSampleId = 0;
    float overtoneStartMs = 0.0f;
    float overtoneEndMs = 0.0f;
    float overtoneSourceStartMs = 0.0f;
    float overtonePitch = 0.0f;
    float overtoneVolume = 100.0f;
    float overtoneDist = 0.0f;
    float overtoneFadeIn = 0.0f;
    float overtoneFadeOut = 0.0f;
    // The overtone filters have no resonance, so each takes two places in the walk where the
    // filters of the other regions take three.
    bool overtoneHpfEnabled = false;
    float overtoneHpfHz = 20.0f;
    bool overtoneLpfEnabled = false;
    float overtoneLpfHz = 20000.0f;
    float totalDurationMs = 0.0f;
    float masterPitch = 0.0f;
    float masterFadeOut = 0.0f;

    // Has to equal the number of entries in the list below: a new field needs a place there and
    // one more here.
    static constexpr int kValueCount = 57;

    // Calls f(double) for every value in order: ints as their value, flags as 0 or 1.
    template <typename F>
    void forEachValue(F&& f) const
    {
        const auto b = [](bool on) { return on ? 1.0 : 0.0; };
        // A field missing from this list would let two different recipes produce the same
        // sequence. Floats and 32-bit ints convert to double exactly, so distinct values stay
        // distinct. With the fields' defaults, index 8 yields 100 for transientVolume and index 11
        // yields 0 for transientHpfEnabled.
        for (double v : {(double) transientSampleId, (double) bodySampleId, (double) tailSampleId, (double) bodyStartMs,
                         (double) tailStartMs, (double) transientBodyMorphMs, (double) bodyTailMorphMs,
                         (double) transientPitch, (double) transientVolume, (double) transientSourceStartMs,
                         (double) transientFadeIn, b(transientHpfEnabled), (double) transientHpfHz,
                         (double) transientHpfResonance, b(transientLpfEnabled), (double) transientLpfHz,
                         (double) transientLpfResonance, (double) bodyPitch, (double) bodyVolume,
                         (double) bodySourceStartMs, (double) bodyDrive, b(bodyHpfEnabled), (double) bodyHpfHz,
                         (double) bodyHpfResonance, b(bodyLpfEnabled), (double) bodyLpfHz, (double) bodyLpfResonance,
                         (double) tailPitch, (double) tailVolume, (double) tailSourceStartMs, (double) tailDist,
                         (double) tailMode, (double) tailWidth, (double) monoMask, b(overtonePhaseInvert),
                         b(tailHpfEnabled), (double) tailHpfHz, (double) tailHpfResonance, b(tailLpfEnabled),
                         (double) tailLpfHz, (double) tailLpfResonance, (double) overtoneSampleId,
                         (double) overtoneStartMs, (double) overtoneEndMs, (double) overtoneSourceStartMs,
                         (double) overtonePitch, (double) overtoneVolume, (double) overtoneDist, (double) overtoneFadeIn,
                         (double) overtoneFadeOut, b(overtoneHpfEnabled), (double) overtoneHpfHz,
                         b(overtoneLpfEnabled), (double) overtoneLpfHz, (double) totalDurationMs, (double) masterPitch,
                         (double) masterFadeOut})
            f(v);
    }
};
