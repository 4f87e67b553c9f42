#include "TessarineAudioEngine.h"

#include <cstdlib>

TessarineAudioEngine gAudioEngine;

TessarineAudioEngine::TessarineAudioEngine()
    : regionFilterSource(&deviceGraph.resampler(), &deviceGraph.transport()),
      auditionHighPass(&regionFilterSource, false),
      auditionLowPass(&auditionHighPass, false),
      auditionCharacterSource(&auditionLowPass),
      rack(rooms, &auditionCharacterSource)
{
    deviceGraph.connectStages(rack.stage());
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
