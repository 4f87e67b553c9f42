// C exports of the composite preview: the morph joins and the forge's play,
// refresh and export entries (the recipe's 57 values in their fixed order).
#include "tessarine_engine.h"

#include "CBoundary.h"
#include "TessarineAudioEngine.h"

using tessarine::guarded;

namespace {

// Flags arrive as ints, any nonzero value meaning on.
KilnworthRecipe makeRecipe(int transientSampleId, int bodySampleId, int tailSampleId, float bodyStartMs,
                           float tailStartMs, float transientBodyMorphMs, float bodyTailMorphMs,
                           float transientPitch, float transientVolume, float transientSourceStartMs,
                           float transientFadeIn, int transientHpfEnabled, float transientHpfHz,
                           float transientHpfResonance, int transientLpfEnabled, float transientLpfHz,
                           float transientLpfResonance, float bodyPitch, float bodyVolume, float bodySourceStartMs,
                           float bodyDrive, int bodyHpfEnabled, float bodyHpfHz, float bodyHpfResonance,
                           int bodyLpfEnabled, float bodyLpfHz, float bodyLpfResonance, float tailPitch,
                           float tailVolume, float tailSourceStartMs, float tailDist, int tailMode, float tailWidth,
                           int monoMask, int overtonePhaseInvert, int tailHpfEnabled, float tailHpfHz,
                           float tailHpfResonance, int tailLpfEnabled, float tailLpfHz, float tailLpfResonance,
                           int overtoneSampleId, float overtoneStartMs, float overtoneEndMs,
                           float overtoneSourceStartMs, float overtonePitch, float overtoneVolume,
                           float overtoneDist, float overtoneFadeIn, float overtoneFadeOut, int overtoneHpfEnabled,
                           float overtoneHpfHz, int overtoneLpfEnabled, float overtoneLpfHz, float totalDurationMs,
                           float masterPitch, float masterFadeOut)
{
    // The parameters arrive by position and are stored by name, so the order of the struct's
    // fields does not matter here, but the order of the parameters does. Long runs of them share a
    // type, and int and float convert into each other silently, so two swapped arguments would
    // still compile. A field without a line below keeps only what the struct's own definition
    // gives it; a new field needs a parameter and an assignment.
    KilnworthRecipe r;
    r.transientSampleId = transientSampleId;
    r.bodySampleId = bodySampleId;
    r.tailSampleId = tailSampleId;
    // Body and tail each get a start, and the overtone gets one further down; the transient has
    // none in this list. The two morph lengths belong to the two joins, transient to body and body
    // to tail.
    r.bodyStartMs = bodyStartMs;
    r.tailStartMs = tailStartMs;
    r.transientBodyMorphMs = transientBodyMorphMs;
    r.bodyTailMorphMs = bodyTailMorphMs;
    r.transientPitch = transientPitch;
    r.transientVolume = transientVolume;
    r.transientSourceStartMs = transientSourceStartMs;
    r.transientFadeIn = transientFadeIn;
    // The comparison turns the C int into a plain on or off: 0 gives false, while 1, 2 and -1 all
    // give true. The cutoff and resonance are stored even when the filter is off.
    r.transientHpfEnabled = transientHpfEnabled != 0;
    r.transientHpfHz = transientHpfHz;
    r.transientHpfResonance = transientHpfResonance;
    r.transientLpfEnabled = transientLpfEnabled != 0;
    r.transientLpfHz = transientLpfHz;
    r.transientLpfResonance = transientLpfResonance;
    r.bodyPitch = bodyPitch;
    r.bodyVolume = bodyVolume;
    r.bodySourceStartMs = bodySourceStartMs;
    r.bodyDrive = bodyDrive;
    r.bodyHpfEnabled = bodyHpfEnabled != 0;
    r.bodyHpfHz = bodyHpfHz;
    r.bodyHpfResonance = bodyHpfResonance;
    r.bodyLpfEnabled = bodyLpfEnabled != 0;
    r.bodyLpfHz = bodyLpfHz;
    r.bodyLpfResonance = bodyLpfResonance;
    r.tailPitch = tailPitch;
    r.tailVolume = tailVolume;
    r.tailSourceStartMs = tailSourceStartMs;
    r.tailDist = tailDist;
    // Passed on as the number it is, with no range check at this level.
    r.tailMode = tailMode;
    r.tailWidth = tailWidth;
    // Unlike the flags around it, the mask keeps its full int value: 6 stays 6 here, while 6 in
    // overtonePhaseInvert becomes true. A "!= 0" added here for symmetry would lose the separate
    // bits.
    r.monoMask = monoMask;
    r.overtonePhaseInvert = overtonePhaseInvert != 0;
    r.tailHpfEnabled = tailHpfEnabled != 0;
    r.tailHpfHz = tailHpfHz;
    r.tailHpfResonance = tailHpfResonance;
    r.tailLpfEnabled = tailLpfEnabled != 0;
    r.tailLpfHz = tailLpfHz;
    r.tailLpfResonance = tailLpfResonance;
    r.overtoneSampleId = overtoneSampleId;
    r.overtoneStartMs = overtoneStartMs;
    r.overtoneEndMs = overtoneEndMs;
    r.overtoneSourceStartMs = overtoneSourceStartMs;
    r.overtonePitch = overtonePitch;
    r.overtoneVolume = overtoneVolume;
    r.overtoneDist = overtoneDist;
    r.overtoneFadeIn = overtoneFadeIn;
    r.overtoneFadeOut = overtoneFadeOut;
    // The overtone's filters carry no resonance, so its run is enabled, Hz, enabled, Hz, where the
    // other layers have three values per filter. Copying another layer's pattern into the argument
    // list would shift every value after it.
    r.overtoneHpfEnabled = overtoneHpfEnabled != 0;
    r.overtoneHpfHz = overtoneHpfHz;
    r.overtoneLpfEnabled = overtoneLpfEnabled != 0;
    r.overtoneLpfHz = overtoneLpfHz;
    // The last three values concern no single layer. Like the other numbers they are stored as
    // given: nothing in this function clamps a zero, a negative or a NaN.
    r.totalDurationMs = totalDurationMs;
    r.masterPitch = masterPitch;
    r.masterFadeOut = masterFadeOut;
    return r;
}

} // namespace

// Expands to parameter names, not values, so it works only inside a function whose parameters are
// spelled exactly like this. A missing or misspelled name stops the build, but two swapped names
// of compatible types do not. The order must be that of makeRecipe. A new recipe value therefore
// has to be added in step to makeRecipe, to this list and to the three entry points that use it.
// loopEnabled and outputPath stay out because they are not part of the recipe.
#define TESSARINE_KILNWORTH_RECIPE_ARGS transientSampleId, bodySampleId, tailSampleId, bodyStartMs, tailStartMs, transientBodyMorphMs, bodyTailMorphMs, transientPitch, transientVolume, transientSourceStartMs, transientFadeIn, transientHpfEnabled, transientHpfHz, transientHpfResonance, transientLpfEnabled, transientLpfHz, transientLpfResonance, bodyPitch, bodyVolume, bodySourceStartMs, bodyDrive, bodyHpfEnabled, bodyHpfHz, bodyHpfResonance, bodyLpfEnabled, bodyLpfHz, bodyLpfResonance, tailPitch, tailVolume, tailSourceStartMs, tailDist, tailMode, tailWidth, monoMask, overtonePhaseInvert, tailHpfEnabled, tailHpfHz, tailHpfResonance, tailLpfEnabled, tailLpfHz, tailLpfResonance, overtoneSampleId, overtoneStartMs, overtoneEndMs, overtoneSourceStartMs, overtonePitch, overtoneVolume, overtoneDist, overtoneFadeIn, overtoneFadeOut, overtoneHpfEnabled, overtoneHpfHz, overtoneLpfEnabled, overtoneLpfHz, totalDurationMs, masterPitch, masterFadeOut

extern "C" {

// C linkage puts no parameter types into the exported name, so a caller built against another
// parameter order would still link and pass its values to the wrong places. The same holds for the
// other exports below.
int tessarine_engine_play_transient_body_morph(int transientSampleId, int bodySampleId, float bodyStartMs, float crossfadeMs)
{
    // The lambda captures the parameters by reference, so it must not outlive this call. The final
    // true is fixed here; a C caller has no say in it.
    return guarded(7, [&] {
        return gAudioEngine.playCachedTransientBodyMorph(transientSampleId, bodySampleId, bodyStartMs, crossfadeMs, true);
    });
}

// Has no engine method of its own: the join is played by the transient-body method with the body
// in the first role and the tail in the second. Samples 2 and 3 with a start of 120 and a
// crossfade of 30 make the same engine call through either export, so a change to that method
// affects both joins.
int tessarine_engine_play_body_tail_morph(int bodySampleId, int tailSampleId, float tailStartMs, float crossfadeMs)
{
    return guarded(7, [&] {
        return gAudioEngine.playCachedTransientBodyMorph(bodySampleId, tailSampleId, tailStartMs, crossfadeMs, true);
    });
}

// 7: an allocation failed inside a step.
int tessarine_engine_play_kilnworth_preview(int transientSampleId, int bodySampleId, int tailSampleId,
    float bodyStartMs, float tailStartMs, float transientBodyMorphMs, float bodyTailMorphMs, float transientPitch,
    float transientVolume, float transientSourceStartMs, float transientFadeIn, int transientHpfEnabled,
    float transientHpfHz, float transientHpfResonance, int transientLpfEnabled, float transientLpfHz,
    float transientLpfResonance, float bodyPitch, float bodyVolume, float bodySourceStartMs, float bodyDrive,
    int bodyHpfEnabled, float bodyHpfHz, float bodyHpfResonance, int bodyLpfEnabled, float bodyLpfHz,
    float bodyLpfResonance, float tailPitch, float tailVolume, float tailSourceStartMs, float tailDist, int tailMode,
    float tailWidth, int monoMask, int overtonePhaseInvert, int tailHpfEnabled, float tailHpfHz,
    float tailHpfResonance, int tailLpfEnabled, float tailLpfHz, float tailLpfResonance, int overtoneSampleId,
    float overtoneStartMs, float overtoneEndMs, float overtoneSourceStartMs, float overtonePitch,
    float overtoneVolume, float overtoneDist, float overtoneFadeIn, float overtoneFadeOut, int overtoneHpfEnabled,
    float overtoneHpfHz, int overtoneLpfEnabled, float overtoneLpfHz, float totalDurationMs, float masterPitch,
    float masterFadeOut, int loopEnabled)
{
    // The recipe is built inside the lambda, so an exception from building it arises under guarded
    // as well. Only loopEnabled travels beside the recipe, reduced to a bool like the other flags.
    return guarded(7, [&] {
        return gAudioEngine.playCachedKilnworthPreview(makeRecipe(TESSARINE_KILNWORTH_RECIPE_ARGS), true, loopEnabled != 0);
    });
}

// Takes the complete recipe, not just the values that changed, so the caller must send all of them
// again each time.
int tessarine_engine_refresh_kilnworth_preview(int transientSampleId, int bodySampleId, int tailSampleId,
    float bodyStartMs, float tailStartMs, float transientBodyMorphMs, float bodyTailMorphMs, float transientPitch,
    float transientVolume, float transientSourceStartMs, float transientFadeIn, int transientHpfEnabled,
    float transientHpfHz, float transientHpfResonance, int transientLpfEnabled, float transientLpfHz,
    float transientLpfResonance, float bodyPitch, float bodyVolume, float bodySourceStartMs, float bodyDrive,
    int bodyHpfEnabled, float bodyHpfHz, float bodyHpfResonance, int bodyLpfEnabled, float bodyLpfHz,
    float bodyLpfResonance, float tailPitch, float tailVolume, float tailSourceStartMs, float tailDist, int tailMode,
    float tailWidth, int monoMask, int overtonePhaseInvert, int tailHpfEnabled, float tailHpfHz,
    float tailHpfResonance, int tailLpfEnabled, float tailLpfHz, float tailLpfResonance, int overtoneSampleId,
    float overtoneStartMs, float overtoneEndMs, float overtoneSourceStartMs, float overtonePitch,
    float overtoneVolume, float overtoneDist, float overtoneFadeIn, float overtoneFadeOut, int overtoneHpfEnabled,
    float overtoneHpfHz, int overtoneLpfEnabled, float overtoneLpfHz, float totalDurationMs, float masterPitch,
    float masterFadeOut)
{
    // No loop flag is passed, so this call cannot state a new loop choice; that is an argument of
    // the play entry only.
    return guarded(7, [&] { return gAudioEngine.refreshCachedKilnworthPreview(makeRecipe(TESSARINE_KILNWORTH_RECIPE_ARGS)); });
}

// Shares makeRecipe and the argument list with play and refresh, so equal values give an equal
// recipe in all three.
int tessarine_engine_export_kilnworth_preview(int transientSampleId, int bodySampleId, int tailSampleId,
    float bodyStartMs, float tailStartMs, float transientBodyMorphMs, float bodyTailMorphMs, float transientPitch,
    float transientVolume, float transientSourceStartMs, float transientFadeIn, int transientHpfEnabled,
    float transientHpfHz, float transientHpfResonance, int transientLpfEnabled, float transientLpfHz,
    float transientLpfResonance, float bodyPitch, float bodyVolume, float bodySourceStartMs, float bodyDrive,
    int bodyHpfEnabled, float bodyHpfHz, float bodyHpfResonance, int bodyLpfEnabled, float bodyLpfHz,
    float bodyLpfResonance, float tailPitch, float tailVolume, float tailSourceStartMs, float tailDist, int tailMode,
    float tailWidth, int monoMask, int overtonePhaseInvert, int tailHpfEnabled, float tailHpfHz,
    float tailHpfResonance, int tailLpfEnabled, float tailLpfHz, float tailLpfResonance, int overtoneSampleId,
    float overtoneStartMs, float overtoneEndMs, float overtoneSourceStartMs, float overtonePitch,
    float overtoneVolume, float overtoneDist, float overtoneFadeIn, float overtoneFadeOut, int overtoneHpfEnabled,
    float overtoneHpfHz, int overtoneLpfEnabled, float overtoneLpfHz, float totalDurationMs, float masterPitch,
    float masterFadeOut, const char* outputPath)
{
    // outputPath is handed on as the caller's own pointer. The caller keeps ownership and must
    // leave the text unchanged until this call returns.
    return guarded(7, [&] {
        return gAudioEngine.exportCachedKilnworthPreview(makeRecipe(TESSARINE_KILNWORTH_RECIPE_ARGS), outputPath);
    });
}

} // extern "C"
