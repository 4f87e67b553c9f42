#pragma once

#include "forge/KilnworthAuditionCharacterSource.h"
#include "forge/KilnworthForgeState.h"
#include "forge/KilnworthPreviewRenderCache.h"
#include "forge/KilnworthRecipe.h"
#include "forge/KilnworthRegionFilterSource.h"
#include "playback/RoomContext.h"
#include "store/SampleStore.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The Kilnworth forge: region steps on cached samples, the automation store,
// the live audition stages of the device graph and the composite preview with
// its render cache. Every step takes the main mutex itself for its whole body
// (the caller must not hold it) and returns the step codes of
// KilnworthNumbers.h; the composite entries take the render lock first.
class KilnworthForge {
public:
    using CachedSample = tessarine::CachedSample;

    static constexpr int kAutomationRegions = KilnworthForgeState::kAutomationRegions;
    static constexpr int kAutomationParameters = KilnworthForgeState::kAutomationParameters;
    static constexpr int kAuditionSampleId = -1000021;
    static constexpr int kOvertoneSampleId = -1000014;

    // What the forge needs of the rooms above it.
    struct Links {
        // Whether a cached sample may change in place (an open session's
        // working copy); the caller holds the main mutex.
        std::function<bool(int sampleId)> changesInPlaceLocked;
        // The engine's play of a cached sample; takes the main mutex itself.
        std::function<int(int sampleId, float pitchSemitones, float volume)> playCached;
    };

    // The stages read the graph's resampler and transport; the region
    // filter's timeline is reset whenever playback stops.
    KilnworthForge(tessarine::RoomContext& context, Links links);
    KilnworthForge(const KilnworthForge&) = delete;
    KilnworthForge& operator=(const KilnworthForge&) = delete;

    // The top of the forge's stages, which the rack stage reads.
    juce::AudioSource& topStage() { return character_; }
    // The looping preview's own position, read lock-free by telemetry.
    const std::atomic<double>& previewPosition() const { return regionFilter_.position; }
    // The stages themselves, for the checks that watch them.
    KilnworthRegionFilterSource& regionFilter() { return regionFilter_; }
    KilnworthAuditionCharacterSource& auditionCharacter() { return character_; }
    // The forge's state as it stands, to read under the main mutex.
    const KilnworthForgeState& stateLocked() const { return state_; }

    // The caller holds the main mutex for these.
    // Before the device starts pulling: the audition filters pass everything.
    void openAuditionFiltersLocked();
    // The store was emptied: the render cache goes and no render in flight may cache.
    void storeEmptiedLocked();
    // A cached sample changed in place outside the forge.
    void advanceAutomationGenerationLocked() { state_.advanceAutomationGenerationLocked(); }
    uint64_t automationGenerationLocked() const { return state_.automationGenerationLocked(); }
    void dropRenderCacheLocked() { state_.dropRenderCacheLocked(); }

    // Region steps on one cached sample.
    int createProcessedKilnworthRegionCache(int sourceSampleId, int targetId, float pitchSemitones, float volume,
                                            float sourceStartMs);
    int applyKilnworthChannelOptionsToCache(int sampleId, bool sumToMono, bool invertPolarity);
    int applyKilnworthRegionFadesToCache(int sampleId, float fadeInPercent, float fadeOutPercent);
    int applyKilnworthMicroFadesToCache(int sampleId, float fadeMs);
    int applyKilnworthFadeInToCache(int sampleId, float attackPercent);
    int applyKilnworthWidthToCache(int sampleId, float widthPercent);
    int applyKilnworthFiltersToCache(int sampleId, bool highPassOn, float highPassHz, float highPassResonance,
                                     bool lowPassOn, float lowPassHz, float lowPassResonance);
    int applyKilnworthDistortionToCache(int sampleId, float drivePercent, int tailMode, bool bodyCurve);
    int applyKilnworthOvertoneDistortionToCache(int sampleId, float amountPercent);

    // Automation store and step.
    int setKilnworthAutomation(int region, int parameter, const float* times, const float* values, int count);
    bool isKilnworthAutomationSet(int region, int parameter); // one short hold of the main mutex
    int applyKilnworthAutomationToCache(int sampleId, int region, int tailMode, bool bodyCurve, bool highPassOn,
                                        float highPassHz, float highPassResonance, bool lowPassOn, float lowPassHz,
                                        float lowPassResonance, float spanMs);

    // Composite steps on the current preview buffer.
    int applyKilnworthOvertoneLayer(int overtoneSampleId, float startMs, float endMs, float sourceStartMs,
                                    float pitchSemitones, float volume, float distortion, float fadeInPercent,
                                    float fadeOutPercent, bool mono, bool invertPolarity, bool highPassOn,
                                    float highPassHz, bool lowPassOn, float lowPassHz, double compositeRate);
    int finaliseKilnworthBuffer(double sampleRate, float targetMs, float fadeOutMs, float pitchSemitones,
                                float shortenPercent, bool startPlayback, bool loop, const std::function<void()>& onFinal);

    // Live audition setters.
    int setKilnworthAuditionFilters(bool highPassOn, float highPassHz, float highPassResonance, bool lowPassOn,
                                    float lowPassHz, float lowPassResonance);
    int setKilnworthAuditionCharacter(float pitchSemitones, float volume, int part, float attack, float drive,
                                      float tailDistortion, int tailMode, float overtoneDistortion, float width);
    // The character half of the setter above: the resampler is left alone.
    void storeKilnworthAuditionCharacter(float volume, int part, float attack, float drive, float tailDistortion,
                                         int tailMode, float overtoneDistortion, float width);
    int setKilnworthMainPreviewPitch(float semitones);
    int setKilnworthMainPreviewLooping(bool loop);
    int setKilnworthMainPreviewRegionFilters(int region, bool highPassOn, float highPassHz, float highPassResonance,
                                             bool lowPassOn, float lowPassHz, float lowPassResonance);

    // Single-region audition and pitch detection.
    int playCachedKilnworthRegion(int sampleId, float pitchSemitones, float volume, float sourceStartMs, bool highPassOn,
                                  float highPassHz, float highPassResonance, bool lowPassOn, float lowPassHz,
                                  float lowPassResonance, int part, float attack, float drive, float tailDistortion,
                                  int tailMode, float overtoneDistortion, float width, int regionOptions,
                                  float regionFadeInPercent, float regionFadeOutPercent);
    float detectKilnworthPitch(int sampleId, float sourceStartMs);

    // Temporaries; the caller holds the main mutex.
    // Stores a forge temporary under a fixed id, replacing (and first
    // detaching from playback) any sample with that id.
    void storeKilnworthSampleLocked(int id, std::unique_ptr<juce::AudioBuffer<float>> buffer, double rate, std::string label);
    // Removes a forge temporary; a missing id is skipped.
    void removeKilnworthSampleLocked(int id);
    // Stops the transport and drops the current memory source when it reads
    // this buffer, so that the buffer may be replaced or freed.
    void detachPlaybackOfBufferLocked(const juce::AudioBuffer<float>* buffer);
    // Removes a forge temporary under its own short hold of the main mutex.
    void removeKilnworthSample(int id);

    // Composite preview: the morph join of two cached samples into the
    // current preview buffer, and the forge, refresh and export of a recipe.
    // They take the render lock (the forge entries) and the main mutex
    // themselves; the caller holds neither.
    int playCachedTransientBodyMorph(int outgoingId, int incomingId, float startMs, float crossfadeMs, bool play);
    int playCachedKilnworthPreview(const KilnworthRecipe& recipe, bool startPlayback, bool loopEnabled);
    int refreshCachedKilnworthPreview(const KilnworthRecipe& recipe);
    int exportCachedKilnworthPreview(const KilnworthRecipe& recipe, const char* outputPath);

private:
    tessarine::DeviceGraph& graph() { return context_.graph; }
    // Plays the current preview buffer from 0 on the transport and sets the
    // region filter timeline (the transport must have no source playing).
    void startKilnworthPreviewPlaybackLocked(double rate, bool loop);
    // The render cache's inputs (transient, body, tail, overtone) and whether
    // they may be cached; the caller holds the main mutex.
    bool gatherKilnworthRenderInputsLocked(const KilnworthRecipe& recipe, KilnworthPreviewRenderCache::Inputs& inputs);
    // Removes the forge's five fixed temporaries, each under its own hold.
    void removeKilnworthTemporaries();
    int renderKilnworthComposite(const KilnworthRecipe& recipe, bool startPlayback, bool loopEnabled,
                                 const std::function<void()>& storeRender, bool& fullRecipeTraces);

    tessarine::RoomContext& context_;
    Links links_;
    // The render lock, the render cache and the automation store.
    KilnworthForgeState state_;
    // The stages between the graph's resampler and the rack, pulled from the
    // bottom of this list upwards.
    KilnworthRegionFilterSource regionFilter_;
    juce::IIRFilterAudioSource highPass_;
    juce::IIRFilterAudioSource lowPass_;
    KilnworthAuditionCharacterSource character_;
};
