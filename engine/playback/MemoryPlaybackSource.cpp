/*
 * A block is split at the buffer's end and, inside copyRun, again at the edges of the held region,
 * so each copy reads one contiguous stretch of memory. The region pointer and the loop flag are
 * loaded once per block, so a change made meanwhile applies from the next block. The position
 * advances by the full number of frames asked for, silence included, which lets a caller see that
 * a stream has run out.
 */
#include "playback/MemoryPlaybackSource.h"

#include <algorithm>

namespace tessarine {

MemoryPlaybackSource::MemoryPlaybackSource(const juce::AudioBuffer<float>& source, bool shouldLoop, int64_t tailFrames)
    : buffer(&source), frames(source.getNumSamples()), tail(std::max<int64_t>(tailFrames, 0)), looping(shouldLoop)
{
}

void MemoryPlaybackSource::prepareToPlay(int, double) {}
void MemoryPlaybackSource::releaseResources() {}

namespace {

// Copies samples [index, index + run) of every output channel, from the held
// audio where the region covers them. The buffer is read through its data
// alone: a control thread may change its clear flag while a region is held.
void copyRun(juce::AudioBuffer<float>& out, int outStart, const juce::AudioBuffer<float>& buffer,
             const MemoryPlaybackSource::HeldRegion* region, int index, int run)
{
    // Each pass stops at the next region edge. For a region of 100 to 200, index 50 and run 200,
    // it copies 50 frames from the buffer, 100 from the held audio and 50 from the buffer.
    int done = 0;
    while (done < run) {
        const int64_t at = index + done;
        int length = run - done;
        int channels = buffer.getNumChannels();
        const float* held = nullptr;
        int64_t stride = 0;
        if (region != nullptr && region->channels > 0) {
            if (at >= region->start && at < region->end) {
                length = (int) std::min<int64_t>(length, region->end - at);
                channels = region->channels;
                // Held channels lie one after another, so the region's length is the distance
                // between them.
                stride = region->end - region->start;
                held = region->audio + (at - region->start);
            } else if (at < region->start) {
                length = (int) std::min<int64_t>(length, region->start - at);
            }
        }
        for (int ch = 0; ch < out.getNumChannels(); ++ch) {
            // Output channels beyond the source's wrap round: one channel feeds all, and two
            // alternate.
            const int from = ch % channels;
            const float* source = held != nullptr ? held + stride * from : buffer.getReadPointer(from) + at;
            out.copyFrom(ch, outStart + done, source, length);
        }
        done += length;
    }
}

} // namespace

void MemoryPlaybackSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    auto& out = *info.buffer;
    const int frames = buffer->getNumSamples();
    const int sourceChannels = buffer->getNumChannels();
    const int wanted = info.numSamples;
    const HeldRegion* region = held.load(std::memory_order_acquire);
    juce::int64 pos = position.load(std::memory_order_relaxed);
    const bool loop = looping.load(std::memory_order_relaxed);

    if (frames <= 0 || sourceChannels <= 0 || wanted <= 0) {
        info.clearActiveBufferRegion();
        // Nothing can be read, yet time still passes for whoever watches the position.
        position.store(pos + std::max(wanted, 0), std::memory_order_relaxed);
        return;
    }
    // The position may lie past the end if looping was switched on late: 1250 in a 1000-frame
    // buffer resumes at 250.
    if (loop)
        pos %= frames;

    int written = 0;
    while (written < wanted) {
        // Past the end the rest of the block is cleared but still counted, so the position runs
        // through the tail and beyond.
        if (!loop && pos >= frames) {
            out.clear(info.startSample + written, wanted - written);
            pos += wanted - written;
            break;
        }
        const int index = (int) (pos % frames);
        // The run never crosses the buffer's end; a loop continues from frame 0 on the next pass,
        // several times if the buffer is shorter than the block.
        const int run = std::min(wanted - written, frames - index);
        copyRun(out, info.startSample + written, *buffer, region, index, run);
        written += run;
        pos += run;
        if (loop)
            pos %= frames;
    }
    position.store(pos, std::memory_order_relaxed);
}

void MemoryPlaybackSource::setNextReadPosition(juce::int64 newPosition)
{
    // A negative position would index before the buffer's first sample.
    position.store(std::max<juce::int64>(newPosition, 0), std::memory_order_relaxed);
}

juce::int64 MemoryPlaybackSource::getNextReadPosition() const
{
    return position.load(std::memory_order_relaxed);
}

juce::int64 MemoryPlaybackSource::getTotalLength() const
{
    // A loop has no end for a tail to follow. Otherwise 48000 frames with a tail of 24000 report
    // 72000.
    return frames + (looping.load(std::memory_order_relaxed) ? 0 : tail);
}
bool MemoryPlaybackSource::isLooping() const { return looping.load(std::memory_order_relaxed); }
void MemoryPlaybackSource::setLooping(bool shouldLoop) { looping.store(shouldLoop, std::memory_order_relaxed); }

} // namespace tessarine
