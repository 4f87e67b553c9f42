#pragma once

#include "playback/MemoryPlaybackSource.h"
#include "playback/RoomContext.h"
#include "rack/RackPlayback.h"
#include "spectral/CqtSpectralSession.h"
#include "spectral/SpectralSessionTable.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tessarine {

// The open spectral sessions with their working copies, strokes, undo and
// redo, images and the pause of playback around every change of a copy.
// The entries take the main mutex themselves; the rest expects it held.
class SpectralSessions {
public:
    // dropWorkingSampleLocked: takes a working copy out of the store (the
    // engine's, shared with the edit sessions).
    SpectralSessions(RoomContext& context, RackPlayback& rack, std::function<void(int)> dropWorkingSampleLocked);
    SpectralSessions(const SpectralSessions&) = delete;
    SpectralSessions& operator=(const SpectralSessions&) = delete;

    // Entries; each takes the main mutex itself.
    int beginCqtSpectralSession(int sampleId, int* outWorkingSampleId, float* outDurationSeconds);
    int getCqtSpectralSessionImage(int sessionId, float* out, int timeBins, int frequencyBins);
    int getCqtSpectralSessionProgress(int sessionId, float* outShare);
    int applyCqtSpectralSessionStroke(int sessionId, const float* points, const int* modes, int count);
    int undoCqtSpectralSession(int sessionId);
    int redoCqtSpectralSession(int sessionId);
    int getCqtSpectralSessionHistory(int sessionId, int* outUndoSteps, int* outRedoSteps);
    int endCqtSpectralSession(int sessionId);
    // Called by the rack preview entry with the main mutex held.
    int refreshSpectralPreviewCached(int sampleId, const char* settingsJson, float volume, bool loop);

    // The table; the caller holds the main mutex.
    CqtSpectralSession* find(int sessionId) { return table.find(sessionId); }
    bool hasWorkingSampleLocked(int sampleId) const;
    void clear() { table.clear(); }

    // Session internals; the caller holds the main mutex.
    struct SpectralPlaybackMemo {
        bool wasPlaying = false;
        double positionSeconds = 0.0;
        float gain = 1.0f;
        bool loop = false;
        bool processing = false;
        // The Space tail's silence after the copy.
        int64_t tailFrames = 0;
        // While set, the source that plays the working copy reads `region`
        // from held audio, so the copy can change there without stopping.
        MemoryPlaybackSource* holder = nullptr;
        std::unique_ptr<MemoryPlaybackSource::HeldRegion> region;
        std::vector<float> heldCopy;
    };
    // Makes [start, end) of the session's working copy safe to write while it
    // plays: the memory source that plays it reads that region from `held`
    // (channel-major, the region's audio before or after the change; the
    // current audio is copied when null); any
    // other source is stopped, remembering where. Inside a hold that covers
    // the region it does nothing.
    void pauseSpectralPlaybackLocked(CqtSpectralSession& session, SpectralPlaybackMemo& memo, int64_t start, int64_t end,
                                     const std::vector<float>* held);
    // Ends the hold (the device goes on with the changed copy), or resumes what the pause stopped.
    void resumeSpectralPlaybackLocked(CqtSpectralSession& session, SpectralPlaybackMemo& memo);
    // Returns once no audio block that began before the call still runs.
    void waitForRunningAudioBlock();
    // Only the frames that read [changedFrom, changedTo) are redone when the
    // stored frames are an analysis of the copy; otherwise all of them.
    bool analyseStftSpectralSessionFromBuffer(CqtSpectralSession& session, const juce::AudioBuffer<float>& buffer,
                                              int64_t changedFrom = 0, int64_t changedTo = INT64_MAX,
                                              SpectralBuildProgress* progress = nullptr);
    // The parts of the latest session open (its runs of STFT frames); the caller holds the main mutex.
    std::shared_ptr<const SpectralBuildProgress> latestOpenLocked() const { return opening; }
    std::vector<float> captureSpectralAudioRegion(CqtSpectralSession& session, int64_t start, int64_t end, int32_t& outChannels);
    bool finaliseSpectralAudioDelta(CqtSpectralSession& session, SpectralStrokeHistory& step, const std::vector<float>& before);
    // Writes a step's before-copy back after a tool failed late, so the audio
    // never changes without an undo step.
    void revertSpectralRegionLocked(CqtSpectralSession& session, const SpectralStrokeHistory& step, const std::vector<float>& before);
    bool restoreHybridSpectralAudioHistory(CqtSpectralSession& session, const SpectralStrokeHistory& step, bool redo);
    void resumeHybridSpectralPlayback(CqtSpectralSession& session, bool wasPlaying, double positionSeconds, float gain,
                                      bool loop, bool processing, int64_t tailFrames = 0);
    juce::AudioBuffer<float>* spectralWorkingBufferLocked(const CqtSpectralSession& session);

    // A session's step: the session shared, its step guard, then the main mutex.
    struct SessionStep {
        std::shared_ptr<CqtSpectralSession> session;
        std::unique_lock<std::mutex> guard;
        std::unique_lock<std::mutex> main;
    };
    // Takes the step guard of the session (waiting for the session's step
    // under way, never for the main mutex meanwhile), then the main mutex;
    // false when the session is not open.
    bool beginSessionStep(int sessionId, SessionStep& step);
    // With `step.main` held on entry; a rescaling stroke lets it go while
    // the stored frames and the copy are rescaled, and may return without it.
    int applyWebSpectralSessionStroke(SessionStep& step, int sessionId, const float* points, const int* modes, int count);
    // The rest of a knife stroke whose region is resynthesised and scaled
    // (`region`) and whose frames are attenuated, with its gain in `stroke`.
    int rescaleOffTheLock(SessionStep& step, int sessionId, int count, SpectralStrokeHistory&& stroke,
                          const std::vector<float>& before, const std::vector<float>& region);
    int renderStftSpectralSessionRegion(CqtSpectralSession& session, int64_t start, int64_t end);
    // The overlap-add of the stored frames over [start, end) into `into`
    // (channel-major, `channels` x (end - start), left as it was where no
    // frame reaches), the copy untouched.
    bool resynthesiseStftRegion(CqtSpectralSession& session, int64_t start, int64_t end, int channels,
                                std::vector<float>& into);
    // Writes `region` (channel-major) over the step's region and takes the
    // step's rescale back from the rest of the copy (or, for a redo, gives
    // it again), held for the device meanwhile; false when nothing was
    // written (no memory for the new copy of a rescaling step).
    bool writeSpectralStepAudioLocked(CqtSpectralSession& session, const SpectralStrokeHistory& step,
                                      const std::vector<float>& region, bool redo);
    // The whole copy after a rescaling step, channel-major into `changed`
    // (channels x frames): `from[c]` scaled (or divided, for an undo) with
    // the step's region in place; `from` may be `changed` itself.
    static void composeRescaledCopy(const SpectralStrokeHistory& step, const std::vector<float>& region, bool redo,
                                    const float* const* from, int channels, int64_t frames, std::vector<float>& changed);
    // Writes a whole new copy made aside (channel-major), held for the device meanwhile.
    bool writeWholeSpectralCopyLocked(CqtSpectralSession& session, const std::vector<float>& changed);
    int applyPrecisionCqtLaserStrokeLocked(CqtSpectralSession& session, int sessionId, const float* points, int count);
    int applyPrecisionCqtRegionGainStrokeLocked(CqtSpectralSession& session, int sessionId, const float* points, int count,
                                                float gain, const char* label);
    int applyPrecisionCqtCarveStrokeLocked(CqtSpectralSession& session, int sessionId, const float* points, int count);
    // The analyser and the band tables; the analysis waits for the span.
    int prepareCqtSpectralStrokeLocked(CqtSpectralSession& session);
    // Capture, writing, STFT refresh, delta and commit of a laser or
    // region-gain stroke whose resynthesis of the step's region is `parts`
    // (per channel, consecutive runs of samples from the region's start).
    int commitCqtSpectralRegionLocked(CqtSpectralSession& session, SpectralStrokeHistory&& step,
                                      const std::vector<std::vector<std::vector<float>>>& parts);

private:
    int drawCqtSpectralSessionImage(int sessionId, float* out, int timeBins, int frequencyBins);
    // Sample t of channel c to outs[c][t - origin].
    bool overlapAddStftRegion(CqtSpectralSession& session, int64_t start, int64_t end, const std::vector<float*>& outs,
                              int64_t origin);

    RoomContext& context;
    RackPlayback& rack;
    std::function<void(int)> dropWorkingSampleLocked;
    SpectralSessionTable table;
    std::shared_ptr<SpectralBuildProgress> opening = std::make_shared<SpectralBuildProgress>();
};

} // namespace tessarine
