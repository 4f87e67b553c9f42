// C functions of the render surprise, the Plexwell classic render and the
// constant-Q partial morphs; no exception crosses this boundary.
#include "tessarine_engine.h"

#include "base/CBoundary.h"
#include "TessarineAudioEngine.h"

extern "C" {

// The engine's result goes back to the caller unchanged; -5 is the code handed to guarded for a
// call that ends in an exception. The two int switches are forwarded as they come, without being
// reduced to 0 or 1 here.
int tessarine_engine_apply_render_surprise(int sampleId, float ombraAmount, float vrennAmount, int preservePitch,
                                           int vrennFirst)
{
    return tessarine::guarded(-5, [&] {
        return gAudioEngine.applyRenderSurpriseToCache(sampleId, ombraAmount, vrennAmount, preservePitch, vrennFirst);
    });
}

// This layer adds no checks of its own: the three pointers, the count and the root index reach
// createPlexwellClassic exactly as the caller gave them.
int tessarine_engine_create_plexwell_classic(const int* sampleIds, const float* gains, const int* categories, int count,
                                             int rootIndex, float lengthSeconds, float fixedLengthSeconds,
                                             int mainLevelFlag, int loopMask)
{
    return tessarine::guarded(-7, [&] {
        return gAudioEngine.createPlexwellClassic(sampleIds, gains, categories, count, rootIndex, lengthSeconds,
                                                  fixedLengthSeconds, mainLevelFlag, loopMask);
    });
}

// Shares createDravelCqtMorph with the function below, but pins mode to 0, tempo to 172 and note
// value to 1, so its callers choose only the blend.
int tessarine_engine_create_dravel_cqt_morph(int sampleAId, int sampleBId, float blendPercent)
{
    return tessarine::guarded(-7, [&] { return gAudioEngine.createDravelCqtMorph(sampleAId, sampleBId, blendPercent, 0, 172.0f, 1); });
}

int tessarine_engine_create_plexwell_cqt_morph(int sampleAId, int sampleBId, float amountPercent, int mode, float tempo,
                                               int noteValue)
{
    return tessarine::guarded(-7, [&] {
        return gAudioEngine.createDravelCqtMorph(sampleAId, sampleBId, amountPercent, mode, tempo, noteValue);
    });
}

} // extern "C"
