#pragma once

#include <juce_dsp/juce_dsp.h>

#include <cstdint>
#include <functional>

namespace kilnworth {

inline constexpr int kRunnerBlock = 4096;
inline constexpr int kOversampling = 4;

// Called once per block with the upsampled audio (every channel, 4n samples),
// the block's start in input frames and its input length n.
using OversampledKernel = std::function<void(juce::dsp::AudioBlock<float>& upsampled, int64_t blockStart, int n)>;

// Runs the buffer through 4x oversampling in blocks of 4096 input frames,
// the kernel in between, and removes the oversampler's latency so that the
// result keeps the buffer's length and lines up with the input. A buffer
// marked silent is read as zeros.
void runOversampled(juce::AudioBuffer<float>& buffer, const OversampledKernel& kernel);

// The forge's oversampler: 4x (two 2x stages), half-band polyphase IIR,
// maximum quality, integer latency.
std::unique_ptr<juce::dsp::Oversampling<float>> makeForgeOversampler(int channels);

} // namespace kilnworth
