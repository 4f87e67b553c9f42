/*
 * Runs two destructive stages on a buffer in the chosen order, then clips and levels the result.
 * Amounts are cleaned first, so both stages and the early exit see the same values. Each run makes
 * its own random generator, so equal arguments can give different audio.
 */
#include "generation/RenderSurprise.h"

#include "generation/GenerationBuffers.h"
#include "generation/OmbraEffect.h"
#include "generation/VrennTimeline.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace {

// Infinity becomes 0 like NaN, not 100.
float amountOrZero(float amount) { return std::isfinite(amount) ? std::clamp(amount, 0.0f, 100.0f) : 0.0f; }

} // namespace

namespace tessarine::generation {

std::mt19937 makeRenderRandom()
{
    const auto ticks = (uint64_t) std::chrono::steady_clock::now().time_since_epoch().count();
    std::random_device device;
    // Both halves of the clock count join two device words, so the seed does not rest on one
    // source.
    std::seed_seq seeds{(uint32_t) (ticks & 0xffffffffu), (uint32_t) (ticks >> 32), device(), device()};
    return std::mt19937(seeds);
}

bool renderSurpriseChangesBuffer(float ombraAmount, float vrennAmount)
{
    return amountOrZero(ombraAmount) > 0.0f || amountOrZero(vrennAmount) > 0.0f;
}

bool applyRenderSurpriseToBuffer(juce::AudioBuffer<float>& buffer, double sampleRate, float ombraAmount,
                                 float vrennAmount, int preservePitch, int vrennFirst)
{
    if (buffer.getNumChannels() < 1 || !(sampleRate > 0.0) || buffer.getNumSamples() < 1)
        return false;
    const float ombra = amountOrZero(ombraAmount);
    const float vrenn = amountOrZero(vrennAmount);
    // Any amount above 0 goes on: an Ombra amount of 10, which that effect ignores, still brings
    // the clip and peak step.
    if (ombra <= 0.0f && vrenn <= 0.0f)
        return true;

    auto generator = makeRenderRandom();
    // If the second stage fails, the buffer already holds the first stage's changes.
    if (vrennFirst == 1) {
        if (!applyVrennTimeline(buffer, sampleRate, vrenn, preservePitch) ||
            !applyOmbraEffect(buffer, sampleRate, ombra, generator))
            return false;
    } else if (!applyOmbraEffect(buffer, sampleRate, ombra, generator) ||
               !applyVrennTimeline(buffer, sampleRate, vrenn, preservePitch)) {
        return false;
    }

    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clip(buffer.getWritePointer(ch), buffer.getReadPointer(ch), -0.97f, 0.97f,
                                          buffer.getNumSamples());
    normalisePeak(buffer, 0.95);
    return true;
}

} // namespace tessarine::generation
