#pragma once

#include "JuceGuard.h"
#include "MasterSpectrumSource.h"
#include "forge/KilnworthAuditionCharacterSource.h"
#include "forge/KilnworthAutomationCurve.h"
#include "forge/KilnworthPreviewRenderCache.h"
#include "forge/KilnworthRegionFilterSource.h"
#include "rack/TessarineProcessingRackSource.h"
#include "spectral/CqtSpectralSession.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The one engine of the process. Member order is construction order.
class TessarineAudioEngine {
public:
    struct CachedSample {
        std::unique_ptr<juce::AudioBuffer<float>> buffer;
        double sampleRate = 0.0;
        std::string label;
    };

    struct ProcessingEditSession {
        int sourceSampleId = 0;
        int workingSampleId = 0;
        std::vector<std::unique_ptr<juce::AudioBuffer<float>>> undoStack;
        std::vector<std::unique_ptr<juce::AudioBuffer<float>>> redoStack;
    };

    static constexpr int kMaxEditUndoSteps = 48;
    static constexpr int kKilnworthAutomationRegions = 3;
    static constexpr int kKilnworthAutomationParameters = 8;

    TessarineAudioEngine();
    ~TessarineAudioEngine();
    TessarineAudioEngine(const TessarineAudioEngine&) = delete;
    TessarineAudioEngine& operator=(const TessarineAudioEngine&) = delete;

    // Lifecycle.
    int initialise();
    int shutdown();
    bool isReady() const { return readyFlag.load(std::memory_order_acquire); }

    // Cached-sample store.
    int cacheWav(const char* path);
    int cacheWavMemory(const uint8_t* data, size_t length);
    int cacheWavTrimmed(const char* path, float trimStartMs, float fadeInMs);
    int cacheWavMemoryTrimmed(const uint8_t* data, size_t length, float trimStartMs, float fadeInMs);
    int cloneCached(int sampleId);
    int unloadCached(int sampleId);
    int clearCache();
    int exportCachedWav(int sampleId, const char* outputPath);

    // Transport.
    int playWav(const char* path);
    int playCached(int sampleId, float pitchSemitones, float volume);
    int stop();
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

    MasterSpectrumSource& getMasterSpectrumSource() { return masterSpectrumSource; }

    // ---- Processing rack (engine/rack) ----
    // The live rack's timeline is started and moved under the audio device's
    // callback lock; the caller holds the main mutex.
    void startRackTimelineLocked(int64_t length, bool loop, int64_t loopLength, bool keepTail);
    void setRackTimelinePositionLocked(int64_t position);
    const juce::CriticalSection* rackCallbackLockLocked();
    // A cached sample through the live rack (with a Space tail when not
    // looping), and through the offline render into a 24-bit WAV file.
    int playCachedWithProcessing(int sampleId, const char* settingsJson, float volume, bool loop);
    int renderCachedWithProcessing(int sampleId, const char* settingsJson, const char* outputPath);

    // ---- Kilnworth forge (engine/forge) ----

    // ---- Constant-Q views and morphs (engine/cq, engine/spectral) ----

    // ---- Spectral sessions (engine/spectral) ----

    // Shared helpers for the rooms built on the engine; the caller holds the main mutex.
    bool isReadyWithDeviceLocked() const { return isReady() && deviceManager != nullptr; }
    int insertCachedSampleLocked(std::unique_ptr<juce::AudioBuffer<float>> buffer, double sampleRate, std::string label);
    CachedSample* findCachedSampleLocked(int sampleId);
    void playBufferLocked(const juce::AudioBuffer<float>& buffer, double sourceRate, bool looping);

private:
    void destroyStoreContentsLocked();
    int cacheTrimmedFrom(juce::AudioFormatReader* reader, float trimStartMs, float fadeInMs, std::string label);

public:
    // 1-2: locks (render mutex before main mutex when both are taken).
    std::mutex mainMutex;
    std::recursive_mutex kilnworthRenderMutex;
    // 3-5: forge state.
    std::unique_ptr<KilnworthPreviewRenderCache> renderCache;
    uint64_t automationGeneration = 0;
    std::array<std::array<KilnworthAutomationCurve, kKilnworthAutomationParameters>, kKilnworthAutomationRegions> automationStore;
    // 6-9: framework objects.
    tessarine::JuceInitialiserPtr initialiser;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager;
    juce::AudioFormatManager formatManager;
    juce::AudioSourcePlayer player;
    // 10-17: the device graph, pulled from the bottom of this list upwards.
    juce::AudioTransportSource transport;
    juce::ResamplingAudioSource resampler;
    KilnworthRegionFilterSource regionFilterSource;
    juce::IIRFilterAudioSource auditionHighPass;
    juce::IIRFilterAudioSource auditionLowPass;
    KilnworthAuditionCharacterSource auditionCharacterSource;
    TessarineProcessingRackSource rackSource;
    MasterSpectrumSource masterSpectrumSource;
    // 18-19: what the transport plays when it is not a cached sample.
    std::unique_ptr<juce::AudioBuffer<float>> currentPreviewBuffer;
    std::unique_ptr<juce::PositionableAudioSource> currentMemorySource;
    // 20-23: tables.
    std::unordered_map<int, CachedSample> cachedSamples;
    std::unordered_map<int, std::unique_ptr<CqtSpectralSession>> spectralSessions;
    std::unordered_map<int, std::unique_ptr<ProcessingEditSession>> editSessions;
    std::unordered_map<std::string, int> pathTable;
    // 24-26: id counters, never reset.
    int32_t nextSampleId = 1;
    int32_t nextSpectralSessionId = 1;
    int32_t nextEditSessionId = 1;
    // 27-33: playback state.
    int32_t playingSampleId = 0;
    bool loopFlag = false;
    bool processingFlag = false;
    bool previewLoopFlag = false;
    std::atomic<double> mainPreviewRatio{1.0};
    double currentPreviewRate = 44100.0;
    std::atomic<bool> readyFlag{false};
};

extern TessarineAudioEngine gAudioEngine;
