// The rack's C functions. Publishing settings takes no engine lock and needs
// no device: it is safe while the device plays.
#include "tessarine_engine.h"

#include "base/CBoundary.h"
#include "TessarineAudioEngine.h"

extern "C" int tessarine_engine_update_processing_rack(const char* settingsJson)
{
    if (settingsJson == nullptr)
        return 1;
    return tessarine::guarded(2, [&] {
        if (!gAudioEngine.rack.stage().updateSettings(settingsJson))
            return 2;
        gAudioEngine.rack.stage().loadSpaceResponses();
        return 0;
    });
}

extern "C" int tessarine_engine_play_cached_with_processing(int sampleId, const char* settingsJson, float volume, int loop)
{
    return tessarine::guarded(7, [&] {
        const int result = gAudioEngine.playCachedWithProcessing(sampleId, settingsJson, volume, loop != 0);
        // A spectral refresh swaps the settings without a timeline start; the
        // response they pick is read here, after the engine's lock.
        if (result == 0)
            gAudioEngine.rack.stage().loadSpaceResponses();
        return result;
    });
}

extern "C" int tessarine_engine_render_cached_with_processing(int sampleId, const char* settingsJson, const char* outputPath)
{
    return tessarine::guarded(-5, [&] { return gAudioEngine.renderCachedWithProcessing(sampleId, settingsJson, outputPath); });
}
