#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// The live character of an auditioned region, applied in the playback graph.
class KilnworthAuditionCharacterSource final : public juce::AudioSource {
public:
    explicit KilnworthAuditionCharacterSource(juce::AudioSource* input);

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    std::atomic<float> level{1.0f};
    std::atomic<float> attack{0.0f};
    std::atomic<float> drive{0.0f};
    std::atomic<float> tailDistortion{0.0f};
    std::atomic<float> overtoneDistortion{0.0f};
    std::atomic<float> width{0.0f};
    std::atomic<int> part{0};
    std::atomic<int> tailMode{0};

private:
    juce::AudioSource* input;
    double sampleRate = 44100.0;
    int blockSize = 512;
};
