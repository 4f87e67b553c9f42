#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>

namespace tessarine {

// Plays a buffer without copying it. Unlike JUCE's memory source it keeps
// advancing past the end of a non-looping buffer, so the transport sees the
// end of the stream and stops; a one-channel buffer feeds every output channel.
class MemoryPlaybackSource final : public juce::PositionableAudioSource {
public:
    // A region of the buffer played from elsewhere: `channels` runs of
    // (end - start) samples, channel-major.
    struct HeldRegion {
        int64_t start = 0;
        int64_t end = 0;
        int channels = 0;
        const float* audio = nullptr;
    };

    // tailFrames of silence follow a non-looping buffer before the stream ends
    // (a reverb tail rings out there).
    MemoryPlaybackSource(const juce::AudioBuffer<float>& buffer, bool looping, int64_t tailFrames = 0);

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    void setNextReadPosition(juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;
    void setLooping(bool shouldLoop) override;

    // Whether this source reads that buffer (it must outlive the source).
    bool readsFrom(const juce::AudioBuffer<float>* other) const { return other == buffer; }
    int64_t tailFrames() const { return tail; }

    // While a region is held the buffer may be written there: the source plays
    // the held audio in its place (nullptr ends the hold). A block the audio
    // thread has begun still reads what it read before: the buffer and the
    // held audio stay intact until a step between two device blocks
    // (DeviceGraph::atBlockBoundary) has run after this call.
    void hold(const HeldRegion* region) { held.store(region, std::memory_order_release); }
    const HeldRegion* heldRegion() const { return held.load(std::memory_order_acquire); }

private:
    const juce::AudioBuffer<float>* buffer;
    // Kept apart from the buffer so the lock-free telemetry never reads through it.
    const juce::int64 frames;
    int64_t tail;
    std::atomic<const HeldRegion*> held{nullptr};
    std::atomic<juce::int64> position{0};
    std::atomic<bool> looping;
};

} // namespace tessarine
