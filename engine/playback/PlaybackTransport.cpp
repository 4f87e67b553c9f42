#include "playback/PlaybackTransport.h"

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
    if (newSource != nullptr) {
        newSource->setNextReadPosition(0);
        if (prepared.load(std::memory_order_acquire))
            newSource->prepareToPlay(blockSize, sourceSampleRate > 0.0 ? sourceSampleRate : deviceRate);
    }
    juce::PositionableAudioSource* old = nullptr;
    {
        const juce::ScopedLock sl(callbackLock);
        old = source;
        source = newSource;
        sourceRate.store(newSource != nullptr && sourceSampleRate > 0.0 ? sourceSampleRate : 0.0,
                         std::memory_order_release);
        // A new source waits for start(); what was heard fades out meanwhile.
        if (state.load(std::memory_order_acquire) != State::stopped)
            state.store(State::stopping, std::memory_order_release);
    }
    if (old != nullptr)
        old->releaseResources();
}

void PlaybackTransport::start()
{
    const juce::ScopedLock sl(callbackLock);
    if (source == nullptr)
        return;
    // A sound that starts from silence starts at its own gain; one that goes
    // on from a sound still heard (a swap of what plays) ramps to it.
    if (state.load(std::memory_order_acquire) == State::stopped)
        startsAtGain.store(true, std::memory_order_release);
    state.store(State::playing, std::memory_order_release);
}

void PlaybackTransport::stop()
{
    {
        // Under the lock a release cannot come between the test and the state.
        const juce::ScopedLock sl(callbackLock);
        State s = state.load(std::memory_order_acquire);
        if (!prepared.load(std::memory_order_acquire)) {
            // No block will run to fade the sound: nothing of it is heard.
            state.store(State::stopped, std::memory_order_release);
            return;
        }
        // The stage above may finish an ending stream meanwhile (without the lock).
        while ((s == State::playing || s == State::ended)
               && !state.compare_exchange_weak(s, State::stopping, std::memory_order_acq_rel)) {
        }
    }
    for (int n = 500; --n >= 0 && state.load(std::memory_order_acquire) == State::stopping
                      && prepared.load(std::memory_order_acquire);)
        juce::Thread::sleep(2);
}

void PlaybackTransport::finishStop() noexcept
{
    State s = State::stopping;
    if (!state.compare_exchange_strong(s, State::stopped, std::memory_order_acq_rel) && s == State::ended)
        state.compare_exchange_strong(s, State::stopped, std::memory_order_acq_rel);
}

bool PlaybackTransport::hasStreamFinished() const
{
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
    deviceRate = sampleRate;
    blockSize = samplesPerBlockExpected;
    if (source != nullptr)
        source->prepareToPlay(samplesPerBlockExpected, positionRate());
    prepared.store(true, std::memory_order_release);
}

void PlaybackTransport::releaseResources()
{
    const juce::ScopedLock sl(callbackLock);
    if (source != nullptr)
        source->releaseResources();
    prepared.store(false, std::memory_order_release);
    // The device has stopped: a fade or an ending stream is never heard to its end.
    State s = state.load(std::memory_order_acquire);
    while ((s == State::stopping || s == State::ended)
           && !state.compare_exchange_weak(s, State::stopped, std::memory_order_acq_rel)) {
    }
}

void PlaybackTransport::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    const juce::ScopedLock sl(callbackLock);
    const float target = gain.load(std::memory_order_acquire);
    const State s = state.load(std::memory_order_acquire);
    sounded = source != nullptr && (s == State::playing || s == State::stopping);
    if (!sounded) {
        info.clearActiveBufferRegion();
        lastGain = target;
        return;
    }
    if (startsAtGain.load(std::memory_order_acquire) && startsAtGain.exchange(false, std::memory_order_acq_rel))
        lastGain = target;
    source->getNextAudioBlock(info);
    if (s == State::playing && hasStreamFinished()) {
        State p = State::playing;
        state.compare_exchange_strong(p, State::ended, std::memory_order_acq_rel);
    }
    for (int c = info.buffer->getNumChannels(); --c >= 0;)
        info.buffer->applyGainRamp(c, info.startSample, info.numSamples, lastGain, target);
    lastGain = target;
}

} // namespace tessarine
