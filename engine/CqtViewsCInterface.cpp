// C functions of the constant-Q views and the roundtrip; no exception
// crosses this boundary.
#include "tessarine_engine.h"

#include "base/CBoundary.h"
#include "TessarineAudioEngine.h"

extern "C" {

// A caught exception gives -7 here and in the spectral edit but 6 in the roundtrip, so a caller
// must test each function against its own value.
int tessarine_engine_get_cqt_spectrogram(int sampleId, float* out, int timeBins, int frequencyBins,
                                         float* outDurationSeconds)
{
    return tessarine::guarded(
        -7, [&] { return gAudioEngine.getCqtSpectrogram(sampleId, out, timeBins, frequencyBins, outDurationSeconds); });
}

// One count is the only length passed for both arrays, and neither pointer is checked here.
int tessarine_engine_create_cqt_spectral_edit(int sampleId, const float* edits, const int* modes, int count)
{
    return tessarine::guarded(-7, [&] { return gAudioEngine.createCqtSpectralEdit(sampleId, edits, modes, count); });
}

int tessarine_engine_play_cached_gaborator_roundtrip(int sampleId)
{
    return tessarine::guarded(6, [&] { return gAudioEngine.playCachedGaboratorRoundtrip(sampleId); });
}

} // extern "C"
