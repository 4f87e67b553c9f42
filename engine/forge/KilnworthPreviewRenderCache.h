#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

// The forge's last composite render with an exact snapshot of what produced
// it: the render key (recipe values and automation points) and deep copies of
// the four input samples (transient, body, tail, overtone). Used only under
// the engine's main mutex.
struct KilnworthPreviewRenderCache {
    static constexpr size_t kBudgetBytes = 64u * 1024u * 1024u;

    // One input as the forge collects it; points into the sample table.
    struct Input {
        const juce::AudioBuffer<float>* buffer = nullptr;
        double sampleRate = 0.0;
    };
    using Inputs = std::array<Input, 4>;

    struct SavedInput {
        std::unique_ptr<juce::AudioBuffer<float>> buffer;
        double sampleRate = 0.0;
    };

    std::vector<double> parameters;
    std::array<SavedInput, 4> inputs;
    size_t savedInputBytes = 0;
    std::unique_ptr<juce::AudioBuffer<float>> cleanRender;
    double cleanRenderSampleRate = 0.0;

    // Takes a snapshot, or refuses (bad rate, empty buffer, over budget) and changes nothing.
    bool captureInputs(const std::vector<double>& key, const Inputs& given);
    // Exact: doubles compared as doubles (NaN never matches), audio byte for byte.
    bool matchesInputs(const std::vector<double>& key, const Inputs& given) const;
    // Stores a deep copy of the render when it fits the budget; false otherwise.
    bool storeRender(const juce::AudioBuffer<float>& render, double rate);

    static size_t bufferBytes(const juce::AudioBuffer<float>& buffer)
    {
        return (size_t) buffer.getNumChannels() * (size_t) buffer.getNumSamples() * sizeof(float);
    }
};
