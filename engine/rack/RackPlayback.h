#pragma once

#include "playback/RoomContext.h"
#include "rack/TessarineProcessingRackSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace tessarine {

// The rack as it is heard: its stage of the device graph (read by the
// meter, reading the stages below it), the stage's timeline, and cached
// samples played through it live or rendered through it to a file.
class RackPlayback {
public:
    RackPlayback(RoomContext& context, juce::AudioSource* input);
    RackPlayback(const RackPlayback&) = delete;
    RackPlayback& operator=(const RackPlayback&) = delete;

    TessarineProcessingRackSource& stage() { return source; }

    // The timeline is started and moved between two device blocks; the
    // caller holds the main mutex.
    void startTimelineLocked(int64_t length, bool loop, int64_t loopLength, bool keepTail);
    void setTimelinePositionLocked(int64_t position);
    const juce::CriticalSection* callbackLockLocked() const { return context.graph.callbackLock(); }
    // The stage of every processed start (a preview, a spectral resume or
    // refresh) in its hand-over: once the transport holds its source at its
    // position, the timeline (the one `started` made ready, or the live one
    // when it only moves) is placed there in device frames at the live
    // pitch and lagged by the resampler's delay, so it follows what is
    // heard; then the rack is switched on. soundStarts: the timeline was
    // started anew (Veerix counts from here), not only moved. Settings
    // given to show become live in the same step.
    class TimelineHandOver final : public DeviceGraph::HandOverStage {
    public:
        TimelineHandOver(RackPlayback& rack, TessarineProcessingRackSource::TimelineStart* started, bool soundStarts,
                         double fallbackRate)
            : rack(rack), started(started), soundStarts(soundStarts), fallbackRate(fallbackRate)
        {
        }
        void showSettings(RackSettingsSlot::Showing& showing) { settings = &showing; }
        bool fits() const override;
        void start(double positionSeconds) override;

    private:
        RackPlayback& rack;
        TessarineProcessingRackSource::TimelineStart* started;
        bool soundStarts;
        double fallbackRate;
        RackSettingsSlot::Showing* settings = nullptr;
    };
    // Device frames that `sourceSeconds` of the transport's sound lasts at
    // the live pitch (`fallbackRate` stands for the device's without one).
    int64_t heardFrames(double sourceSeconds, double fallbackRate) const;

    // A cached sample through the live rack, with a Space tail when not
    // looping; the caller holds the main mutex and has checked the device.
    int playCachedLocked(int sampleId, const char* settingsJson, float volume, bool loop);
    // Through the offline render into a 24-bit WAV file; takes the main mutex itself.
    int renderCached(int sampleId, const char* settingsJson, const char* outputPath);

private:
    RoomContext& context;
    TessarineProcessingRackSource source;
};

} // namespace tessarine
