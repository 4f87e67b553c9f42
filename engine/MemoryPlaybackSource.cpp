/*
 * Copies audio out of a buffer owned elsewhere, wrapping at its end when looping and giving
 * silence after it otherwise. The buffer pointer, position and loop flag are atomics, so control
 * calls and the audio callback share them without a lock. Each block loads them once, works on
 * local copies and stores the position at its end.
 */
#include "MemoryPlaybackSource.h"

namespace tessarine {

MemoryPlaybackSource::MemoryPlaybackSource(const juce::AudioBuffer<float>& source, bool shouldLoop)
    : buffer(&source), frames(source.getNumSamples()), looping(shouldLoop)
{
}

bool MemoryPlaybackSource::redirect(const juce::AudioBuffer<float>& other)
{
    const auto* current = buffer.load(std::memory_order_relaxed);
    if (other.getNumChannels() != current->getNumChannels() || other.getNumSamples() != current->getNumSamples())
        return false;
    // The release store pairs with the acquire load in getNextAudioBlock, so samples written to
    // the new buffer before this call are visible there.
    buffer.store(&other, std::memory_order_release);
    return true;
}

void MemoryPlaybackSource::prepareToPlay(int, double) {}
void MemoryPlaybackSource::releaseResources() {}

void MemoryPlaybackSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    auto& out = *info.buffer;
    const auto& buffer = *this->buffer.load(std::memory_order_acquire);
    const int frames = buffer.getNumSamples();
    const int sourceChannels = buffer.getNumChannels();
    const int wanted = info.numSamples;
    juce::int64 pos = position.load(std::memory_order_relaxed);
    const bool loop = looping.load(std::memory_order_relaxed);

    // The position moves on even when there is nothing to copy, so an empty stream still runs past
    // its end.
    if (frames <= 0 || sourceChannels <= 0 || wanted <= 0) {
        info.clearActiveBufferRegion();
        position.store(pos + std::max(wanted, 0), std::memory_order_relaxed);
        return;
    }
    if (loop)
        pos %= frames;

    int written = 0;
    while (written < wanted) {
        // With 1000 frames, position 900 and 256 wanted, 100 are copied, 156 cleared and 1156 is
        // stored.
        if (!loop && pos >= frames) {
            out.clear(info.startSample + written, wanted - written);
            pos += wanted - written;
            break;
        }
        const int index = (int) (pos % frames);
        const int run = std::min(wanted - written, frames - index);
        // The modulo repeats source channels: two of them feed four outputs as 0, 1, 0, 1.
        for (int ch = 0; ch < out.getNumChannels(); ++ch)
            out.copyFrom(ch, info.startSample + written, buffer, ch % sourceChannels, index, run);
        written += run;
        pos += run;
        if (loop)
            pos %= frames;
    }
    // This overwrites a position set while the block was running, so seeks must be kept out of a
    // running block, as PlaybackTransport does with its lock.
    position.store(pos, std::memory_order_relaxed);
}

void MemoryPlaybackSource::setNextReadPosition(juce::int64 newPosition)
{
    position.store(std::max<juce::int64>(newPosition, 0), std::memory_order_relaxed);
}

juce::int64 MemoryPlaybackSource::getNextReadPosition() const
{
    return position.load(std::memory_order_relaxed);
}

juce::int64 MemoryPlaybackSource::getTotalLength() const { return frames; }
bool MemoryPlaybackSource::isLooping() const { return looping.load(std::memory_order_relaxed); }
void MemoryPlaybackSource::setLooping(bool shouldLoop) { looping.store(shouldLoop, std::memory_order_relaxed); }

} // namespace tessarine
