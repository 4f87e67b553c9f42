// The rack as it is heard: live previews and the offline render to a file.
#include "rack/RackPlayback.h"

#include "base/CText.h"
#include "files/WavWriting.h"
#include "playback/MemoryPlaybackSource.h"
#include "rack/RackProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace {

constexpr int64_t kMaxFrames = std::numeric_limits<int32_t>::max();

void limitPeak(juce::AudioBuffer<float>& buffer)
{
    if (buffer.hasBeenCleared())
        return;
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = std::max(peak, buffer.getMagnitude(c, 0, buffer.getNumSamples()));
    if (peak > 0.98f)
        buffer.applyGain(0.98f / peak);
}

} // namespace

namespace tessarine {

RackPlayback::RackPlayback(RoomContext& context, juce::AudioSource* input) : context(context), source(input)
{
    // The rack fades its own output over to the (silent) input before
    // anything new can start it.
    context.graph.addStopStep([this] { source.switchOff(); });
}

void RackPlayback::startTimelineLocked(int64_t length, bool loop, int64_t loopLength, bool keepTail)
{
    const auto current = source.currentSettings();
    for (int attempt = 0;; ++attempt) {
        const auto started = source.prepareTimelineStart(length, loop, loopLength, keepTail, attempt < 4 ? current : nullptr);
        bool switched = false;
        context.graph.atBlockBoundary([&] { switched = source.switchTimeline(*started, 0, 0, true); });
        if (switched)
            return; // the fifth attempt, without settings, always switches
    }
}

void RackPlayback::setTimelinePositionLocked(int64_t position)
{
    context.graph.atBlockBoundary([&] { source.getProcessor().setTimelinePosition(position); });
}

int64_t RackPlayback::heardFrames(double sourceSeconds, double fallbackRate) const
{
    const double ratio = context.graph.resampler().getResamplingRatio();
    const double deviceRate = context.graph.deviceRateOr(fallbackRate);
    return std::llround(deviceRate * sourceSeconds / (ratio > 0.0 ? ratio : 1.0));
}

bool RackPlayback::TimelineHandOver::fits() const
{
    return started == nullptr || rack.source.fitsTimelineStart(*started);
}

void RackPlayback::TimelineHandOver::start(double positionSeconds)
{
    // The transport reads the position now; the device hears it what the
    // resampler holds unheard later, at the rate of the source just set.
    const int64_t readPosition = rack.heardFrames(positionSeconds, fallbackRate);
    const int64_t heardAfter = std::llround(rack.context.graph.resampler().framesUntilHeard());
    if (started != nullptr) {
        rack.source.switchTimeline(*started, readPosition, heardAfter, soundStarts);
    } else {
        auto& processor = rack.source.getProcessor();
        processor.setTimelinePosition(readPosition);
        processor.lagTimeline(heardAfter, soundStarts);
    }
    if (settings != nullptr)
        settings->show();
    rack.source.setEnabled(true);
}

int RackPlayback::playCachedLocked(int sampleId, const char* settingsJson, float volume, bool loop)
{
    auto& graph = context.graph;
    CachedSample* sample = context.samples.findLocked(sampleId);
    if (sample == nullptr)
        return 2;
    if (sample->buffer == nullptr)
        return 3;
    if (!source.updateSettings(settingsJson))
        return 4;

    graph.stopPlaybackLocked();
    const juce::AudioBuffer<float>& audio = *sample->buffer;
    const double rate = sample->sampleRate;
    const int64_t frames = audio.getNumSamples();
    const int64_t tail = loop ? 0 : (int64_t) std::llround(source.getMaximumTailSeconds() * rate);
    const int64_t played = frames + tail;
    if (played < 1 || played > kMaxFrames)
        return 5;

    // The sample itself plays (a spectral session changes it in place), then the tail's silence.
    DeviceGraph::NextSource next;
    next.source = std::make_unique<MemoryPlaybackSource>(audio, loop, tail);
    next.rate = rate;
    next.gain = volume >= 0.0f ? std::min(volume, 100.0f) / 100.0f : 0.0f;
    next.start = true;

    // The rack runs at the device rate, after the transport's rate conversion
    // and the live pitch, which a stop leaves as it is.
    const int64_t length = std::max<int64_t>(1, heardFrames((double) frames / rate, rate));
    const int64_t loopLength = std::max<int64_t>(1, heardFrames((double) played / rate, rate));
    for (int attempt = 0;; ++attempt) {
        // Made ready off the device thread; switched in with the source,
        // the rack and the transport's start in one hand-over. A device
        // restart meanwhile makes it stale: made again.
        const auto started
            = source.prepareTimelineStart(length, loop, loopLength, false, attempt < 4 ? source.currentSettings() : nullptr);
        TimelineHandOver timeline(*this, started.get(), true, rate);
        next.stage = &timeline;
        DeviceGraph::Replaced replaced;
        if (graph.handOver(next, replaced) != DeviceGraph::HandOver::staleStage)
            break;
    }
    graph.notePlaying(sampleId, loop, true);
    std::fprintf(stderr, "[TESSARINE RACK 0.2.0] native preview started (cache %d, loop %d)\n", sampleId, loop ? 1 : 0);
    std::fflush(stderr);
    return 0;
}

int RackPlayback::renderCached(int sampleId, const char* settingsJson, const char* outputPath)
{
    const auto outputText = tessarine::stringFromCText(outputPath);
    if (settingsJson == nullptr || !outputText)
        return -1;
    juce::AudioBuffer<float> copy;
    double rate = 0.0;
    {
        std::lock_guard<std::mutex> lock(context.mainMutex);
        CachedSample* sample = nullptr;
        if (const int fault = context.samples.findUsableLocked(sampleId, sample); fault != 0)
            return -1 - fault;
        copy.makeCopyOf(*sample->buffer);
        rate = sample->sampleRate;
    }
    if (!TessarineProcessingRackSource::renderOffline(copy, rate, settingsJson))
        return -5;
    limitPeak(copy);

    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(*outputText);
    if (!file.getParentDirectory().isDirectory() && !file.getParentDirectory().createDirectory().wasOk())
        return -6;
    switch (tessarine::writeWav24(file, copy, rate)) {
    case tessarine::WavWriteResult::written: break;
    case tessarine::WavWriteResult::cannotOpen: return -6;
    case tessarine::WavWriteResult::noWriter: return -7;
    case tessarine::WavWriteResult::writeFailed: return -8;
    }
    std::fprintf(stderr, "[TESSARINE RACK 0.2.0] processed WAV written: %s\n", outputPath);
    std::fflush(stderr);
    return 0;
}

} // namespace tessarine
