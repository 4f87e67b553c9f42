#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace tessarine {

// Plays one positionable source at its own rate, with JUCE's transport's
// start, stop and gain ramps, and counts positions in seconds of that rate.
// It converts no rate: the band-limited resampler above it pulls as many
// source frames as each device block needs. That stage also ends a stop: it
// fades what the device hears out at the sound's own step (or lets the end
// of the stream ring out) and then calls `finishStop`; until then the
// transport keeps playing its source.
//
// The transport takes no lock: the device thread reads its source without
// one. In the device graph only the graph changes its source and read
// position, between two device blocks (DeviceGraph::handOver); the position
// and length that other threads read (telemetry) are atomics the device
// thread keeps up after every block.
class PlaybackTransport final : public juce::AudioSource {
public:
    PlaybackTransport() = default;
    ~PlaybackTransport() override;

    // For a transport pulled by its owner's own thread (no device graph):
    // sourceSampleRate is the rate the source plays at (a higher one plays it
    // faster and higher); 0 means the device's. readAheadSize and the
    // thread are kept for the transport's call form: only 0 and none are used.
    void setSource(juce::PositionableAudioSource* newSource, int readAheadSize = 0,
                   juce::TimeSliceThread* readAheadThread = nullptr, double sourceSampleRate = 0.0,
                   int maxNumChannels = 2);

    void start();
    // Returns once the stage above has faded the heard sound out (or after
    // 1 s); at once while no device pulls blocks (released, not prepared).
    void stop();
    bool isPlaying() const noexcept { return state.load(std::memory_order_acquire) == State::playing; }
    bool hasStreamFinished() const;

    enum class State {
        stopped,  // nothing of the sound is left to hear
        playing,
        stopping, // a stop waits for the stage above to fade the sound out
        ended,    // the stream reached its end; its last frames still ring out above
    };
    State playState() const noexcept { return state.load(std::memory_order_acquire); }
    // Audio thread, by the stage above once the sound is faded or rung out:
    // the transport is stopped unless it was started again meanwhile.
    void finishStop() noexcept;
    // Audio thread: whether the last block pulled carried the source's frames.
    bool lastBlockSounded() const noexcept { return sounded; }

    double getCurrentPosition() const;
    double getLengthInSeconds() const;
    // The rate positions count in: the source's, or the device's without one.
    double positionRate() const;

    void setGain(float newGain) noexcept { gain.store(newGain, std::memory_order_release); }
    float getGain() const noexcept { return gain.load(std::memory_order_acquire); }

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    // Fills info.numSamples source frames.
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    // In source frames.
    juce::int64 getNextReadPosition() const;
    juce::int64 getTotalLength() const;
    bool isLooping() const;

private:
    friend class DeviceGraph;
    // What a source handed to the transport is prepared for: the device's
    // block and rate as of its last preparation (counted), when prepared.
    struct Preparation {
        uint64_t count = 0;
        int block = 0;
        double rate = 0.0;
        bool prepared = false;
    };
    Preparation preparation() const;
    uint64_t preparations() const { return preparationCount.load(std::memory_order_acquire); }
    // Between two device blocks: `prepared` (placed and prepared for the
    // preparation it was made for; may be null) becomes the source; the
    // replaced one is released by the caller afterwards.
    void install(juce::PositionableAudioSource* prepared, double sourceSampleRate);
    void setPosition(double seconds);
    void setNextReadPosition(juce::int64 newPosition);
    void noteSourcePlace(juce::PositionableAudioSource* current);

    std::atomic<juce::PositionableAudioSource*> source{nullptr};
    // The source's read position and length (source frames) as of the last block or change.
    std::atomic<juce::int64> readPosition{0};
    std::atomic<juce::int64> totalLength{0};
    std::atomic<double> sourceRate{0.0};
    std::atomic<double> deviceRate{0.0};
    std::atomic<int> blockSize{0};
    // Between prepareToPlay and releaseResources: a device pulls blocks.
    std::atomic<bool> prepared{false};
    std::atomic<uint64_t> preparationCount{0};
    std::atomic<State> state{State::stopped};
    bool sounded = false;
    std::atomic<float> gain{1.0f};
    float lastGain = 1.0f;
    // Set by a start from silence: the next block begins at the gain instead of ramping from the last sound's.
    std::atomic<bool> startsAtGain{false};
};

} // namespace tessarine
