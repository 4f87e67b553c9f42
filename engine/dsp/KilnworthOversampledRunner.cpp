#include "dsp/KilnworthOversampledRunner.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kilnworth {

namespace {

// The oversampler and block scratch of one channel count, kept by each
// thread that runs the forge's steps: built once, reset for every run
// (a reset oversampler starts exactly like a new one).
struct Runner {
    explicit Runner(int channels) : channels(channels), oversampler(makeForgeOversampler(channels)), scratch(channels, kRunnerBlock)
    {
        oversampler->initProcessing((size_t) kRunnerBlock);
    }
    int channels;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampler;
    juce::AudioBuffer<float> scratch;
    bool busy = false;
};

class RunnerLease {
public:
    explicit RunnerLease(int channels)
    {
        thread_local std::vector<std::unique_ptr<Runner>> runners;
        for (auto& runner : runners)
            if (runner->channels == channels && !runner->busy)
                held = runner.get();
        if (held == nullptr) {
            runners.push_back(std::make_unique<Runner>(channels));
            held = runners.back().get();
        } else {
            held->oversampler->reset();
        }
        held->busy = true;
    }
    ~RunnerLease() { held->busy = false; }
    RunnerLease(const RunnerLease&) = delete;
    RunnerLease& operator=(const RunnerLease&) = delete;
    Runner& operator*() const { return *held; }

private:
    Runner* held = nullptr;
};

} // namespace

std::unique_ptr<juce::dsp::Oversampling<float>> makeForgeOversampler(int channels)
{
    return std::make_unique<juce::dsp::Oversampling<float>>(
        (size_t) channels, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
}

void runOversampled(juce::AudioBuffer<float>& buffer, const OversampledKernel& kernel)
{
    const int channels = buffer.getNumChannels();
    const int64_t frames = buffer.getNumSamples();
    if (channels < 1 || frames < 1)
        return;

    const RunnerLease lease(channels);
    auto& oversampler = (*lease).oversampler;
    auto& scratch = (*lease).scratch;
    const int64_t latency = std::max<int64_t>((int64_t) std::llround(oversampler->getLatencyInSamples()), 0);
    const bool silent = buffer.hasBeenCleared();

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
