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

void TessarineAudioEngine::destroyStoreContentsLocked()
{
    forgeState.dropRenderCacheLocked();
    forgeState.advanceAutomationGenerationLocked();
    spectralSessions.clear();
    editSessions.clearLocked();
    sampleStore.clearLocked();
}

void TessarineAudioEngine::dropWorkingSampleLocked(int workingSampleId)
{
    if (playingSampleId == workingSampleId)
        stopPlaybackUnlocked();
    sampleStore.eraseLocked(workingSampleId);
}
