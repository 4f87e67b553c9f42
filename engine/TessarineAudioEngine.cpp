#include "TessarineAudioEngine.h"

#include <cstdlib>

TessarineAudioEngine gAudioEngine;

TessarineAudioEngine::TessarineAudioEngine()
    : resampler(&transport, 2),
      regionFilterSource(&resampler, &transport),
      auditionHighPass(&regionFilterSource, false),
      auditionLowPass(&auditionHighPass, false),
      auditionCharacterSource(&auditionLowPass),
      rackSource(&auditionCharacterSource),
      masterSpectrumSource(&rackSource)
{
    transport.setGain(1.0f);
    resampler.setResamplingRatio(1.0);
}

TessarineAudioEngine::~TessarineAudioEngine()
{
    try {
        shutdown();
    } catch (...) {
        std::abort();
    }
}

int TessarineAudioEngine::insertCachedSampleLocked(std::unique_ptr<juce::AudioBuffer<float>> buffer, double rate, std::string label)
{
    const int id = nextSampleId++;
    CachedSample record;
    record.buffer = std::move(buffer);
    record.sampleRate = rate;
    record.label = std::move(label);
    cachedSamples[id] = std::move(record);
    return id;
}

TessarineAudioEngine::CachedSample* TessarineAudioEngine::findCachedSampleLocked(int sampleId)
{
    auto it = cachedSamples.find(sampleId);
    return it == cachedSamples.end() ? nullptr : &it->second;
}

int TessarineAudioEngine::findUsableSampleLocked(int sampleId, CachedSample*& sample)
{
    sample = findCachedSampleLocked(sampleId);
    if (sample == nullptr)
        return 1;
    if (sample->buffer == nullptr)
        return 2;
    if (!(sample->sampleRate > 0.0))
        return 3;
    return 0;
}

void TessarineAudioEngine::destroyStoreContentsLocked()
{
    forgeState.dropRenderCacheLocked();
    forgeState.advanceAutomationGenerationLocked();
    ++cacheGeneration;
    spectralSessions.clear();
    editSessions.clear();
    cachedSamples.clear();
    pathTable.clear();
}
