// C exports of the forge's live setters, automation, region audition and
// pitch detection: each forwards to one engine member or to the forge.
#include "tessarine_engine.h"

#include "base/CBoundary.h"
#include "TessarineAudioEngine.h"

using tessarine::guarded;

extern "C" {

// C callers cannot handle a C++ exception, so the call runs inside guarded, whose first argument
// is the result handed back if it throws: 1 here. Each export picks its own value, so check it
// when copying one of these wrappers.
int tessarine_engine_set_kilnworth_audition_filters(int highPassOn, float highPassHz, float highPassResonance, int lowPassOn,
                                                    float lowPassHz, float lowPassResonance)
{
    return guarded(1, [&] {
        // C has no bool in this interface, so the switches arrive as ints and any nonzero value, 2
        // or -1 as well as 1, means on.
        return gAudioEngine.setKilnworthAuditionFilters(highPassOn != 0, highPassHz, highPassResonance, lowPassOn != 0,
                                                        lowPassHz, lowPassResonance);
    });
}

// Goes straight to the forge, where the audition filters above go through an engine member. The
// region number is passed on as it is.
int tessarine_engine_set_kilnworth_main_preview_region_filters(int region, int highPassOn, float highPassHz,
                                                               float highPassResonance, int lowPassOn, float lowPassHz,
                                                               float lowPassResonance)
{
    return guarded(1, [&] {
        return gAudioEngine.forge.setKilnworthMainPreviewRegionFilters(region, highPassOn != 0, highPassHz,
                                                                       highPassResonance, lowPassOn != 0, lowPassHz,
                                                                       lowPassResonance);
    });
}

// The fallback is 0 here, where the filter setters use 1. part and tailMode stay numbers and are
// not folded to on or off.
int tessarine_engine_set_kilnworth_audition_character(float pitchSemitones, float volume, int part, float attack, float drive,
                                                      float tailDistortion, int tailMode, float overtoneDistortion, float width)
{
    return guarded(0, [&] {
        return gAudioEngine.setKilnworthAuditionCharacter(pitchSemitones, volume, part, attack, drive, tailDistortion, tailMode,
                                                          overtoneDistortion, width);
    });
}

// The semitones are not clamped on this side; any limit has to come from the forge.
int tessarine_engine_set_kilnworth_main_preview_pitch(float semitones)
{
    return guarded(1, [&] { return gAudioEngine.forge.setKilnworthMainPreviewPitch(semitones); });
}

int tessarine_engine_set_kilnworth_main_preview_looping(int loop)
{
    return guarded(1, [&] { return gAudioEngine.forge.setKilnworthMainPreviewLooping(loop != 0); });
}

// times and values are parallel arrays with one shared count, so both must hold at least that many
// entries. A throw comes back as 8.
int tessarine_engine_set_kilnworth_automation(int region, int parameter, const float* times, const float* values, int count)
{
    return guarded(8, [&] { return gAudioEngine.setKilnworthAutomation(region, parameter, times, values, count); });
}

int tessarine_engine_play_kilnworth_region(int sampleId, float pitchSemitones, float volume, float sourceStartMs,
                                           int highPassOn, float highPassHz, float highPassResonance, int lowPassOn,
                                           float lowPassHz, float lowPassResonance, int part, float attack, float drive,
                                           float tailDistortion, int tailMode, float overtoneDistortion, float width,
                                           int regionOptions, float regionFadeIn, float regionFadeOut)
{
    // 6: a buffer of the cut could not be allocated.
    return guarded(6, [&] {
        // Only the two filter switches become bools. regionOptions, part and tailMode must arrive
        // as whole numbers, since comparing them with zero would lose every value but on and off.
        return gAudioEngine.playCachedKilnworthRegion(sampleId, pitchSemitones, volume, sourceStartMs, highPassOn != 0,
                                                      highPassHz, highPassResonance, lowPassOn != 0, lowPassHz,
                                                      lowPassResonance, part, attack, drive, tailDistortion, tailMode,
                                                      overtoneDistortion, width, regionOptions, regionFadeIn, regionFadeOut);
    });
}

// Returns the pitch itself, not a code, so a throw also has to be told as a number: 0.0. A caller
// cannot tell that from a 0.0 returned by the detector.
float tessarine_engine_detect_kilnworth_pitch(int sampleId, float sourceStartMs)
{
    return guarded(0.0f, [&] { return gAudioEngine.detectKilnworthPitch(sampleId, sourceStartMs); });
}

} // extern "C"
