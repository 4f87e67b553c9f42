// Swaps the sample of a running rack preview for a rebuilt spectral copy at
// the same position, without an audible restart.
#include "playback/MemoryPlaybackSource.h"
#include "base/JuceJsonText.h"
#include "spectral/SpectralSessionMath.h"
#include "spectral/SpectralSessions.h"
#include "rack/RackProcessor.h"

#include <cmath>

using tessarine::SpectralSessions;

namespace {

// The id of the sample that plays now, or 0 when the key is missing or not an
// integer in 1..2147483647.
int refreshedSampleId(const juce::var& settings)
{
    if (!settings.isObject())
        return 0;
    const juce::var value = settings.getProperty("spectroPreviewRefreshCacheId", juce::var());
    if (!value.isInt() && !value.isInt64())
        return 0;
    const juce::int64 id = (juce::int64) value;
    return id >= 1 && id <= 2147483647 ? (int) id : 0;
}

bool usableRate(double rate) { return std::isfinite(rate) && rate > 0.0; }

} // namespace

int SpectralSessions::refreshSpectralPreviewCached(int sampleId, const char* settingsJson, float volume, bool loop)
{
    const auto parsed = tessarine::parseJuceJson(settingsJson);
    if (!parsed)
        return 4;
    const int oldId = refreshedSampleId(*parsed);
    if (oldId == 0)
        return 4;
    if (context.graph.playingSampleId() != oldId || !context.graph.playsProcessed()
        || context.graph.playsLooping() != loop || !context.graph.transportView().isPlaying())
        return 6;
    CachedSample* fresh = context.samples.findLocked(sampleId);
    if (fresh == nullptr)
        return 2;
    if (fresh->buffer == nullptr || fresh->buffer->getNumSamples() < 1 || !usableRate(fresh->sampleRate))
        return 3;
    const CachedSample* old = context.samples.findLocked(oldId);
    if (old == nullptr || old->buffer == nullptr || !usableRate(old->sampleRate))
        return 6;
    std::shared_ptr<const TessarineRackSettings> settings = TessarineRackSettings::fromJson(settingsJson);
    if (settings == nullptr)
        return 4;

    const double freshRate = fresh->sampleRate;
    // The preview's Space tail rings out after the new sample as it would have after the old one.
    const auto* playingSource = dynamic_cast<const tessarine::MemoryPlaybackSource*>(context.graph.memorySource());
    const int64_t oldTail = loop || playingSource == nullptr ? 0 : playingSource->tailFrames();
    const int64_t freshTail = std::llround((double) oldTail * freshRate / old->sampleRate);
    auto source = std::make_unique<tessarine::MemoryPlaybackSource>(*fresh->buffer, loop, freshTail);
    const double newDuration = (double) fresh->buffer->getNumSamples() / freshRate;
    const double oldDuration = (double) old->buffer->getNumSamples() / old->sampleRate;
    const double playedDuration = newDuration + (double) freshTail / freshRate;
    // The rack's timeline counts device frames at the live pitch.
    const int64_t oldLength = rack.heardFrames(oldDuration, freshRate);
    const int64_t newLength = rack.heardFrames(newDuration, freshRate);
    const int64_t timelineLength = std::max<int64_t>(newLength, 1);
    const int64_t loopLength = std::max<int64_t>(rack.heardFrames(playedDuration, freshRate), 1);
    // Everything is parsed and built before the swap; what it replaces is freed after it.
    const float gain = (float) tessarine::spectral::clampRange(volume, 0.0, 100.0) / 100.0f;
    // One hand-over, between two device blocks, swaps the sample where the
    // old one is, with the new settings and the timeline; what it replaces
    // is freed after it.
    tessarine::DeviceGraph::NextSource next;
    next.source = std::move(source);
    next.rate = freshRate;
    next.followsPlaying = true;
    if (loop)
        next.wrapSeconds = newDuration;
    else
        next.playsUntil = playedDuration;
    next.gain = gain;
    next.start = true;
    next.replacesPreviewBuffer = true;
    tessarine::DeviceGraph::Replaced replaced;
    std::vector<std::shared_ptr<const TessarineRackSettings>> releasedSettings;
    for (int attempt = 0;; ++attempt) {
        // A new length starts the timeline anew, made ready before the swap.
        std::unique_ptr<TessarineProcessingRackSource::TimelineStart> started;
        if (oldLength != newLength)
            started = rack.stage().prepareTimelineStart(timelineLength, loop, loopLength, false,
                                                        attempt < 4 ? settings : nullptr);
        tessarine::RackPlayback::TimelineHandOver timeline(rack, started.get(), started != nullptr, freshRate);
        next.stage = &timeline;
        auto handed = tessarine::DeviceGraph::HandOver::done;
        rack.stage().publishSettingsThrough(settings, releasedSettings, [&](RackSettingsSlot::Showing& showing) {
            timeline.showSettings(showing);
            handed = context.graph.handOver(next, replaced);
        });
        if (handed == tessarine::DeviceGraph::HandOver::staleStage)
            continue;
        if (handed == tessarine::DeviceGraph::HandOver::nothingToFollow)
            return 6;
        context.graph.setPlayingSampleId(sampleId);
        return 0;
    }
}
