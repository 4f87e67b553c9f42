#include "playback/DeviceGraph.h"

#include "playback/MemoryPlaybackSource.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

namespace tessarine {

namespace {

// JUCE's initialise answers an empty error when there is no device at all,
// so an open device with active outputs is what counts as success.
juce::String checkOutputOpened(juce::AudioDeviceManager& manager, juce::String error)
{
    if (error.isNotEmpty())
        return error;
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr || !device->isOpen() || device->getActiveOutputChannels().isZero())
        return "No active output device was opened";
    return {};
}

} // namespace

DeviceGraph::DeviceGraph() : resampler_(&transport_, 2), meter_(nullptr)
{
    transport_.setGain(1.0f);
    resampler_.setResamplingRatio(1.0);
}

DeviceGraph::Opening DeviceGraph::openDevice()
{
    Opening opening;
    deviceManager_.reset();
    for (int attempt = 0;; ++attempt) {
        deviceManager_ = std::make_unique<juce::AudioDeviceManager>();
        opening.error = checkOutputOpened(*deviceManager_, deviceManager_->initialise(0, 2, nullptr, true));
        if (opening.error.isEmpty() || attempt == 2 || deviceManager_->getCurrentAudioDevice() == nullptr)
            break;
        deviceManager_->closeAudioDevice();
        deviceManager_.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    opening.setup = deviceManager_->getAudioDeviceSetup();
    opening.backend = deviceManager_->getCurrentAudioDeviceType();
    if (opening.error.isNotEmpty()) {
        deviceManager_->closeAudioDevice();
        deviceManager_.reset();
    }
    return opening;
}

void DeviceGraph::startPulling()
{
    player_.setSource(&head_);
    deviceManager_->addAudioCallback(&player_);
    reportDeviceThreadScheduling(player_);
    double latency = 0.0;
    if (auto* device = currentDevice(); device != nullptr && device->getCurrentSampleRate() > 0.0)
        latency = (double) device->getOutputLatencyInSamples() / device->getCurrentSampleRate();
    outputLatencySeconds_.store(latency, std::memory_order_release);
}

void DeviceGraph::closeDevice()
{
    outputLatencySeconds_.store(0.0, std::memory_order_release);
    deviceManager_->removeAudioCallback(&player_);
    player_.setSource(nullptr);
    deviceManager_->closeAudioDevice();
    deviceManager_.reset();
}

juce::AudioIODevice* DeviceGraph::currentDevice() const
{
    return deviceManager_ != nullptr ? deviceManager_->getCurrentAudioDevice() : nullptr;
}

double DeviceGraph::deviceRateOr(double fallback) const
{
    auto* device = currentDevice();
    return device != nullptr && device->getCurrentSampleRate() > 0.0 ? device->getCurrentSampleRate() : fallback;
}

const juce::CriticalSection* DeviceGraph::callbackLock() const
{
    return deviceManager_ != nullptr ? &deviceManager_->getAudioCallbackLock() : nullptr;
}

// At the device's start and stop (no block runs then, but a step may).
void DeviceGraph::takeGateAtDeviceStartOrStop()
{
    for (int free = gateFree; !gate_.compare_exchange_weak(free, gateBlock, std::memory_order_acq_rel); free = gateFree)
        std::this_thread::yield();
}

namespace {

// Longer than any stage stays silent before it sounds again (a shifter's
// latency, a response's pre-delay), so no tail is left out.
constexpr double kRestAfterSeconds = 2.0;
// At rest every 16th block (85 ms at 256 frames and 48 kHz) is still made
// by the graph, so a stage that begins to sound by itself is heard.
constexpr int kRestingBlocksPerPull = 16;

bool silent(const juce::AudioSourceChannelInfo& info)
{
    if (info.buffer == nullptr)
        return true;
    for (int channel = 0; channel < info.buffer->getNumChannels(); ++channel) {
        const float* samples = info.buffer->getReadPointer(channel, info.startSample);
        for (int i = 0; i < info.numSamples; ++i)
            if (samples[i] != 0.0f)
                return false;
    }
    return true;
}

} // namespace

void DeviceGraph::Rest::prepare(double sampleRate)
{
    restAfterFrames_ = (int64_t) (kRestAfterSeconds * (sampleRate > 0.0 ? sampleRate : 48000.0));
    silentFrames_ = 0;
    skipped_ = 0;
}

bool DeviceGraph::Rest::holds(bool upstreamSounds)
{
    if (upstreamSounds || silentFrames_ < restAfterFrames_ || ++skipped_ >= kRestingBlocksPerPull) {
        skipped_ = 0;
        return false;
    }
    return true;
}

void DeviceGraph::Rest::heard(const juce::AudioSourceChannelInfo& info, bool upstreamSounds)
{
    if (upstreamSounds || !silent(info))
        silentFrames_ = 0;
    else
        silentFrames_ = std::min(silentFrames_ + info.numSamples, restAfterFrames_);
}

void DeviceGraph::Head::prepareToPlay(int samplesPerBlockExpected, double sampleRate)
{
    graph.takeGateAtDeviceStartOrStop();
    graph.rest_.prepare(sampleRate);
    graph.meter_.prepareToPlay(samplesPerBlockExpected, sampleRate);
    graph.pulling_.store(true, std::memory_order_release);
    graph.gate_.store(gateFree, std::memory_order_release);
}

void DeviceGraph::Head::releaseResources()
{
    graph.takeGateAtDeviceStartOrStop();
    graph.pulling_.store(false, std::memory_order_release);
    graph.meter_.releaseResources();
    graph.gate_.store(gateFree, std::memory_order_release);
}

void DeviceGraph::Head::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    // A step runs here at the block's start. While one runs off this thread
    // (no block had come for a long while) this block is silent rather than waiting.
    int free = gateFree;
    if (!graph.gate_.compare_exchange_strong(free, gateBlock, std::memory_order_acq_rel)) {
        info.clearActiveBufferRegion();
        return;
    }
    if (BoundaryStep* call = graph.boundaryStep_.exchange(nullptr, std::memory_order_acq_rel)) {
        call->run(call->step);
        call->done.store(true, std::memory_order_release);
        graph.rest_.wake();
    }
    const bool upstreamSounds = graph.transport_.isPlaying() || graph.resampler_.holdsSound();
    if (graph.rest_.holds(upstreamSounds)) {
        info.clearActiveBufferRegion();
        graph.meter_.keepHeard(info);
    } else {
        graph.meter_.getNextAudioBlock(info);
        graph.rest_.heard(info, upstreamSounds);
    }
    graph.gate_.store(gateFree, std::memory_order_release);
}

void DeviceGraph::runAtBlockBoundary(BoundaryStep& call)
{
    const std::lock_guard<std::mutex> serial(boundaryCallers_);
    boundaryStep_.store(&call, std::memory_order_release);
    // A device that runs takes it within a period; one that does not (none
    // open, stopped, stalled) leaves it to this thread, which then holds the
    // gate so that no block can begin meanwhile.
    const auto patience = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!call.done.load(std::memory_order_acquire)) {
        if (!pulling_.load(std::memory_order_acquire) || std::chrono::steady_clock::now() >= patience) {
            int free = gateFree;
            if (gate_.compare_exchange_strong(free, gateStep, std::memory_order_acq_rel)) {
                BoundaryStep* waiting = &call;
                if (boundaryStep_.compare_exchange_strong(waiting, nullptr, std::memory_order_acq_rel))
                    call.run(call.step);
                // Otherwise a block took it before the gate was ours, and has run it.
                gate_.store(gateFree, std::memory_order_release);
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

DeviceGraph::HandOver DeviceGraph::handOver(NextSource& next, Replaced& replaced)
{
    const double rate = next.rate > 0.0 ? next.rate : 0.0;
    for (;;) {
        // Prepared and placed here, off the device thread; a device that
        // starts again meanwhile prepares only the source it holds, so the
        // step then refuses this preparation and it is made again.
        const PlaybackTransport::Preparation preparation = transport_.preparation();
        if (next.source != nullptr) {
            if (preparation.prepared)
                next.source->prepareToPlay(preparation.block, rate > 0.0 ? rate : preparation.rate);
            const double placeRate = rate > 0.0 ? rate : preparation.rate;
            next.source->setNextReadPosition(
                next.followsPlaying || !(placeRate > 0.0) ? 0 : (juce::int64) (next.positionSeconds * placeRate));
        }
        bool preparedAgain = false;
        HandOver result = HandOver::done;
        atBlockBoundary([&] {
            if (transport_.preparations() != preparation.count) {
                preparedAgain = true;
                return;
            }
            if (next.stage != nullptr && !next.stage->fits()) {
                result = HandOver::staleStage;
                return;
            }
            double position = next.positionSeconds;
            if (next.followsPlaying) {
                position = transport_.getCurrentPosition();
                if (!transport_.isPlaying() || !std::isfinite(position) || position >= next.playsUntil) {
                    result = HandOver::nothingToFollow;
                    return;
                }
                position = std::max(position, 0.0);
                if (next.wrapSeconds > 0.0)
                    position = std::fmod(position, next.wrapSeconds);
                next.positionSeconds = position;
            }
            std::swap(memorySource_, next.source);
            transport_.install(memorySource_.get(), rate);
            if (next.followsPlaying)
                transport_.setPosition(position);
            if (next.gain)
                transport_.setGain(*next.gain);
            if (next.replacesPreviewBuffer)
                std::swap(previewBuffer_, next.previewBuffer);
            if (next.stage != nullptr)
                next.stage->start(position);
            if (next.start)
                transport_.start();
        });
        if (preparedAgain) {
            if (next.source != nullptr)
                next.source->releaseResources();
            continue;
        }
        if (result == HandOver::done) {
            // The device has left what it replaced.
            if (next.source != nullptr)
                next.source->releaseResources();
            replaced.source = std::move(next.source);
            if (next.replacesPreviewBuffer)
                replaced.previewBuffer = std::move(next.previewBuffer);
        } else if (next.source != nullptr) {
            next.source->releaseResources();
        }
        return result;
    }
}

void DeviceGraph::playBufferLocked(const juce::AudioBuffer<float>& buffer, double sourceRate, bool looping,
                                   std::optional<float> gain, int64_t tailFrames)
{
    NextSource next;
    next.source = std::make_unique<MemoryPlaybackSource>(buffer, looping, tailFrames);
    next.rate = sourceRate;
    next.gain = gain;
    next.start = true;
    Replaced replaced;
    handOver(next, replaced);
}

void DeviceGraph::handOverNothing()
{
    NextSource next;
    Replaced replaced;
    handOver(next, replaced);
}

void DeviceGraph::stopPlaybackLocked()
{
    // The resampler fades what the device hears; the stages stay on until
    // the fade is done, so the fade is heard through them.
    transport_.stop();
    for (const auto& step : stopSteps_)
        step();
    releaseSourceLocked();
}

void DeviceGraph::detachSourceLocked()
{
    transport_.stop();
    handOverNothing();
}

// The source goes with the preview buffer, and nothing is noted as playing.
void DeviceGraph::releaseSourceLocked()
{
    handOverNothing();
    previewBuffer_.reset();
    playingSampleId_ = 0;
    looping_ = false;
    processed_ = false;
    previewLoops_ = false;
    previewRatio_.store(1.0);
}

std::unique_ptr<juce::AudioBuffer<float>> DeviceGraph::replacePreviewBuffer(std::unique_ptr<juce::AudioBuffer<float>> buffer)
{
    std::swap(previewBuffer_, buffer);
    return buffer;
}

void DeviceGraph::notePlaying(int32_t sampleId, bool looping, bool processed)
{
    playingSampleId_ = sampleId;
    looping_ = looping;
    processed_ = processed;
}

DeviceGraph::Telemetry DeviceGraph::telemetry(const std::atomic<double>& loopPosition) const
{
    const double pos = transport_.getCurrentPosition();
    const double len = transport_.getLengthInSeconds();
    const double raw = std::max(pos, 0.0);
    double base = raw;
    // The transport has a length only while it plays the current memory source.
    const bool loopMode = previewLoops_.load() && previewRate_.load() > 0.0 && len > 0.0;
    if (loopMode)
        base = loopPosition.load(std::memory_order_acquire);

    // What the device plays now left the transport the resampler's delay
    // (in the transport's seconds) and the device's latency ago.
    double a = base - resampler_.latencySeconds()
               - outputLatencySeconds_.load(std::memory_order_acquire) * previewRatio_.load();
    if (loopMode) {
        if (a < 0.0)
            a = raw >= len - 0.001 ? len + a : 0.0;
        a = std::fmod(std::max(a, 0.0), len);
    }
    Telemetry result;
    result.positionSeconds = std::max(a, 0.0);
    result.durationSeconds = std::max(len, 0.0);
    // Playing until the device has heard what the transport gave.
    result.playing = transport_.isPlaying() || resampler_.holdsSound();
    return result;
}

} // namespace tessarine
