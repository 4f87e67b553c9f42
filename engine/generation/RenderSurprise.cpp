// The render surprise: the Vrenn timeline and the Ombra effect in a chosen
// order on a cached sample, then a hard limit and a fixed peak of 0.95.
#include "TessarineAudioEngine.h"
#include "generation/GenerationBuffers.h"

#include <chrono>
#include <cmath>

namespace {

float amountOrZero(float amount) { return std::isfinite(amount) ? std::clamp(amount, 0.0f, 100.0f) : 0.0f; }

} // namespace

std::mt19937 TessarineAudioEngine::makeRenderRandom()
{
    const auto ticks = (uint64_t) std::chrono::steady_clock::now().time_since_epoch().count();
    std::random_device device;
    std::seed_seq seeds{(uint32_t) (ticks & 0xffffffffu), (uint32_t) (ticks >> 32), device(), device()};
    return std::mt19937(seeds);
}

bool TessarineAudioEngine::applyRenderSurpriseToBuffer(juce::AudioBuffer<float>& buffer, double sampleRate,
                                                       float ombraAmount, float vrennAmount, int preservePitch,
                                                       int vrennFirst)
{
    if (buffer.getNumChannels() < 1 || !(sampleRate > 0.0) || buffer.getNumSamples() < 1)
        return false;
    const float ombra = amountOrZero(ombraAmount);
    const float vrenn = amountOrZero(vrennAmount);
    if (ombra <= 0.0f && vrenn <= 0.0f)
        return true;

    auto generator = makeRenderRandom();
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
    tessarine::normalisePeak(buffer, 0.95);
    return true;
}

int TessarineAudioEngine::applyRenderSurpriseToCache(int sampleId, float ombraAmount, float vrennAmount,
                                                     int preservePitch, int vrennFirst)
{
    std::lock_guard<std::mutex> lock(mainMutex);
    CachedSample* sample = nullptr;
    if (const int fault = findUsableSampleLocked(sampleId, sample); fault != 0)
        return -1 - fault;
    forgeState.advanceAutomationGenerationLocked();
    try {
        // The timeline may reallocate the buffer, so nothing may still be
        // reading it from the device thread.
        if (amountOrZero(ombraAmount) > 0.0f || amountOrZero(vrennAmount) > 0.0f) {
            if (sampleId == deviceGraph.playingSampleId())
                stopPlaybackUnlocked();
            detachPlaybackOfBufferLocked(sample->buffer.get());
        }
        const bool done = applyRenderSurpriseToBuffer(*sample->buffer, sample->sampleRate, ombraAmount, vrennAmount,
                                                      preservePitch, vrennFirst);
        return done ? 0 : -5;
    } catch (...) {
        return -5;
    }
}
