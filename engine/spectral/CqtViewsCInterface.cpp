// C functions of the constant-Q views and the roundtrip; no exception
// crosses this boundary.
#include "tessarine_engine.h"

#include "TessarineAudioEngine.h"

extern "C" {

// Neither the arguments nor the result are checked here: the engine's own return value passes
// through, and -7 stands for an exception.
int tessarine_engine_get_cqt_spectrogram(int sampleId, float* out, int timeBins, int frequencyBins,
                                         float* outDurationSeconds)
{
    try {
        return gAudioEngine.getCqtSpectrogram(sampleId, out, timeBins, frequencyBins, outDurationSeconds);
    } catch (...) {
        return -7;
    }
}

int tessarine_engine_create_cqt_spectral_edit(int sampleId, const float* edits, const int* modes, int count)
{
    try {
        return gAudioEngine.createCqtSpectralEdit(sampleId, edits, modes, count);
    } catch (...) {
        return -7;
    }
}

int tessarine_engine_play_cached_gaborator_roundtrip(int sampleId)
{
    try {
        return gAudioEngine.playCachedGaboratorRoundtrip(sampleId);
    } catch (...) {
        // The failure code here is 6, not the -7 used above, so a caller's test for negative
        // results does not catch it.
        return 6;
    }
}

} // extern "C"
