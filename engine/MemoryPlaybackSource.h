#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

namespace tessarine {

// Plays a buffer without copying it. Unlike JUCE's memory source it keeps
// advancing past the end of a non-looping buffer, so the transport sees the
// end of the stream and stops; a one-channel buffer feeds every output channel.
class MemoryPlaybackSource final : public juce::PositionableAudioSource {
public:
    MemoryPlaybackSource(const juce::AudioBuffer<float>& buffer, bool looping);

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    void setNextReadPosition(juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;
    void setLooping(bool shouldLoop) override;

    // Whether this source reads that buffer (it must outlive the source).
    bool readsFrom(const juce::AudioBuffer<float>* other) const { return other == buffer.load(std::memory_order_acquire); }
    // Goes on at the same position in another buffer of the same shape (false,
    // and nothing changes, for another shape). A block the audio thread has
    // begun may still read the previous buffer: it stays intact until the
    // device's callback lock has been taken once after this call.
    bool redirect(const juce::AudioBuffer<float>& other);

private:
    std::atomic<const juce::AudioBuffer<float>*> buffer;
    // Kept apart from the buffer, which a redirect may replace (never by one
    // of another shape), so the lock-free telemetry never reads through it.
    const juce::int64 frames;
    std::atomic<juce::int64> position{0};
    std::atomic<bool> looping;
};

} // namespace tessarine
