// The front door's spectral-session members, each handed to the spectral room's owner.
#include "TessarineAudioEngine.h"

// Takes no lock here, and neither do the other forwarders below; the result comes back unchanged.
// Locking is therefore up to spectralSessions or, for members called with the mutex already held,
// to the caller.
int TessarineAudioEngine::beginCqtSpectralSession(int sampleId, int* outWorkingSampleId, float* outDurationSeconds)
{
    return spectralSessions.beginCqtSpectralSession(sampleId, outWorkingSampleId, outDurationSeconds);
}

// The caller provides the memory behind out. The pointer and both bin counts go on as given, so
// any check on them belongs in spectralSessions.
int TessarineAudioEngine::getCqtSpectralSessionImage(int sessionId, float* out, int timeBins, int frequencyBins)
{
    return spectralSessions.getCqtSpectralSessionImage(sessionId, out, timeBins, frequencyBins);
}

int TessarineAudioEngine::getCqtSpectralSessionProgress(int sessionId, float* outShare)
{
    return spectralSessions.getCqtSpectralSessionProgress(sessionId, outShare);
}

// One count covers both points and modes, so the two arrays must describe the same stroke.
int TessarineAudioEngine::applyCqtSpectralSessionStroke(int sessionId, const float* points, const int* modes, int count)
{
    return spectralSessions.applyCqtSpectralSessionStroke(sessionId, points, modes, count);
}

int TessarineAudioEngine::undoCqtSpectralSession(int sessionId) { return spectralSessions.undoCqtSpectralSession(sessionId); }

int TessarineAudioEngine::redoCqtSpectralSession(int sessionId) { return spectralSessions.redoCqtSpectralSession(sessionId); }

// The two step counts come back through the pointers, which leaves the return value free for the
// result of the call.
int TessarineAudioEngine::getCqtSpectralSessionHistory(int sessionId, int* outUndoSteps, int* outRedoSteps)
{
    return spectralSessions.getCqtSpectralSessionHistory(sessionId, outUndoSteps, outRedoSteps);
}

int TessarineAudioEngine::endCqtSpectralSession(int sessionId) { return spectralSessions.endCqtSpectralSession(sessionId); }

// playCachedWithProcessing calls this with the main mutex held, when the settings text contains
// the spectroPreviewRefreshCacheId key. std::mutex cannot be taken twice by one thread, so a
// lock_guard on it added here would break that path.
int TessarineAudioEngine::refreshSpectralPreviewCached(int sampleId, const char* settingsJson, float volume, bool loop)
{
    return spectralSessions.refreshSpectralPreviewCached(sampleId, settingsJson, volume, loop);
}

// From here on most members take the session itself instead of its id, so the caller must have
// found it already and must keep it alive for the whole call. Failure is reported as false, not as
// a numbered code.
bool TessarineAudioEngine::analyseStftSpectralSessionFromBuffer(CqtSpectralSession& session,
                                                                const juce::AudioBuffer<float>& buffer,
                                                                int64_t changedFrom, int64_t changedTo)
{
    return spectralSessions.analyseStftSpectralSessionFromBuffer(session, buffer, changedFrom, changedTo);
}

// The samples come back by value as one flat vector, which cannot tell how many channels it holds;
// outChannels carries that number, and a caller needs both to read the result.
std::vector<float> TessarineAudioEngine::captureSpectralAudioRegion(CqtSpectralSession& session, int64_t start,
                                                                    int64_t end, int32_t& outChannels)
{
    return spectralSessions.captureSpectralAudioRegion(session, start, end, outChannels);
}

// The step is passed as writable and the earlier audio as read-only, so before can be compared
// against but not changed.
bool TessarineAudioEngine::finaliseSpectralAudioDelta(CqtSpectralSession& session, SpectralStrokeHistory& step,
                                                      const std::vector<float>& before)
{
    return spectralSessions.finaliseSpectralAudioDelta(session, step, before);
}

// The step is const here, so undo and redo can both work from the same history entry; redo selects
// the direction.
bool TessarineAudioEngine::restoreHybridSpectralAudioHistory(CqtSpectralSession& session,
                                                             const SpectralStrokeHistory& step, bool redo)
{
    return spectralSessions.restoreHybridSpectralAudioHistory(session, step, redo);
}

// Gives no result, so a caller cannot learn from it whether playback resumed. The playing state,
// position and gain are the caller's values; nothing is read from the transport here.
void TessarineAudioEngine::resumeHybridSpectralPlayback(CqtSpectralSession& session, bool wasPlaying,
                                                        double positionSeconds, float gain, bool loop, bool processing,
                                                        int64_t tailFrames)
{
    spectralSessions.resumeHybridSpectralPlayback(session, wasPlaying, positionSeconds, gain, loop, processing, tailFrames);
}

int TessarineAudioEngine::renderStftSpectralSessionRegion(CqtSpectralSession& session, int64_t start, int64_t end)
{
    return spectralSessions.renderStftSpectralSessionRegion(session, start, end);
}

// Takes no lock although its name ends in Locked: as with the engine's other members of that kind,
// the caller holds the main mutex. The session and its id travel separately and are not compared
// here, so they must belong together.
int TessarineAudioEngine::applyPrecisionCqtLaserStrokeLocked(CqtSpectralSession& session, int sessionId,
                                                             const float* points, int count)
{
    return spectralSessions.applyPrecisionCqtLaserStrokeLocked(session, sessionId, points, count);
}

// A single gain applies to the whole call, unlike the laser and carve strokes, which take none.
// The label is passed on as a raw pointer and must stay valid during the call.
int TessarineAudioEngine::applyPrecisionCqtRegionGainStrokeLocked(CqtSpectralSession& session, int sessionId,
                                                                  const float* points, int count, float gain,
                                                                  const char* label)
{
    return spectralSessions.applyPrecisionCqtRegionGainStrokeLocked(session, sessionId, points, count, gain, label);
}

int TessarineAudioEngine::applyPrecisionCqtCarveStrokeLocked(CqtSpectralSession& session, int sessionId,
                                                             const float* points, int count)
{
    return spectralSessions.applyPrecisionCqtCarveStrokeLocked(session, sessionId, points, count);
}

