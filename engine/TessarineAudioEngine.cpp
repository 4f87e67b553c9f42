#include "TessarineAudioEngine.h"

#include <cstdlib>

TessarineAudioEngine gAudioEngine;

TessarineAudioEngine::TessarineAudioEngine()
    : regionFilterSource(&deviceGraph.resampler(), &deviceGraph.transport()),
      auditionHighPass(&regionFilterSource, false),
      auditionLowPass(&auditionHighPass, false),
      auditionCharacterSource(&auditionLowPass),
      rackSource(&auditionCharacterSource)
{
    deviceGraph.connectStages(rackSource);
    // The rack then fades its own output over to the (silent) input before
    // anything new can start it.
    deviceGraph.addStopStep([this] { rackSource.switchOff(); });
    deviceGraph.addStopStep([this] { regionFilterSource.resetPreview(); });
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
    if (deviceGraph.playingSampleId() == workingSampleId)
        stopPlaybackUnlocked();
    sampleStore.eraseLocked(workingSampleId);
}
