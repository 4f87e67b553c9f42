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
        || context.graph.playsLooping() != loop || !context.graph.transport().isPlaying())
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
    std::unique_ptr<juce::PositionableAudioSource> released;
    std::unique_ptr<juce::AudioBuffer<float>> releasedBuffer;
    std::vector<std::shared_ptr<const TessarineRackSettings>> releasedSettings;
    // The swap runs between two device blocks. The settings are published
    // just before it (a publication takes a lock the device thread must not)
    // and put back when the swap is refused.
    const auto previousSettings = rack.stage().currentSettings();
    int result = 0;
    for (int attempt = 0;; ++attempt) {
        // A new length starts the timeline anew, made ready before the swap.
        std::unique_ptr<TessarineProcessingRackSource::TimelineStart> started;
        if (oldLength != newLength)
            started = rack.stage().prepareTimelineStart(timelineLength, loop, loopLength, false,
                                                        attempt < 4 ? settings : nullptr);
        rack.stage().publishSettings(settings, releasedSettings);
        bool stale = false;
        context.graph.atBlockBoundary([&] {
            // A device restart since then makes it stale: made again before the next try.
            if (started != nullptr && !rack.stage().fitsTimelineStart(*started)) {
                stale = true;
                return;
            }
            double position = context.graph.transport().getCurrentPosition();
            if (!context.graph.transport().isPlaying() || !std::isfinite(position)
                || (!loop && position >= playedDuration)) {
                result = 6;
                return;
            }
            position = std::max(position, 0.0);
            if (loop)
                position = std::fmod(position, newDuration);
            context.graph.transport().setSource(source.get(), 0, nullptr, freshRate, 2);
            context.graph.transport().setPosition(position);
            context.graph.transport().setGain(gain);
            released = context.graph.replaceMemorySource(std::move(source));
            releasedBuffer = context.graph.replacePreviewBuffer(nullptr);
            context.graph.setPlayingSampleId(sampleId);
            rack.startWithTransportLocked(rack.heardFrames(position, freshRate), started != nullptr, started.get());
        });
        if (stale)
            continue;
        if (result != 0)
            rack.stage().publishSettings(previousSettings, releasedSettings);
        return result;
    }
}
