/*
 * Wires up and tears down the engine: the rack's stage is put on top of the forge's and joined to
 * the device graph, and the Locked helpers empty the store or drop one working copy under the main
 * mutex.
 */
#include "TessarineAudioEngine.h"

#include <cstdlib>

TessarineAudioEngine gAudioEngine;

TessarineAudioEngine::TessarineAudioEngine()
    : forge(rooms, {[this](int sampleId) { return sampleChangesInPlaceLocked(sampleId); },
                    [this](int sampleId, float pitch, float volume) { return playCached(sampleId, pitch, volume); }}),
      rack(rooms, &forge.topStage())
{
    deviceGraph.connectStages(rack.stage());
}

TessarineAudioEngine::~TessarineAudioEngine()
{
    // Destructors are noexcept by default, so an exception must not leave.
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
