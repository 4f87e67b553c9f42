#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>

// The live processing rack in the playback graph; passes audio through while disabled.
class TessarineProcessingRackSource final : public juce::AudioSource {
public:
    explicit TessarineProcessingRackSource(juce::AudioSource* input);

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    void setEnabled(bool shouldBeEnabled);
    bool isEnabled() const;

private:
    juce::AudioSource* input;
    std::atomic<bool> enabled{false};
};
