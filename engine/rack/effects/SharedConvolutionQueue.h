#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <memory>

// One background loader for many convolutions. JUCE's queue accepts commands
// from one thread at a time, and a convolution posts commands from process,
// reset and loadImpulseResponse, so every such call goes through a PushGuard.
// The live rack and the offline renders each share one queue, so a long
// offline block never holds up the audio thread.
class SharedConvolutionQueue {
public:
    enum class Use { live, offline };

    // The queue of that use, created when the first holder asks for it and
    // stopped when the last holder lets go.
    static std::shared_ptr<SharedConvolutionQueue> get(Use use);

    juce::dsp::ConvolutionMessageQueue& queue() { return messages; }

    // A spin guard: the holders keep it for one push or one block.
    class PushGuard {
    public:
        explicit PushGuard(SharedConvolutionQueue& owner, bool mayYield = false);
        ~PushGuard();
        PushGuard(const PushGuard&) = delete;
        PushGuard& operator=(const PushGuard&) = delete;

    private:
        std::atomic_flag& flag;
    };

private:
    juce::dsp::ConvolutionMessageQueue messages;
    std::atomic_flag pushing = ATOMIC_FLAG_INIT;
};
