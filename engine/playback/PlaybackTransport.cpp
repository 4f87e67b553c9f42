/*
 * Control calls and the audio thread meet in a few atomics. start sets the state to playing, and
 * getNextAudioBlock pulls the source while it is playing or stopping and marks it ended once the
 * stream has run out. stop only asks for the end and waits; finishStop completes it. A source is
 * placed and prepared before install makes it visible, and noteSourcePlace copies its position and
 * length after each pull or change, so the position getters need not call the source.
 */
#include "playback/PlaybackTransport.h"

namespace tessarine {

// The source is released but not deleted, since the transport does not own it. Once it is
// detached, releaseResources only has the preparation and the state left to close.
PlaybackTransport::~PlaybackTransport()
{
    setSource(nullptr);
    releaseResources();
}

void PlaybackTransport::noteSourcePlace(juce::PositionableAudioSource* current)
{
    readPosition.store(current != nullptr ? current->getNextReadPosition() : 0, std::memory_order_release);
    totalLength.store(current != nullptr ? current->getTotalLength() : 0, std::memory_order_release);
}

// Replaces the source in a fixed order: prepare the new one, install it, then release the old one,
// which the transport no longer points to by then.
void PlaybackTransport::setSource(juce::PositionableAudioSource* newSource, int, juce::TimeSliceThread*,
                                  double sourceSampleRate, int)
{
    juce::PositionableAudioSource* old = source.load(std::memory_order_acquire);
    if (old == newSource) {
        if (old == nullptr)
            return;
        setSource(nullptr); // deselect and reselect so the source is not released under the new owner
        old = nullptr;
    }
    if (newSource != nullptr) {
        newSource->setNextReadPosition(0);
        // While unprepared there is no block size or rate to pass on; prepareToPlay prepares the
        // source later.
        if (prepared.load(std::memory_order_acquire))
            newSource->prepareToPlay(blockSize.load(), sourceSampleRate > 0.0 ? sourceSampleRate : deviceRate.load());
    }
    install(newSource, sourceSampleRate);
    if (old != nullptr)
        old->releaseResources();
}

void PlaybackTransport::install(juce::PositionableAudioSource* prepared, double sourceSampleRate)
{
    source.store(prepared, std::memory_order_release);
    // A stored rate of 0 makes positionRate fall back to the device's rate.
    sourceRate.store(prepared != nullptr && sourceSampleRate > 0.0 ? sourceSampleRate : 0.0, std::memory_order_release);
    noteSourcePlace(prepared);
    // A new source waits for start(); what was heard fades out meanwhile.
    if (state.load(std::memory_order_acquire) != State::stopped)
        state.store(State::stopping, std::memory_order_release);
}

PlaybackTransport::Preparation PlaybackTransport::preparation() const
{
    Preparation now;
    // The count is read first because prepareToPlay raises it after storing block and rate. The
    // values are then at least as new as the count, and a preparation that slips in between shows
    // up as a changed count afterwards.
    now.count = preparationCount.load(std::memory_order_acquire);
    now.block = blockSize.load(std::memory_order_acquire);
    now.rate = deviceRate.load(std::memory_order_acquire);
    now.prepared = prepared.load(std::memory_order_acquire);
    return now;
}

void PlaybackTransport::start()
{
    if (source.load(std::memory_order_acquire) == nullptr)
        return;
    // A sound that starts from silence starts at its own gain; one that goes
    // on from a sound still heard (a swap of what plays) ramps to it.
    if (state.load(std::memory_order_acquire) == State::stopped)
        startsAtGain.store(true, std::memory_order_release);
    // This also revives a sound that is still stopping; finishStop then finds it playing and
    // leaves it alone.
    state.store(State::playing, std::memory_order_release);
}

void PlaybackTransport::stop()
{
    State s = state.load(std::memory_order_acquire);
    if (!prepared.load(std::memory_order_acquire)) {
        // No block will run to fade the sound: nothing of it is heard.
        state.store(State::stopped, std::memory_order_release);
        return;
    }
    // The stage above may finish an ending stream meanwhile.
    while ((s == State::playing || s == State::ended)
           && !state.compare_exchange_weak(s, State::stopping, std::memory_order_acq_rel)) {
    }
    // At most 499 sleeps of 2 ms, about one second. It ends early when the fade completes, when
    // the sound is started again or when the device is released.
    for (int n = 500; --n >= 0 && state.load(std::memory_order_acquire) == State::stopping
                      && prepared.load(std::memory_order_acquire);)
        juce::Thread::sleep(2);
}

void PlaybackTransport::finishStop() noexcept
{
    // A failed first exchange leaves the actual state in s, so an ended stream is stopped by the
    // second one, while a playing one matches neither and goes on.
    State s = State::stopping;
    if (!state.compare_exchange_strong(s, State::stopped, std::memory_order_acq_rel) && s == State::ended)
        state.compare_exchange_strong(s, State::stopped, std::memory_order_acq_rel);
}

bool PlaybackTransport::hasStreamFinished() const
{
    const auto* current = source.load(std::memory_order_acquire);
    // The position must pass the length by more than one frame: a length of 1000 counts as
    // finished from 1002. This relies on a source that advances past its end.
    return current != nullptr && current->getNextReadPosition() > current->getTotalLength() + 1 && !current->isLooping();
}

double PlaybackTransport::positionRate() const
{
    const double rate = sourceRate.load(std::memory_order_acquire);
    return rate > 0.0 ? rate : deviceRate.load(std::memory_order_acquire);
}

// Seconds become whole source frames by truncation; 0.5 at 44100 Hz is frame 22050. Without a
// source or a known rate nothing moves.
void PlaybackTransport::setPosition(double seconds)
{
    const double rate = positionRate();
    if (auto* current = source.load(std::memory_order_acquire); current != nullptr && rate > 0.0) {
        current->setNextReadPosition((juce::int64) (seconds * rate));
        // Readers see the new place at once instead of after the next block.
        noteSourcePlace(current);
    }
}

double PlaybackTransport::getCurrentPosition() const
{
    const double rate = positionRate();
    // Uses the place noted last, so during playback it moves in steps of a block.
    return source.load(std::memory_order_acquire) != nullptr && rate > 0.0
               ? (double) readPosition.load(std::memory_order_acquire) / rate
               : 0.0;
}

double PlaybackTransport::getLengthInSeconds() const
{
    const double rate = positionRate();
    return source.load(std::memory_order_acquire) != nullptr && rate > 0.0
               ? (double) totalLength.load(std::memory_order_acquire) / rate
               : 0.0;
}

void PlaybackTransport::setNextReadPosition(juce::int64 newPosition)
{
    if (auto* current = source.load(std::memory_order_acquire)) {
        current->setNextReadPosition(newPosition);
        noteSourcePlace(current);
    }
}

juce::int64 PlaybackTransport::getNextReadPosition() const
{
    return source.load(std::memory_order_acquire) != nullptr ? readPosition.load(std::memory_order_acquire) : 0;
}

juce::int64 PlaybackTransport::getTotalLength() const
{
    return source.load(std::memory_order_acquire) != nullptr ? totalLength.load(std::memory_order_acquire) : 0;
}

bool PlaybackTransport::isLooping() const
{
    const auto* current = source.load(std::memory_order_acquire);
    return current != nullptr && current->isLooping();
}

// At the device's start and stop, while no block runs.
void PlaybackTransport::prepareToPlay(int samplesPerBlockExpected, double sampleRate)
{
    // The device rate is stored before the source is prepared because positionRate returns it for
    // a source without a rate of its own.
    deviceRate.store(sampleRate, std::memory_order_release);
    blockSize.store(samplesPerBlockExpected, std::memory_order_release);
    if (auto* current = source.load(std::memory_order_acquire))
        current->prepareToPlay(samplesPerBlockExpected, positionRate());
    preparationCount.fetch_add(1, std::memory_order_acq_rel);
    prepared.store(true, std::memory_order_release);
}

void PlaybackTransport::releaseResources()
{
    if (auto* current = source.load(std::memory_order_acquire))
        current->releaseResources();
    // A release counts as a change too, so a source prepared for the earlier device settings can
    // be recognised as outdated.
    preparationCount.fetch_add(1, std::memory_order_acq_rel);
    prepared.store(false, std::memory_order_release);
    // The device has stopped: a fade or an ending stream is never heard to its end.
    State s = state.load(std::memory_order_acquire);
    // A playing state is kept, so the sound goes on when the device is prepared again.
    while ((s == State::stopping || s == State::ended)
           && !state.compare_exchange_weak(s, State::stopped, std::memory_order_acq_rel)) {
    }
}

void PlaybackTransport::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    auto* current = source.load(std::memory_order_acquire);
    const float target = gain.load(std::memory_order_acquire);
    const State s = state.load(std::memory_order_acquire);
    // A stopping sound is still pulled because the stage above needs frames to fade. An ended one
    // gives silence.
    sounded = current != nullptr && (s == State::playing || s == State::stopping);
    if (!sounded) {
        info.clearActiveBufferRegion();
        // The gain follows silently, so a change made in a pause causes no ramp later.
        lastGain = target;
        return;
    }
    // The plain load keeps the costlier exchange out of ordinary blocks.
    if (startsAtGain.load(std::memory_order_acquire) && startsAtGain.exchange(false, std::memory_order_acq_rel))
        lastGain = target;
    current->getNextAudioBlock(info);
    noteSourcePlace(current);
    if (s == State::playing && hasStreamFinished()) {
        State p = State::playing;
        // The exchange succeeds only from playing, so a stop that arrived during this block is not
        // overwritten by ended.
        state.compare_exchange_strong(p, State::ended, std::memory_order_acq_rel);
    }
    // The ramp spans the block: from 1.0 to 0.5 over 512 frames it passes 0.75 at frame 256.
    // Storing the target afterwards lets the next block continue without a jump.
    for (int c = info.buffer->getNumChannels(); --c >= 0;)
        info.buffer->applyGainRamp(c, info.startSample, info.numSamples, lastGain, target);
    lastGain = target;
}

} // namespace tessarine
