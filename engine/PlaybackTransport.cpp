/*
 * Runs one source from the device callback and turns start and stop requests into click-free
 * changes. Two flags carry the handshake: playing is what the control side asks for, stopped is
 * the callback's answer that the fade is over and only silence follows. callbackLock keeps the
 * source from being swapped or moved during a block. A source must be set before start has an
 * effect.
 */
#include "PlaybackTransport.h"

namespace tessarine {

PlaybackTransport::~PlaybackTransport()
{
    setSource(nullptr);
    releaseResources();
}

void PlaybackTransport::setSource(juce::PositionableAudioSource* newSource, int, juce::TimeSliceThread*,
                                  double sourceSampleRate, int)
{
    if (source == newSource) {
        if (source == nullptr)
            return;
        setSource(nullptr); // deselect and reselect so the source is not released under the new owner
    }
    // The new source is rewound and prepared before the lock is taken, so the callback is not held
    // up by it. If the transport is not prepared yet, prepareToPlay does this later.
    if (newSource != nullptr) {
        newSource->setNextReadPosition(0);
        if (prepared)
            newSource->prepareToPlay(blockSize, sourceSampleRate > 0.0 ? sourceSampleRate : deviceRate);
    }
    juce::PositionableAudioSource* old = nullptr;
    {
        const juce::ScopedLock sl(callbackLock);
        old = source;
        source = newSource;
        sourceRate.store(newSource != nullptr && sourceSampleRate > 0.0 ? sourceSampleRate : 0.0,
                         std::memory_order_release);
        // Choosing a source never starts it; start must follow.
        playing.store(false, std::memory_order_release);
    }
    // Released only after the swap: the callback had to give up the lock first, so it can no
    // longer be inside the old source.
    if (old != nullptr)
        old->releaseResources();
}

void PlaybackTransport::start()
{
    const juce::ScopedLock sl(callbackLock);
    if (!playing.load() && source != nullptr) {
        playing.store(true, std::memory_order_release);
        stopped.store(false, std::memory_order_release);
    }
}

void PlaybackTransport::stop()
{
    // The exchange lets only the call that really ends playback wait; a repeated stop returns at
    // once.
    if (!playing.exchange(false))
        return;
    // At most 500 sleeps of 2 ms. The lock is not held here, because the callback needs it to
    // render the fade and set stopped.
    for (int n = 500; --n >= 0 && !stopped.load(std::memory_order_acquire);)
        juce::Thread::sleep(2);
}

bool PlaybackTransport::hasStreamFinished() const
{
    // A 1000-frame source counts as finished from position 1002 on, so it must keep counting past
    // its end. The lock is not taken here; getNextAudioBlock calls this while holding it.
    return source != nullptr && source->getNextReadPosition() > source->getTotalLength() + 1 && !source->isLooping();
}

double PlaybackTransport::positionRate() const
{
    const double rate = sourceRate.load(std::memory_order_acquire);
    return rate > 0.0 ? rate : deviceRate;
}

void PlaybackTransport::setPosition(double seconds)
{
    const juce::ScopedLock sl(callbackLock);
    const double rate = positionRate();
    // At a rate of 44100, 1.5 seconds becomes frame 66150.
    if (source != nullptr && rate > 0.0)
        source->setNextReadPosition((juce::int64) (seconds * rate));
}

double PlaybackTransport::getCurrentPosition() const
{
    const juce::ScopedLock sl(callbackLock);
    const double rate = positionRate();
    return source != nullptr && rate > 0.0 ? (double) source->getNextReadPosition() / rate : 0.0;
}

double PlaybackTransport::getLengthInSeconds() const
{
    const juce::ScopedLock sl(callbackLock);
    const double rate = positionRate();
    return source != nullptr && rate > 0.0 ? (double) source->getTotalLength() / rate : 0.0;
}

void PlaybackTransport::setNextReadPosition(juce::int64 newPosition)
{
    const juce::ScopedLock sl(callbackLock);
    if (source != nullptr)
        source->setNextReadPosition(newPosition);
}

juce::int64 PlaybackTransport::getNextReadPosition() const
{
    const juce::ScopedLock sl(callbackLock);
    return source != nullptr ? source->getNextReadPosition() : 0;
}

juce::int64 PlaybackTransport::getTotalLength() const
{
    const juce::ScopedLock sl(callbackLock);
    return source != nullptr ? source->getTotalLength() : 0;
}

bool PlaybackTransport::isLooping() const
{
    const juce::ScopedLock sl(callbackLock);
    return source != nullptr && source->isLooping();
}

void PlaybackTransport::prepareToPlay(int samplesPerBlockExpected, double sampleRate)
{
    const juce::ScopedLock sl(callbackLock);
    // Stored before positionRate is called below, which falls back to this rate when the source
    // has none of its own.
    deviceRate = sampleRate;
    blockSize = samplesPerBlockExpected;
    if (source != nullptr)
        source->prepareToPlay(samplesPerBlockExpected, positionRate());
    prepared = true;
}

void PlaybackTransport::releaseResources()
{
    const juce::ScopedLock sl(callbackLock);
    if (source != nullptr)
        source->releaseResources();
    prepared = false;
}

void PlaybackTransport::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    const juce::ScopedLock sl(callbackLock);
    const float target = gain.load(std::memory_order_acquire);
    if (source == nullptr || stopped.load(std::memory_order_acquire)) {
        info.clearActiveBufferRegion();
        stopped.store(true, std::memory_order_release);
        // Gain changes made during silence are adopted at once, so the next start does not ramp
        // from an outdated value.
        lastGain = target;
        return;
    }
    // The source is read even when stop has just been asked for, since the fade-out needs real
    // audio to work on.
    source->getNextAudioBlock(info);
    const bool wasPlaying = playing.load(std::memory_order_acquire);
    if (!wasPlaying) {
        // Just stopped: the block fades out over its first 256 frames.
        const int fade = std::min(256, info.numSamples);
        for (int c = info.buffer->getNumChannels(); --c >= 0;)
            info.buffer->applyGainRamp(c, info.startSample, fade, 1.0f, 0.0f);
        if (info.numSamples > 256)
            info.buffer->clear(info.startSample + 256, info.numSamples - 256);
    }
    if (wasPlaying && hasStreamFinished())
        playing.store(false, std::memory_order_release);
    stopped.store(!playing.load(std::memory_order_acquire), std::memory_order_release);
    // The gain moves from the last block's value to the new one across the whole block, which
    // avoids a step at the block edge.
    for (int c = info.buffer->getNumChannels(); --c >= 0;)
        info.buffer->applyGainRamp(c, info.startSample, info.numSamples, lastGain, target);
    lastGain = target;
}

} // namespace tessarine
