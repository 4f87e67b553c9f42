/*
 * Runs a kernel over a whole buffer at a higher rate, block by block and in place. The filters
 * delay their output, so the stream runs past the end by that latency and its first frames are
 * dropped, keeping length and alignment.
 */
#include "forge/KilnworthOversampledRunner.h"

#include <algorithm>
#include <cmath>

namespace kilnworth {

std::unique_ptr<juce::dsp::Oversampling<float>> makeForgeOversampler(int channels)
{
    // The 2 is an exponent, so the kernel sees 2^2 = 4 times the rate; the last argument asks for
    // a whole-sample latency, which the frame shift relies on.
    return std::make_unique<juce::dsp::Oversampling<float>>(
        (size_t) channels, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
}

void runOversampled(juce::AudioBuffer<float>& buffer, const OversampledKernel& kernel)
{
    const int channels = buffer.getNumChannels();
    const int64_t frames = buffer.getNumSamples();
    if (channels < 1 || frames < 1)
        return;

    auto oversampler = makeForgeOversampler(channels);
    oversampler->initProcessing((size_t) kRunnerBlock);
    const int64_t latency = std::max<int64_t>((int64_t) std::llround(oversampler->getLatencyInSamples()), 0);
    // A buffer flagged as cleared skips the copy, but the kernel still runs on the zeros.
    const bool silent = buffer.hasBeenCleared();

    juce::AudioBuffer<float> scratch(channels, kRunnerBlock);
    // Output frame q of the stream lands at q - latency. Writes trail reads,
    // so the result goes straight back into the buffer.
    const int64_t total = frames + latency;
    for (int64_t pos = 0; pos < total; pos += kRunnerBlock) {
        const int n = (int) std::min<int64_t>(total - pos, kRunnerBlock);
        scratch.clear();
        if (pos < frames && !silent) {
            const int available = (int) std::min<int64_t>(frames - pos, n);
            for (int ch = 0; ch < channels; ++ch)
                scratch.copyFrom(ch, 0, buffer, ch, (int) pos, available);
        }
        juce::dsp::AudioBlock<float> block(scratch.getArrayOfWritePointers(), (size_t) channels, 0, (size_t) n);
        auto upsampled = oversampler->processSamplesUp(block);
        kernel(upsampled, pos, n);
        oversampler->processSamplesDown(block);

        // With a latency of 5, stream frames 0 to 4 are dropped and frame 5 lands at buffer frame
        // 0. A block lying wholly within the latency writes nothing.
        const int64_t first = std::max(pos, latency); // first stream frame that is kept
        const int64_t end = pos + n;
        if (end <= first)
            continue;
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::copy(buffer.getWritePointer(ch, (int) (first - latency)),
                                              scratch.getReadPointer(ch, (int) (first - pos)), (int) (end - first));
    }
    buffer.setNotClear();
}

} // namespace kilnworth
