/*
 * Hands the engine's constant-Q calls straight to cqtViews and returns its results unchanged;
 * pointers are not checked and exceptions are not caught at this level.
 */
#include "TessarineAudioEngine.h"

int TessarineAudioEngine::getCqtSpectrogram(int sampleId, float* out, int timeBins, int frequencyBins,
                                            float* outDurationSeconds)
{
    return cqtViews.getCqtSpectrogram(sampleId, out, timeBins, frequencyBins, outDurationSeconds);
}

int TessarineAudioEngine::createCqtSpectralEdit(int sampleId, const float* edits, const int* modes, int count)
{
    return cqtViews.createCqtSpectralEdit(sampleId, edits, modes, count);
}

int TessarineAudioEngine::playCachedGaboratorRoundtrip(int sampleId)
{
    return cqtViews.playCachedGaboratorRoundtrip(sampleId);
}
