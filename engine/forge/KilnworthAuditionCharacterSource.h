#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>

// The live character of an auditioned region (transient shaper, body drive,
// tail distortion, overtone saturation at 4x the rate, tail width), the
// audition level and a soft clip that always applies. Settings are atomics
// loaded once per block; nothing is allocated on the audio thread.
class KilnworthAuditionCharacterSource final : public juce::AudioSource {
public:
    explicit KilnworthAuditionCharacterSource(juce::AudioSource* input);
    ~KilnworthAuditionCharacterSource() override;

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    enum Part { kMainPreview = -1, kTransient = 0, kBody = 1, kTail = 2, kOvertone = 3 };

    std::atomic<float> level{1.0f};
    std::atomic<float> attack{0.0f};
    std::atomic<float> drive{0.0f};
    std::atomic<float> tailDistortion{0.0f};
    std::atomic<float> overtoneDistortion{0.0f};
    std::atomic<float> width{0.0f};
    std::atomic<int> part{0};
    std::atomic<int> tailMode{0};

private:
    struct Settings;
    void processChunk(juce::AudioBuffer<float>& out, int start, int count, const Settings& settings);
    void reset();

    juce::AudioSource* input;
    double sampleRate = 44100.0;
    int blockSize = 512;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    juce::AudioBuffer<float> work;
    bool prepared = false;
    std::array<double, 4> envelopes{}; // fast, slow of work channel 0, then of channel 1
};
