// The rack's C functions. No engine lock and no ready check: publishing
// settings is safe while the device plays.
#include "tessarine_engine.h"

#include "CBoundary.h"
#include "TessarineAudioEngine.h"

extern "C" int tessarine_engine_update_processing_rack(const char* settingsJson)
{
    if (settingsJson == nullptr)
        return 1;
    return tessarine::guarded(2, [&] { return gAudioEngine.rackSource.updateSettings(settingsJson) ? 0 : 2; });
}
