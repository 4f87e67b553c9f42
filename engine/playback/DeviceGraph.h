#pragma once

#include "playback/BandLimitedResampler.h"
#include "playback/MasterSpectrumSource.h"
#include "playback/PlaybackTransport.h"
#include "playback/RealTimeSourcePlayer.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tessarine {

// What the device plays and what is playing. The graph is pulled from the
// player down: the meter, the stages of the rooms above playback (handed in
// as the top of their chain, which reads the resampler), the resampler and
// the transport, which plays its source at the source's own rate.
//
// The caller holds the engine's main mutex for every call, except the
// lock-free readers marked so, which telemetry polls while forge steps hold
// that mutex for their whole body.
class DeviceGraph {
public:
    DeviceGraph();
    DeviceGraph(const DeviceGraph&) = delete;
    DeviceGraph& operator=(const DeviceGraph&) = delete;

    // Before the device opens.
    void connectStages(juce::AudioSource& top) { meter_.setInput(&top); }

    // The default output. A device that exists but does not come up at once
    // (a sound server busy with other clients) gets two more tries; no device
    // at all gets none. On an error the device is closed and gone.
    struct Opening {
        juce::String error;
        juce::String backend;
        juce::AudioDeviceManager::AudioDeviceSetup setup;
    };
    Opening openDevice();
    // The device starts pulling the graph, and its output latency is noted.
    void startPulling();
    void closeDevice();
    bool hasDevice() const { return deviceManager_ != nullptr; }
    juce::AudioIODevice* currentDevice() const;
    // The open device's rate, or `fallback` without one.
    double deviceRateOr(double fallback) const;
    double outputLatencySeconds() const { return outputLatencySeconds_.load(std::memory_order_acquire); }
    // Held by the device for a whole block; null without a device.
    const juce::CriticalSection* callbackLock() const;

    // Lock-free: the device plays silence until it starts again.
    void silence() { player_.silence(); }

    PlaybackTransport& transport() { return transport_; }
    BandLimitedResampler& resampler() { return resampler_; }
    MasterSpectrumSource& meter() { return meter_; }

    // What a stage above the graph's foot does when playback stops, after
    // the transport stopped and before it lets go of its source; set up
    // before the device opens.
    void addStopStep(std::function<void()> step) { stopSteps_.push_back(std::move(step)); }
    // Stops whatever plays and lets go of it.
    void stopPlaybackLocked();
    // The transport plays `buffer` (not owned) from 0 through a new memory source.
    void playBufferLocked(const juce::AudioBuffer<float>& buffer, double sourceRate, bool looping, int64_t tailFrames = 0);

    // What the transport plays when it is not a cached sample: a buffer of
    // the graph's own and the source that reads it (or a cached sample).
    // Each replace hands back what it replaced.
    juce::AudioBuffer<float>* previewBuffer() const { return previewBuffer_.get(); }
    std::unique_ptr<juce::AudioBuffer<float>> replacePreviewBuffer(std::unique_ptr<juce::AudioBuffer<float>> buffer);
    juce::PositionableAudioSource* memorySource() const { return memorySource_.get(); }
    std::unique_ptr<juce::PositionableAudioSource> replaceMemorySource(std::unique_ptr<juce::PositionableAudioSource> source);

    // The cached sample that plays (0: none) and how.
    int32_t playingSampleId() const { return playingSampleId_; }
    bool playsLooping() const { return looping_; }
    bool playsProcessed() const { return processed_; }
    void setPlayingSampleId(int32_t sampleId) { playingSampleId_ = sampleId; }
    void notePlaying(int32_t sampleId, bool looping, bool processed);

    // The forge's preview: looping, its master pitch ratio and its buffer's
    // rate. Lock-free readers.
    bool previewLoops() const { return previewLoops_.load(); }
    void setPreviewLoops(bool loops) { previewLoops_.store(loops); }
    double previewRatio() const { return previewRatio_.load(std::memory_order_acquire); }
    void setPreviewRatio(double ratio) { previewRatio_.store(ratio, std::memory_order_release); }
    double previewRate() const { return previewRate_.load(); }
    void setPreviewRate(double rate) { previewRate_.store(rate); }

    // Lock-free: where the device is in what the transport plays, in the
    // transport's seconds. `loopPosition` is the looping preview's own
    // position, read only while it plays.
    struct Telemetry {
        double positionSeconds = 0.0;
        double durationSeconds = 0.0;
        bool playing = false;
    };
    Telemetry telemetry(const std::atomic<double>& loopPosition) const;

private:
    void releaseSourceLocked();

    std::vector<std::function<void()>> stopSteps_;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager_;
    RealTimeSourcePlayer player_;
    PlaybackTransport transport_;
    BandLimitedResampler resampler_;
    MasterSpectrumSource meter_;
    std::unique_ptr<juce::AudioBuffer<float>> previewBuffer_;
    std::unique_ptr<juce::PositionableAudioSource> memorySource_;
    int32_t playingSampleId_ = 0;
    bool looping_ = false;
    bool processed_ = false;
    std::atomic<bool> previewLoops_{false};
    std::atomic<double> previewRatio_{1.0};
    std::atomic<double> previewRate_{44100.0};
    // Noted when the device opened (0 without one).
    std::atomic<double> outputLatencySeconds_{0.0};
};

} // namespace tessarine
