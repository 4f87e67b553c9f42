#include "TessarineAudioEngine.h"

#include <cstdlib>

TessarineAudioEngine gAudioEngine;

TessarineAudioEngine::TessarineAudioEngine()
    : forge(rooms, {[this](int sampleId) { return sampleChangesInPlaceLocked(sampleId); },
                    [this](int sampleId, float pitch, float volume) { return playCached(sampleId, pitch, volume); }}),
      rackSource(&forge.topStage())
{
    deviceGraph.connectStages(rackSource);
    // The rack then fades its own output over to the (silent) input before
    // anything new can start it.
    deviceGraph.addStopStep([this] { rackSource.switchOff(); });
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
    forge.storeEmptiedLocked();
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
