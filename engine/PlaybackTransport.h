#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace tessarine {

// Plays one positionable source at its own rate, with JUCE's transport's
// start, stop fade and gain ramps, and counts positions in seconds of that
// rate. It converts no rate: the band-limited resampler above it pulls as
// many source frames as each device block needs.
class PlaybackTransport final : public juce::PositionableAudioSource {
public:
    PlaybackTransport() = default;
    ~PlaybackTransport() override;

    // sourceSampleRate is the rate the source plays at (a higher one plays it
    // faster and higher); 0 means the device's. readAheadSize and the
    // thread are kept for the transport's call form: only 0 and none are used.
    void setSource(juce::PositionableAudioSource* newSource, int readAheadSize = 0,
                   juce::TimeSliceThread* readAheadThread = nullptr, double sourceSampleRate = 0.0,
                   int maxNumChannels = 2);

    void start();
    // Returns once the audio thread has faded the playing block out (or after 1 s).
    void stop();
    bool isPlaying() const noexcept { return playing.load(std::memory_order_acquire); }
    // Gives only silence from the next block on (stopped and faded out).
    bool isSilent() const noexcept { return stopped.load(std::memory_order_acquire); }
    bool hasStreamFinished() const;

    void setPosition(double seconds);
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
    void setNextReadPosition(juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;

private:
    juce::CriticalSection callbackLock;
    juce::PositionableAudioSource* source = nullptr;
    std::atomic<double> sourceRate{0.0};
    double deviceRate = 0.0;
    int blockSize = 0;
    bool prepared = false;
    std::atomic<bool> playing{false};
    std::atomic<bool> stopped{true};
    std::atomic<float> gain{1.0f};
    float lastGain = 1.0f;
};

} // namespace tessarine
