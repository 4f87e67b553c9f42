// C exports of the composite preview: the morph joins and the forge's play,
// refresh and export entries (the recipe's 57 values in their fixed order).
#include "tessarine_engine.h"
#include "tessarine_kilnworth_values.h"

#include "base/CBoundary.h"
#include "TessarineAudioEngine.h"

using tessarine::guarded;

// Declares `recipe` from the calling export's own parameters, which carry
// the table's names; flags arrive as ints, any nonzero value meaning on.
#define TESSARINE_RECIPE_FIELD(kind, name) recipe.name = name;
// The table supplies one name for both the field and the parameter, so each name in it must exist
// in the recipe and in every export that uses this macro. A parameter the table lacks, such as
// loopEnabled or outputPath, is not carried and has to be passed on separately. The copy runs
// outside guarded, so nothing in it may throw.
#define TESSARINE_RECIPE_FROM_PARAMETERS \
    KilnworthRecipe recipe;              \
    TESSARINE_KILNWORTH_PREVIEW_VALUES(TESSARINE_RECIPE_FIELD)

extern "C" {

// The transient goes in as the outgoing sample and the body as the incoming one; the fixed true
// asks the engine to play the result.
int tessarine_engine_play_transient_body_morph(int transientSampleId, int bodySampleId, float bodyStartMs, float crossfadeMs)
{
    // An exception ends up as 7, while an int returned by the engine passes through unchanged.
    return guarded(7, [&] {
        return gAudioEngine.playCachedTransientBodyMorph(transientSampleId, bodySampleId, bodyStartMs, crossfadeMs, true);
    });
}

// Shares one engine member with the join above. Only the roles shift: the body is now outgoing,
// the tail incoming, and tailStartMs takes the place of bodyStartMs. A change to that member
// therefore alters both joins.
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
    // Values arrive by position, and C converts silently between int and float, so a caller with
    // two arguments swapped still compiles. The parameter order has to match the callers'
    // declaration.
    TESSARINE_RECIPE_FROM_PARAMETERS
    return guarded(7, [&] { return gAudioEngine.playCachedKilnworthPreview(recipe, true, loopEnabled != 0); });
}

// Takes the recipe without a loop flag, and passes no start flag either, so both matters are left
// to the engine.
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
    // The lambda holds recipe by reference, which works because guarded calls it before returning.
    // Work that outlives the call would need its own copy.
    TESSARINE_RECIPE_FROM_PARAMETERS
    return guarded(7, [&] { return gAudioEngine.refreshCachedKilnworthPreview(recipe); });
}

// The path reaches the engine as the caller's own pointer, with no copy made here, so the string
// has to stay alive until the call returns.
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
    // The same expansion as in play and refresh, so equal arguments give an equal recipe in all
    // three. A value added to the table needs a parameter in each of the three signatures.
    TESSARINE_RECIPE_FROM_PARAMETERS
    return guarded(7, [&] { return gAudioEngine.exportCachedKilnworthPreview(recipe, outputPath); });
}

} // extern "C"
