/*
 * Answers sample requests at any frame from a decoder that runs forward. readSamples trims the
 * request to the claimed length, seeks only when position_ differs from the wanted frame, then
 * copies decoded blocks until the request is filled or the decoder runs dry. The decoder's byte
 * callbacks come back through the stream helpers, whose offsets count from start_.
 */
#include "files/StreamedFloatReader.h"

#include <algorithm>
#include <cstdio>

namespace tessarine {

StreamedFloatReader::StreamedFloatReader(juce::InputStream* source, const juce::String& formatName)
    : juce::AudioFormatReader(source, formatName), start_(source->getPosition())
{
    bitsPerSample = 32;
    // The int channel pointers of readSamples therefore carry float bits.
    usesFloatingPointData = true;
}

bool StreamedFloatReader::readSamples(int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                                      juce::int64 startSampleInFile, int numSamples)
{
    // Cuts numSamples to what the claimed length leaves, possibly below zero, hence the next test.
    clearSamplesBeyondAvailableLength(destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile, numSamples,
                                      lengthInSamples);
    if (numSamples <= 0)
        return true;
    if (startSampleInFile != position_) {
        if (!seekToFrame(startSampleInFile)) {
            // The decoder's place is unknown now; -1 matches no valid frame, so the next read
            // seeks again.
            position_ = -1;
            return false;
        }
        position_ = startSampleInFile;
    }
    const int channels = (int) numChannels;
    constexpr int kBlockFrames = 4096;
    while (numSamples > 0) {
        const Block block = decodeBlock(std::min(numSamples, kBlockFrames));
        const int frames = std::min(block.frames, numSamples);
        if (frames <= 0)
            break;
        for (int ch = 0; ch < numDestChannels; ++ch) {
            if (destChannels[ch] == nullptr)
                continue;
            float* out = reinterpret_cast<float*>(destChannels[ch]) + startOffsetInDestBuffer;
            // Extra destinations repeat the last source channel: a mono file fills both sides of a
            // stereo buffer.
            const int from = std::min(ch, channels - 1);
            if (block.planar != nullptr)
                std::copy(block.planar[from], block.planar[from] + frames, out);
            else
                for (int i = 0; i < frames; ++i)
                    out[i] = block.interleaved[(size_t) i * (size_t) channels + (size_t) from];
        }
        startOffsetInDestBuffer += frames;
        numSamples -= frames;
        position_ += frames;
    }
    // With 10000 frames claimed, a read of 4096 at 8192 is cut to 1808; if 1000 arrive, the length
    // drops to 9192 and 808 frames are zeroed.
    if (numSamples > 0) {
        // The decoder delivered no more: the audio really ends here.
        lengthInSamples = position_;
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (destChannels[ch] != nullptr)
                juce::zeromem(destChannels[ch] + startOffsetInDestBuffer, sizeof(int) * (size_t) numSamples);
    }
    return true;
}

juce::int64 StreamedFloatReader::streamLength() const
{
    const juce::int64 total = input->getTotalLength();
    return total < 0 ? -1 : std::max<juce::int64>(0, total - start_);
}

juce::int64 StreamedFloatReader::streamPosition() const { return input->getPosition() - start_; }

juce::int64 StreamedFloatReader::seekStream(juce::int64 offset, int whence)
{
    juce::int64 base = 0;
    if (whence == SEEK_CUR)
        base = streamPosition();
    else if (whence == SEEK_END)
        base = streamLength();
    else if (whence != SEEK_SET)
        return -1;
    const juce::int64 target = base + offset;
    // An unknown length leaves base at -1, so SEEK_END fails whatever the offset.
    if (base < 0 || target < 0 || !input->setPosition(start_ + target))
        return -1;
    return streamPosition();
}

int StreamedFloatReader::readStream(void* destination, size_t bytes)
{
    // The cap keeps the count within an int; a larger request comes back short.
    return input->read(destination, (int) std::min<size_t>(bytes, 1 << 30));
}

} // namespace tessarine
