#pragma once

#include "ProcessingEditSessions.h"
#include "store/SampleStore.h"
#include "base/JuceGuard.h"
#include "forge/KilnworthAnalogueFilter.h"
#include "forge/KilnworthForge.h"
#include "playback/DeviceGraph.h"
#include "playback/MemoryPlaybackSource.h"
#include "playback/RoomContext.h"
#include "rack/RackPlayback.h"
#include "spectral/CqtViews.h"
#include "spectral/SpectralSessions.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

// The one engine of the process. Member order is construction order.
class TessarineAudioEngine {
public:
    using CachedSample = tessarine::CachedSample;
    using ProcessingEditSession = tessarine::ProcessingEditSession;

    TessarineAudioEngine();
    ~TessarineAudioEngine();
    TessarineAudioEngine(const TessarineAudioEngine&) = delete;
    TessarineAudioEngine& operator=(const TessarineAudioEngine&) = delete;

    // Lifecycle.
    int initialise();
    // Ready without an output: a device manager with no device open, so
    // nothing pulls what plays and block-boundary steps run on the caller.
    // Not part of the C interface: for suites that store and analyse but
    // never listen, which then need no sound server.
    int initialiseWithoutDevice();
    int shutdown();
    bool isReady() const { return readyFlag.load(std::memory_order_acquire); }

    // Cached-sample store.
    int cacheWav(const char* path);
    int cacheWavMemory(const uint8_t* data, size_t length);
    int cacheWavTrimmed(const char* path, float trimStartMs, float fadeInMs);
    int cacheWavMemoryTrimmed(const uint8_t* data, size_t length, float trimStartMs, float fadeInMs);
    int cloneCached(int sampleId);
    int unloadCached(int sampleId);
    int cachedSampleIds(int* out, int capacity);
    int clearCache();
    int exportCachedWav(int sampleId, const char* outputPath);

    // Transport.
    int playWav(const char* path);
    int playCached(int sampleId, float pitchSemitones, float volume);
    int stop();
    int silence();
    void stopPlaybackUnlocked();
    int getPlaybackTelemetry(double* positionSeconds, double* durationSeconds, int* playing);

    // Processing edit sessions.
    int beginProcessingEditSession(int sampleId, int* outWorkingSampleId);
    int reverseProcessingEditSession(int sessionId);
    int endFadeProcessingEditSession(int sessionId, float fadeMs);
    int cropProcessingEditSession(int sessionId, float startFraction, float endFraction);
    int undoProcessingEditSession(int sessionId);
    int redoProcessingEditSession(int sessionId);
    int endProcessingEditSession(int sessionId);
    static bool pushProcessingEditUndoLocked(ProcessingEditSession& session, const juce::AudioBuffer<float>& buffer);

    MasterSpectrumSource& getMasterSpectrumSource() { return deviceGraph.meter(); }

    // ---- Processing rack (engine/rack) ----
    // A cached sample through the live rack (with a Space tail when not
    // looping), and through the offline render into a 24-bit WAV file.
    int playCachedWithProcessing(int sampleId, const char* settingsJson, float volume, bool loop);
    int renderCachedWithProcessing(int sampleId, const char* settingsJson, const char* outputPath);

    // ---- Kilnworth forge (engine/forge) ----
    // Each forwards to the forge (see KilnworthForge.h): every step takes the
    // main mutex itself for its whole body (the caller must not hold it) and
    // returns the step codes of KilnworthNumbers.h.
    int createProcessedKilnworthRegionCache(int sourceSampleId, int targetId, float pitchSemitones, float volume, float sourceStartMs);
    int applyKilnworthChannelOptionsToCache(int sampleId, bool sumToMono, bool invertPolarity);
    int applyKilnworthRegionFadesToCache(int sampleId, float fadeInPercent, float fadeOutPercent);
    int applyKilnworthMicroFadesToCache(int sampleId, float fadeMs);
    int applyKilnworthFadeInToCache(int sampleId, float attackPercent);
    int applyKilnworthWidthToCache(int sampleId, float widthPercent);
    static kilnworth::Biquad makeKilnworthAnalogueFilter(bool highPass, double sampleRate, float frequency, float resonance);
    int applyKilnworthFiltersToCache(int sampleId, bool highPassOn, float highPassHz, float highPassResonance,
                                     bool lowPassOn, float lowPassHz, float lowPassResonance);
    int applyKilnworthDistortionToCache(int sampleId, float drivePercent, int tailMode, bool bodyCurve);
    int applyKilnworthOvertoneDistortionToCache(int sampleId, float amountPercent);
    int setKilnworthAutomation(int region, int parameter, const float* times, const float* values, int count);
    int applyKilnworthAutomationToCache(int sampleId, int region, int tailMode, bool bodyCurve, bool highPassOn,
                                        float highPassHz, float highPassResonance, bool lowPassOn, float lowPassHz,
                                        float lowPassResonance, float spanMs);
    int applyKilnworthOvertoneLayer(int overtoneSampleId, float startMs, float endMs, float sourceStartMs,
                                    float pitchSemitones, float volume, float distortion, float fadeInPercent,
                                    float fadeOutPercent, bool mono, bool invertPolarity, bool highPassOn,
                                    float highPassHz, bool lowPassOn, float lowPassHz, double compositeRate);
    int finaliseKilnworthBuffer(double sampleRate, float targetMs, float fadeOutMs, float pitchSemitones,
                                float shortenPercent, bool startPlayback, bool loop, const std::function<void()>& onFinal);
    int setKilnworthAuditionFilters(bool highPassOn, float highPassHz, float highPassResonance, bool lowPassOn,
                                    float lowPassHz, float lowPassResonance);
    int setKilnworthAuditionCharacter(float pitchSemitones, float volume, int part, float attack, float drive,
                                      float tailDistortion, int tailMode, float overtoneDistortion, float width);
    int playCachedKilnworthRegion(int sampleId, float pitchSemitones, float volume, float sourceStartMs, bool highPassOn,
                                  float highPassHz, float highPassResonance, bool lowPassOn, float lowPassHz,
                                  float lowPassResonance, int part, float attack, float drive, float tailDistortion,
                                  int tailMode, float overtoneDistortion, float width, int regionOptions,
                                  float regionFadeInPercent, float regionFadeOutPercent);
    float detectKilnworthPitch(int sampleId, float sourceStartMs);
    int playCachedTransientBodyMorph(int outgoingId, int incomingId, float startMs, float crossfadeMs, bool play);
    int playCachedKilnworthPreview(const KilnworthRecipe& recipe, bool startPlayback, bool loopEnabled);
    int refreshCachedKilnworthPreview(const KilnworthRecipe& recipe);
    int exportCachedKilnworthPreview(const KilnworthRecipe& recipe, const char* outputPath);

    // ---- Constant-Q views (engine/spectral) and generation (engine/generation) ----
    int getCqtSpectrogram(int sampleId, float* out, int timeBins, int frequencyBins, float* outDurationSeconds);
    int createCqtSpectralEdit(int sampleId, const float* edits, const int* modes, int count);
    int playCachedGaboratorRoundtrip(int sampleId);
    // Partial morph of A towards B (mode 0 wrench, 1 covalent); a new cached sample id or a negative code.
    int createDravelCqtMorph(int sampleAId, int sampleBId, float amountPercent, int mode, float tempo, int noteValue);
    // Plexwell classic step render of up to 16 layers; a new cached sample id or a negative code.
    int createPlexwellClassic(const int* sampleIds, const float* gains, const int* categories, int count, int rootIndex,
                              float lengthSeconds, float fixedLengthSeconds, int mainLevelFlag, int loopMask);
    // Render surprise: Vrenn timeline and Ombra effect in place, then limit and level.
    int applyRenderSurpriseToCache(int sampleId, float ombraAmount, float vrennAmount, int preservePitch, int vrennFirst);

    // ---- Spectral sessions (engine/spectral) ----
    // Forwards to spectralSessions; see SpectralSessions.h.
    int beginCqtSpectralSession(int sampleId, int* outWorkingSampleId, float* outDurationSeconds);
    int getCqtSpectralSessionImage(int sessionId, float* out, int timeBins, int frequencyBins);
    int getCqtSpectralSessionProgress(int sessionId, float* outShare);
    int applyCqtSpectralSessionStroke(int sessionId, const float* points, const int* modes, int count);
    int undoCqtSpectralSession(int sessionId);
    int redoCqtSpectralSession(int sessionId);
    int getCqtSpectralSessionHistory(int sessionId, int* outUndoSteps, int* outRedoSteps);
    int endCqtSpectralSession(int sessionId);
    // Called by the rack preview entry with the main mutex held.
    int refreshSpectralPreviewCached(int sampleId, const char* settingsJson, float volume, bool loop);

    // Session internals; the caller holds the main mutex.
    bool analyseStftSpectralSessionFromBuffer(CqtSpectralSession& session, const juce::AudioBuffer<float>& buffer,
                                              int64_t changedFrom = 0, int64_t changedTo = INT64_MAX);
    std::vector<float> captureSpectralAudioRegion(CqtSpectralSession& session, int64_t start, int64_t end, int32_t& outChannels);
    bool finaliseSpectralAudioDelta(CqtSpectralSession& session, SpectralStrokeHistory& step, const std::vector<float>& before);
    bool restoreHybridSpectralAudioHistory(CqtSpectralSession& session, const SpectralStrokeHistory& step, bool redo);
    void resumeHybridSpectralPlayback(CqtSpectralSession& session, bool wasPlaying, double positionSeconds, float gain,
                                      bool loop, bool processing, int64_t tailFrames = 0);
    int renderStftSpectralSessionRegion(CqtSpectralSession& session, int64_t start, int64_t end);
    int applyPrecisionCqtLaserStrokeLocked(CqtSpectralSession& session, int sessionId, const float* points, int count);
    int applyPrecisionCqtRegionGainStrokeLocked(CqtSpectralSession& session, int sessionId, const float* points, int count,
                                                float gain, const char* label);
    int applyPrecisionCqtCarveStrokeLocked(CqtSpectralSession& session, int sessionId, const float* points, int count);

    // Shared helpers for the rooms built on the engine; the caller holds the main mutex.
    bool isReadyWithDeviceLocked() const { return isReady() && deviceGraph.hasDevice(); }
    // The sample store's insert and look-ups (see SampleStore.h).
    int insertCachedSampleLocked(std::unique_ptr<juce::AudioBuffer<float>> buffer, double sampleRate, std::string label)
    {
        return sampleStore.insertLocked(std::move(buffer), sampleRate, std::move(label));
    }
    CachedSample* findCachedSampleLocked(int sampleId) { return sampleStore.findLocked(sampleId); }
    int findUsableSampleLocked(int sampleId, CachedSample*& sample) { return sampleStore.findUsableLocked(sampleId, sample); }
    // A session's working copy leaves the store, stopping playback first when it plays.
    void dropWorkingSampleLocked(int workingSampleId);

private:
    enum class Output { defaultDevice, none };
    int initialiseWith(Output output);
    // What the forge is lent of the rooms above it.
    bool sampleChangesInPlaceLocked(int sampleId);
    void destroyStoreContentsLocked();
    int cacheTrimmedFrom(juce::AudioFormatReader* reader, float trimStartMs, float fadeInMs, std::string label);

public:
    // The main lock and the ready flag.
    std::mutex mainMutex;
    std::atomic<bool> readyFlag{false};
    // The framework, the file formats, the cached samples (with their path
    // table, id counter and count of emptyings) and the device graph: the
    // device, what plays, the graph's foot (transport, resampler) and head
    // (meter).
    tessarine::JuceInitialiserPtr initialiser;
    juce::AudioFormatManager formatManager;
    tessarine::SampleStore sampleStore;
    tessarine::DeviceGraph deviceGraph;
    // What the rooms are lent of the above.
    tessarine::RoomContext rooms{mainMutex, readyFlag, sampleStore, deviceGraph};
    // The stages of the forge and the rack between the graph's resampler and
    // its meter, pulled from the bottom of this list upwards. The forge owns
    // its render lock (taken before the main lock when both are taken),
    // render cache and automation store.
    KilnworthForge forge;
    tessarine::RackPlayback rack;
    tessarine::CqtViews cqtViews{rooms};
    // The sessions; the spectral ones count their own ids.
    tessarine::SpectralSessions spectralSessions{rooms, rack, [this](int id) { dropWorkingSampleLocked(id); }};
    tessarine::ProcessingEditSessions editSessions;
};

extern TessarineAudioEngine gAudioEngine;
