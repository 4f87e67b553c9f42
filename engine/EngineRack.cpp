#include "TessarineAudioEngine.h"

#include <cstring>

int TessarineAudioEngine::playCachedWithProcessing(int sampleId, const char* settingsJson, float volume, bool loop)
{
    // A shifter takes tens of milliseconds to build: done before the engine's lock.
    if (isReady())
        rack.stage().prepareShifters(settingsJson);
    std::lock_guard<std::mutex> lock(mainMutex);
    if (!isReadyWithDeviceLocked())
        return 1;
    // A rebuilt spectral copy replaces the sample of the running preview in place.
    if (settingsJson != nullptr && std::strstr(settingsJson, "\"spectroPreviewRefreshCacheId\"") != nullptr)
        return refreshSpectralPreviewCached(sampleId, settingsJson, volume, loop);
    return rack.playCachedLocked(sampleId, settingsJson, volume, loop);
}

int TessarineAudioEngine::renderCachedWithProcessing(int sampleId, const char* settingsJson, const char* outputPath)
{
    return rack.renderCached(sampleId, settingsJson, outputPath);
}
