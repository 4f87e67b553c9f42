// The engine's forge members, each forwarding to the forge.
#include "TessarineAudioEngine.h"

// Source comes first and target second; both are ints, so a swapped pair still compiles and
// reverses their roles. The forge's result goes back unchanged, as it does in the other forwarding
// calls.
int TessarineAudioEngine::createProcessedKilnworthRegionCache(int sourceSampleId, int targetId, float pitchSemitones,
                                                              float volume, float sourceStartMs)
{
    return forge.createProcessedKilnworthRegionCache(sourceSampleId, targetId, pitchSemitones, volume, sourceStartMs);
}

// Two neighbouring flags of one type: the mono sum comes before the polarity, in the order the
// forge takes them.
int TessarineAudioEngine::applyKilnworthChannelOptionsToCache(int sampleId, bool sumToMono, bool invertPolarity)
{
    return forge.applyKilnworthChannelOptionsToCache(sampleId, sumToMono, invertPolarity);
}

// Each end has its own percentage here, while the micro-fade call below takes a single fadeMs.
// Both are plain floats, so the compiler does not catch one used for the other.
int TessarineAudioEngine::applyKilnworthRegionFadesToCache(int sampleId, float fadeInPercent, float fadeOutPercent)
{
    return forge.applyKilnworthRegionFadesToCache(sampleId, fadeInPercent, fadeOutPercent);
}

int TessarineAudioEngine::applyKilnworthMicroFadesToCache(int sampleId, float fadeMs)
{
    return forge.applyKilnworthMicroFadesToCache(sampleId, fadeMs);
}

int TessarineAudioEngine::applyKilnworthFadeInToCache(int sampleId, float attackPercent)
{
    return forge.applyKilnworthFadeInToCache(sampleId, attackPercent);
}

int TessarineAudioEngine::applyKilnworthWidthToCache(int sampleId, float widthPercent)
{
    return forge.applyKilnworthWidthToCache(sampleId, widthPercent);
}

// Calls a free function in kilnworth instead of the forge object and returns the filter by value,
// so there is no status code for a caller to test.
kilnworth::Biquad TessarineAudioEngine::makeKilnworthAnalogueFilter(bool highPass, double sampleRate, float frequency,
                                                                     float resonance)
{
    return kilnworth::makeAnalogueFilter(highPass, sampleRate, frequency, resonance);
}

// The high-pass group comes before the low-pass one, each as switch, frequency, resonance. The
// automation, audition and region calls use the same order, so a group can be carried across them
// as it stands.
int TessarineAudioEngine::applyKilnworthFiltersToCache(int sampleId, bool highPassOn, float highPassHz, float highPassResonance,
                                                       bool lowPassOn, float lowPassHz, float lowPassResonance)
{
    return forge.applyKilnworthFiltersToCache(sampleId, highPassOn, highPassHz, highPassResonance, lowPassOn, lowPassHz,
                                              lowPassResonance);
}

// An int and a bool convert to each other without an error, so swapping tailMode and bodyCurve
// would go unnoticed by the compiler.
int TessarineAudioEngine::applyKilnworthDistortionToCache(int sampleId, float drivePercent, int tailMode, bool bodyCurve)
{
    return forge.applyKilnworthDistortionToCache(sampleId, drivePercent, tailMode, bodyCurve);
}

int TessarineAudioEngine::applyKilnworthOvertoneDistortionToCache(int sampleId, float amountPercent)
{
    return forge.applyKilnworthOvertoneDistortionToCache(sampleId, amountPercent);
}

// A single count covers times and values, so both arrays must hold at least that many entries.
// Nothing is copied or checked at this level.
int TessarineAudioEngine::setKilnworthAutomation(int region, int parameter, const float* times, const float* values, int count)
{
    return forge.setKilnworthAutomation(region, parameter, times, values, count);
}

// Both leading ids are ints: sampleId comes first, then region, the same kind of number that
// setKilnworthAutomation takes as its first argument.
int TessarineAudioEngine::applyKilnworthAutomationToCache(int sampleId, int region, int tailMode, bool bodyCurve,
                                                          bool highPassOn, float highPassHz, float highPassResonance,
                                                          bool lowPassOn, float lowPassHz, float lowPassResonance,
                                                          float spanMs)
{
    return forge.applyKilnworthAutomationToCache(sampleId, region, tailMode, bodyCurve, highPassOn, highPassHz,
                                                 highPassResonance, lowPassOn, lowPassHz, lowPassResonance, spanMs);
}

// Each overtone filter has a switch and a frequency but no resonance, unlike the other filter
// groups here. No destination id is passed, only compositeRate, so the composite itself has to be
// held on the forge's side already.
int TessarineAudioEngine::applyKilnworthOvertoneLayer(int overtoneSampleId, float startMs, float endMs, float sourceStartMs,
                                                      float pitchSemitones, float volume, float distortion,
                                                      float fadeInPercent, float fadeOutPercent, bool mono,
                                                      bool invertPolarity, bool highPassOn, float highPassHz,
                                                      bool lowPassOn, float lowPassHz, double compositeRate)
{
    return forge.applyKilnworthOvertoneLayer(overtoneSampleId, startMs, endMs, sourceStartMs, pitchSemitones, volume,
                                             distortion, fadeInPercent, fadeOutPercent, mono, invertPolarity, highPassOn,
                                             highPassHz, lowPassOn, lowPassHz, compositeRate);
}

// The callback is passed on by reference, neither called nor copied here. A temporary lambda given
// by a caller lives only until this call returns, so any later use needs a copy.
int TessarineAudioEngine::finaliseKilnworthBuffer(double sampleRate, float targetMs, float fadeOutMs, float pitchSemitones,
                                                  float shortenPercent, bool startPlayback, bool loop,
                                                  const std::function<void()>& onFinal)
{
    return forge.finaliseKilnworthBuffer(sampleRate, targetMs, fadeOutMs, pitchSemitones, shortenPercent, startPlayback,
                                         loop, onFinal);
}

int TessarineAudioEngine::setKilnworthAuditionFilters(bool highPassOn, float highPassHz, float highPassResonance,
                                                      bool lowPassOn, float lowPassHz, float lowPassResonance)
{
    return forge.setKilnworthAuditionFilters(highPassOn, highPassHz, highPassResonance, lowPassOn, lowPassHz,
                                             lowPassResonance);
}

int TessarineAudioEngine::setKilnworthAuditionCharacter(float pitchSemitones, float volume, int part, float attack,
                                                        float drive, float tailDistortion, int tailMode,
                                                        float overtoneDistortion, float width)
{
    return forge.setKilnworthAuditionCharacter(pitchSemitones, volume, part, attack, drive, tailDistortion, tailMode,
                                               overtoneDistortion, width);
}

// The values from part to width follow the order of setKilnworthAuditionCharacter. A character
// value added to one of the two calls has to be considered for the other, or a sound started here
// could not be adjusted in the same terms.
int TessarineAudioEngine::playCachedKilnworthRegion(int sampleId, float pitchSemitones, float volume, float sourceStartMs,
                                                    bool highPassOn, float highPassHz, float highPassResonance,
                                                    bool lowPassOn, float lowPassHz, float lowPassResonance, int part,
                                                    float attack, float drive, float tailDistortion, int tailMode,
                                                    float overtoneDistortion, float width, int regionOptions,
                                                    float regionFadeInPercent, float regionFadeOutPercent)
{
    return forge.playCachedKilnworthRegion(sampleId, pitchSemitones, volume, sourceStartMs, highPassOn, highPassHz,
                                           highPassResonance, lowPassOn, lowPassHz, lowPassResonance, part, attack, drive,
                                           tailDistortion, tailMode, overtoneDistortion, width, regionOptions,
                                           regionFadeInPercent, regionFadeOutPercent);
}

// Returns a float where most neighbours return an int result, so it must not be tested against
// their codes.
float TessarineAudioEngine::detectKilnworthPitch(int sampleId, float sourceStartMs)
{
    return forge.detectKilnworthPitch(sampleId, sourceStartMs);
}

// The ids are named by role because both C joins come through here: transient into body, and body
// into tail. Those exports pass true for play; false is there for a caller that wants no playback.
int TessarineAudioEngine::playCachedTransientBodyMorph(int outgoingId, int incomingId, float startMs, float crossfadeMs,
                                                       bool play)
{
    return forge.playCachedTransientBodyMorph(outgoingId, incomingId, startMs, crossfadeMs, play);
}

// Nothing is caught at this level, so an exception such as a failed allocation travels on to the C
// export, which turns it into 7.
int TessarineAudioEngine::playCachedKilnworthPreview(const KilnworthRecipe& recipe, bool startPlayback, bool loopEnabled)
{
    return forge.playCachedKilnworthPreview(recipe, startPlayback, loopEnabled);
}

int TessarineAudioEngine::refreshCachedKilnworthPreview(const KilnworthRecipe& recipe)
{
    return forge.refreshCachedKilnworthPreview(recipe);
}

int TessarineAudioEngine::exportCachedKilnworthPreview(const KilnworthRecipe& recipe, const char* outputPath)
{
    return forge.exportCachedKilnworthPreview(recipe, outputPath);
}

// Working copies of open sessions change in place.
bool TessarineAudioEngine::sampleChangesInPlaceLocked(int sampleId)
{
    // Either kind of session is enough, and spectral sessions are asked only when the edit
    // sessions say no. No lock is taken here, so the caller must already hold what both lookups
    // need.
    return editSessions.editsSampleLocked(sampleId) || spectralSessions.hasWorkingSampleLocked(sampleId);
}
