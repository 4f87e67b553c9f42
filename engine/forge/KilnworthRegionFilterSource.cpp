/*
 * Passes audio from an input source and keeps a play position in seconds beside it. Each block
 * first reads the position, then pulls the input, then publishes the advanced position, wrapped or
 * held at the preview's duration. prepareToPlay has to run first for the advance to use the
 * device's rate.
 */
#include "forge/KilnworthRegionFilterSource.h"

#include <cmath>

KilnworthRegionFilterSource::KilnworthRegionFilterSource(juce::AudioSource* in, const tessarine::PlaybackTransport* t)
    : input(in), transport(t)
{
}

void KilnworthRegionFilterSource::prepareToPlay(int samplesPerBlockExpected, double rate)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    if (input != nullptr)
        input->prepareToPlay(samplesPerBlockExpected, sampleRate);
}

void KilnworthRegionFilterSource::releaseResources()
{
    if (input != nullptr)
        input->releaseResources();
}

void KilnworthRegionFilterSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    if (input == nullptr) {
        info.clearActiveBufferRegion();
        return;
    }
    // Read before the input runs, so a position stored by another thread during the block no
    // longer matches p0 and the exchange below fails.
    double p0 = position.load(std::memory_order_acquire);
    input->getNextAudioBlock(info);

    // Without a transport the position counts as moving.
    const bool moving = transport == nullptr || transport->isPlaying();
    if (info.numSamples <= 0 || !(sampleRate > 0.0) || !moving)
        return;
    // 480 frames at 48000 Hz and ratio 1.5 advance the position by 0.015 s. With a duration of 2
    // s, 2.01 wraps to 0.01 when looping and otherwise holds at 2; a duration of 0 sets no end.
    double p = p0 + (double) info.numSamples * playbackRatio.load(std::memory_order_acquire) / sampleRate;
    const double duration = previewDuration.load(std::memory_order_acquire);
    if (loop.load(std::memory_order_acquire) && duration > 0.0)
        p = std::fmod(p, duration);
    else if (duration > 0.0)
        p = std::min(p, duration);
    p = std::max(p, 0.0);
    // A control thread may have reset the timeline during the block; its
    // value wins over this advance.
    position.compare_exchange_strong(p0, p, std::memory_order_acq_rel, std::memory_order_acquire);
}
