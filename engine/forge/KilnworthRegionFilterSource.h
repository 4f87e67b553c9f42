#pragma once

#include "playback/PlaybackTransport.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// Keeps the main preview's play head on the preview's own timeline (looping
// or stopping at its end); the audio passes through unchanged. Control
// threads write the timeline with atomic stores; the audio thread advances
// the position once per block.
class KilnworthRegionFilterSource final : public juce::AudioSource {
public:
    KilnworthRegionFilterSource(juce::AudioSource* input, const tessarine::PlaybackTransport* transport);

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    // Nothing previewed: the timeline back at its start, at the plain rate.
    void resetPreview()
    {
        playbackRatio.store(1.0, std::memory_order_release);
        previewDuration.store(0.0, std::memory_order_release);
        loop.store(false, std::memory_order_release);
        position.store(0.0, std::memory_order_release);
    }

    std::atomic<double> previewDuration{0.0};
    std::atomic<double> position{0.0};
    std::atomic<double> playbackRatio{1.0};
    std::atomic<bool> loop{false};

private:
    juce::AudioSource* input;
    const tessarine::PlaybackTransport* transport;
    double sampleRate = 44100.0;
};
