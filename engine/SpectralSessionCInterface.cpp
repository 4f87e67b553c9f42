// C functions of the spectral editing sessions; no exception crosses this boundary.
#include "base/CBoundary.h"
#include "TessarineAudioEngine.h"
#include "tessarine_engine.h"

#include <cmath>

namespace {

// Values that would poison the audio never reach a tool.
bool strokeValuesFinite(const float* points, int count)
{
    // A point is five consecutive floats, so count = 3 checks points[0] to points[14]. One NaN or
    // infinity refuses the whole stroke, not just its own point.
    for (int i = 0; i < count * 5; ++i)
        if (!std::isfinite(points[i]))
            return false;
    return true;
}

} // namespace

extern "C" {

int tessarine_engine_begin_cqt_spectral_session(int sampleId, int* outWorkingSampleId, float* outDurationSeconds)
{
    return tessarine::guarded(-6, [&] {
        return gAudioEngine.beginCqtSpectralSession(sampleId, outWorkingSampleId, outDurationSeconds);
    });
}

int tessarine_engine_get_cqt_spectral_session_image(int sessionId, float* out, int timeBins, int frequencyBins)
{
    return tessarine::guarded(-5, [&] {
        return gAudioEngine.getCqtSpectralSessionImage(sessionId, out, timeBins, frequencyBins);
    });
}

int tessarine_engine_get_cqt_spectral_session_progress(int sessionId, float* outShare)
{
    return tessarine::guarded(-3, [&] { return gAudioEngine.getCqtSpectralSessionProgress(sessionId, outShare); });
}

int tessarine_engine_apply_cqt_spectral_session_stroke(int sessionId, const float* points, const int* modes, int count)
{
    return tessarine::guarded(-5, [&] {
        // The pointers and the count are tested before the scan, which therefore reads at most
        // 100000 floats and cannot overflow its int index. A null pointer or a count outside 1 to
        // 20000 is not judged here: it goes on to the engine, whose own result is returned. The -6
        // differs from the -5 given to guarded, so non-finite values can be told apart from that
        // case. The modes are passed on without a look at their values.
        if (points != nullptr && modes != nullptr && count >= 1 && count <= 20000 && !strokeValuesFinite(points, count))
            return -6;
        return gAudioEngine.applyCqtSpectralSessionStroke(sessionId, points, modes, count);
    });
}

int tessarine_engine_undo_cqt_spectral_session(int sessionId)
{
    return tessarine::guarded(-3, [&] { return gAudioEngine.undoCqtSpectralSession(sessionId); });
}

int tessarine_engine_redo_cqt_spectral_session(int sessionId)
{
    return tessarine::guarded(-3, [&] { return gAudioEngine.redoCqtSpectralSession(sessionId); });
}

int tessarine_engine_get_cqt_spectral_session_history(int sessionId, int* outUndoSteps, int* outRedoSteps)
{
    return tessarine::guarded(-2, [&] { return gAudioEngine.getCqtSpectralSessionHistory(sessionId, outUndoSteps, outRedoSteps); });
}

// The code given to guarded is positive here, while the other session calls in this group give
// negative ones.
int tessarine_engine_end_cqt_spectral_session(int sessionId)
{
    return tessarine::guarded(1, [&] { return gAudioEngine.endCqtSpectralSession(sessionId); });
}

} // extern "C"
