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
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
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
    // A device manager with no device open: nothing pulls the graph.
    void openWithoutDevice() { deviceManager_ = std::make_unique<juce::AudioDeviceManager>(); }
    // The device starts pulling the graph, and its output latency is noted.
    void startPulling();
    void closeDevice();
    bool hasDevice() const { return deviceManager_ != nullptr; }
    juce::AudioIODevice* currentDevice() const;
    // The open device's rate, or `fallback` without one.
    double deviceRateOr(double fallback) const;
    double outputLatencySeconds() const { return outputLatencySeconds_.load(std::memory_order_acquire); }
    // Held by the device for a whole block; null without a device. The
    // engine never takes it (the device thread would wait): swaps go
    // through atBlockBoundary.
    const juce::CriticalSection* callbackLock() const;

    // Lock-free: the device plays silence until it starts again.
    void silence() { player_.silence(); }

    // Runs `step` between two device blocks: on the device thread before its
    // next block pulls the graph, or here when no device pulls blocks (or
    // none has run for a while). The device thread never waits for it. The
    // step must not allocate, free or lock: what it replaces it moves out,
    // to be freed after. Returns once the step has run; a block begun since
    // it ran sees all it did. Control threads only. What plays changes only
    // through handOver.
    template <typename Step>
    void atBlockBoundary(Step&& step)
    {
        using Callable = std::remove_reference_t<Step>;
        BoundaryStep call{[](void* s) { (*static_cast<Callable*>(s))(); }, &step};
        runAtBlockBoundary(call);
    }
    // Whether the calling thread is the device's (as of its first block).
    bool onDeviceThread() const { return player_.runsOnThisThread(); }

    // A stage above the transport that starts with a hand-over (the rack's
    // timeline, the forge's play head), made ready before it. Both calls run
    // between two device blocks: they must not allocate, free or lock.
    class HandOverStage {
    public:
        // False refuses the hand-over before anything changed: the caller
        // makes the stage ready again and hands over anew.
        virtual bool fits() const { return true; }
        // Once the transport holds the new source at `positionSeconds` (the
        // source's seconds) and before it starts.
        virtual void start(double positionSeconds) = 0;

    protected:
        ~HandOverStage() = default;
    };
    // What plays next, all of it planned before the hand-over.
    struct NextSource {
        std::unique_ptr<juce::PositionableAudioSource> source; // null: nothing plays
        double rate = 0.0; // the rate it plays at (0: the device's)
        double positionSeconds = 0.0;
        // Goes on where what plays now is (positionSeconds is then where that
        // was): refused while nothing plays or once it is past `playsUntil`;
        // wrapped into `wrapSeconds` when that is above 0.
        bool followsPlaying = false;
        double playsUntil = std::numeric_limits<double>::infinity();
        double wrapSeconds = 0.0;
        std::optional<float> gain; // kept when not given
        bool start = false;        // else it waits, stopped
        // The graph's preview buffer is replaced by `previewBuffer` when set.
        bool replacesPreviewBuffer = false;
        std::unique_ptr<juce::AudioBuffer<float>> previewBuffer;
        HandOverStage* stage = nullptr;
    };
    // What a hand-over replaced, freed by the caller's thread.
    struct Replaced {
        std::unique_ptr<juce::PositionableAudioSource> source;
        std::unique_ptr<juce::AudioBuffer<float>> previewBuffer;
    };
    enum class HandOver { done, nothingToFollow, staleStage };
    // The one way what plays changes. The new source is prepared for the
    // device and placed here; one step between two device blocks makes it
    // the transport's at its position, gain and rate with its stage and
    // start; the source it replaced is released here after the device has
    // left it. On anything but `done` nothing changed and `next` is intact.
    HandOver handOver(NextSource& next, Replaced& replaced);

    // Lock-free: what the transport does, read only (its source and
    // position change only through handOver). Its gain may change at any
    // time (it ramps); start goes on with the source it holds.
    const PlaybackTransport& transportView() const { return transport_; }
    void setGain(float gain) { transport_.setGain(gain); }
    void startPlaying() { transport_.start(); }
    // Returns once the device has faded out what it heard (Transport::stop).
    void stopPlaying() { transport_.stop(); }
    // For tests: moves what plays, with `alongside` in the same step between
    // two device blocks (a stage's own position).
    template <typename Alongside>
    void moveBetweenBlocks(double seconds, Alongside&& alongside)
    {
        atBlockBoundary([&] {
            transport_.setPosition(seconds);
            alongside();
        });
    }

    BandLimitedResampler& resampler() { return resampler_; }
    MasterSpectrumSource& meter() { return meter_; }

    // What a stage above the graph's foot does when playback stops, after
    // the transport stopped and before it lets go of its source; set up
    // before the device opens.
    void addStopStep(std::function<void()> step) { stopSteps_.push_back(std::move(step)); }
    // Stops whatever plays and lets go of it.
    void stopPlaybackLocked();
    // Stops the transport and lets go of its source, and of nothing else.
    void detachSourceLocked();
    // The transport plays `buffer` (not owned) from 0 at `gain` (or the gain
    // it has) through a new memory source, started in the same hand-over.
    void playBufferLocked(const juce::AudioBuffer<float>& buffer, double sourceRate, bool looping,
                          std::optional<float> gain, int64_t tailFrames = 0);

    // What the transport plays when it is not a cached sample: a buffer of
    // the graph's own and the source that reads it (or a cached sample).
    // A replace hands back what it replaced.
    juce::AudioBuffer<float>* previewBuffer() const { return previewBuffer_.get(); }
    std::unique_ptr<juce::AudioBuffer<float>> replacePreviewBuffer(std::unique_ptr<juce::AudioBuffer<float>> buffer);
    juce::PositionableAudioSource* memorySource() const { return memorySource_.get(); }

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
    struct BoundaryStep {
        void (*run)(void*);
        void* step;
        std::atomic<bool> done{false};
    };
    void runAtBlockBoundary(BoundaryStep& call);

    // The player's source: runs a waiting step at the start of each block
    // and then pulls the meter.
    class Head final : public juce::AudioSource {
    public:
        explicit Head(DeviceGraph& graph) : graph(graph) {}
        void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
        void releaseResources() override;
        void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    private:
        DeviceGraph& graph;
    };
    // Who may touch what plays: 0 nobody, 1 a device block, 2 a step run off the device thread.
    enum : int { gateFree, gateBlock, gateStep };
    void takeGateAtDeviceStartOrStop();

    void releaseSourceLocked();
    // Nothing plays any more (the transport stopped before).
    void handOverNothing();

    // At rest the device's blocks are silence the graph need not make: once
    // nothing upstream sounds and what the device heard has been silent for
    // a while (every stage has rung out), most blocks are cleared without
    // pulling the stages. Device thread only.
    class Rest {
    public:
        void prepare(double sampleRate);
        // Whether this block may be silence without the graph.
        bool holds(bool upstreamSounds);
        // After a block the graph made.
        void heard(const juce::AudioSourceChannelInfo& info, bool upstreamSounds);
        void wake() { silentFrames_ = 0; }

    private:
        int64_t silentFrames_ = 0;
        int64_t restAfterFrames_ = 0;
        int skipped_ = 0;
    };

    std::vector<std::function<void()>> stopSteps_;
    std::unique_ptr<juce::AudioDeviceManager> deviceManager_;
    RealTimeSourcePlayer player_;
    Head head_{*this};
    std::atomic<BoundaryStep*> boundaryStep_{nullptr};
    std::atomic<int> gate_{gateFree};
    std::atomic<bool> pulling_{false}; // between the head's prepare and release
    Rest rest_;
    std::mutex boundaryCallers_;        // one step at a time; control threads only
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
