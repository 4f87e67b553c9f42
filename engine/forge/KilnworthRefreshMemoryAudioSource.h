#pragma once

#include "playback/MemoryPlaybackSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>

// Plays a refreshed preview (without copying it) and, for its first n
// samples, crossfades every output channel from the old preview's audio at
// the old play position with raised-cosine gains that sum to 1. The fade
// data is built by the constructor, before the transport can see the source;
// afterwards only the audio thread advances it. Playback itself is the engine's memory source,
// which reports the end of a non-looping buffer.
class KilnworthRefreshMemoryAudioSource final : public juce::PositionableAudioSource {
public:
    static constexpr int kMaxFade = 2048;

    KilnworthRefreshMemoryAudioSource(const juce::AudioBuffer<float>& newPreview, const juce::AudioBuffer<float>* oldPreview,
                                      long long oldPosition, bool loop);

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;
    void setNextReadPosition(juce::int64 newPosition) override;
    juce::int64 getNextReadPosition() const override;
    juce::int64 getTotalLength() const override;
    bool isLooping() const override;
    void setLooping(bool shouldLoop) override;

    bool readsFrom(const juce::AudioBuffer<float>* buffer) const { return base.readsFrom(buffer); }
    int fadeLength() const { return fadeFrames; }
    int fadeChannels() const { return fadeBuffer.getNumChannels(); }
    float fadeGain(int k) const { return fadeGains[(size_t) k]; }

private:
    tessarine::MemoryPlaybackSource base;
    juce::AudioBuffer<float> fadeBuffer; // old audio times (1 - w), the old preview's channels x n
    std::array<float, kMaxFade> fadeGains{};
    int fadeFrames = 0;
    int fadePosition = 0;
};
