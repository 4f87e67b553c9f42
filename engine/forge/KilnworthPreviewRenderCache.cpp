/*
 * Keeps one finished render beside exact copies of the inputs it came from, so that a later
 * request with the same key and audio can be recognised. captureInputs has to come before
 * storeRender: it drops the previous render and sets the byte count that storeRender's budget
 * check subtracts. matchesInputs compares inputs only and does not tell whether a render is
 * present.
 */
#include "forge/KilnworthPreviewRenderCache.h"

#include <cmath>
#include <cstring>

bool KilnworthPreviewRenderCache::captureInputs(const std::vector<double>& key, const Inputs& given)
{
    size_t total = 0;
    for (const auto& input : given) {
        if (input.buffer == nullptr)
            continue;
        if (!std::isfinite(input.sampleRate) || !(input.sampleRate > 0.0) || input.buffer->getNumChannels() < 1
            || input.buffer->getNumSamples() < 1)
            return false;
        total += bufferBytes(*input.buffer);
        if (total > kBudgetBytes)
            return false;
    }
    // Everything is copied into locals first, so an allocation that throws leaves the members as
    // they were; the moves below then replace them together.
    std::vector<double> copiedKey(key);
    std::array<SavedInput, 4> copies;
    for (size_t i = 0; i < given.size(); ++i) {
        copies[i].sampleRate = given[i].sampleRate;
        if (given[i].buffer != nullptr)
            copies[i].buffer = std::make_unique<juce::AudioBuffer<float>>(*given[i].buffer);
    }
    parameters = std::move(copiedKey);
    inputs = std::move(copies);
    savedInputBytes = total;
    cleanRender.reset();
    cleanRenderSampleRate = 0.0;
    return true;
}

bool KilnworthPreviewRenderCache::matchesInputs(const std::vector<double>& key, const Inputs& given) const
{
    if (key.size() != parameters.size())
        return false;
    for (size_t i = 0; i < key.size(); ++i)
        if (!(key[i] == parameters[i]))
            return false;
    for (size_t i = 0; i < given.size(); ++i) {
        const auto* saved = inputs[i].buffer.get();
        const auto* now = given[i].buffer;
        // An empty slot matches only an empty slot, and the sample rate of such a slot is not
        // compared.
        if ((saved == nullptr) != (now == nullptr))
            return false;
        if (saved == nullptr)
            continue;
        if (!(inputs[i].sampleRate == given[i].sampleRate) || saved->getNumChannels() != now->getNumChannels()
            || saved->getNumSamples() != now->getNumSamples())
            return false;
        // Comparing bytes is stricter than ==: 0.0f and -0.0f differ here, although the key
        // comparison above treats 0.0 and -0.0 as equal.
        const size_t bytes = (size_t) now->getNumSamples() * sizeof(float);
        for (int ch = 0; ch < now->getNumChannels(); ++ch)
            if (std::memcmp(saved->getReadPointer(ch), now->getReadPointer(ch), bytes) != 0)
                return false;
    }
    return true;
}

bool KilnworthPreviewRenderCache::storeRender(const juce::AudioBuffer<float>& render, double rate)
{
    if (!std::isfinite(rate) || !(rate > 0.0) || render.getNumChannels() < 1 || render.getNumSamples() < 1)
        return false;
    // The subtraction cannot wrap, because captureInputs keeps savedInputBytes within the budget.
    // Inputs of 40 MiB leave room for a render of up to 24 MiB; a larger one is refused and the
    // stored render stays.
    if (kBudgetBytes - savedInputBytes < bufferBytes(render))
        return false;
    cleanRender = std::make_unique<juce::AudioBuffer<float>>(render);
    cleanRenderSampleRate = rate;
    return true;
}
