#pragma once

#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>
#include <memory>

// The background loader of a convolution. JUCE's queue accepts commands from
// one thread at a time, and a convolution posts commands from process, reset
// and loadImpulseResponse.
// - Offline renders share one queue, so every such call goes through a
//   PushGuard (renders on several threads at once take turns).
// - Each live convolution has a queue of its own: the control thread that
//   builds it is the only one to push before it is installed, and the audio
//   thread afterwards (or a control thread holding the device's callback
//   lock), so the audio thread never waits for a control thread to finish
//   a push.
class SharedConvolutionQueue {
public:
    enum class Use { live, offline };

    // For one new convolution: a queue of its own for the live rack, the
    // shared one for offline renders (created when the first holder asks for
    // it and stopped when the last holder lets go).
    static std::shared_ptr<SharedConvolutionQueue> get(Use use);

    juce::dsp::ConvolutionMessageQueue& queue() { return messages; }
    bool isShared() const { return shared; }

    // A spin guard on a shared queue, held for one push or one block; on a
    // queue of one convolution's own it does nothing.
    class PushGuard {
    public:
        explicit PushGuard(SharedConvolutionQueue& owner, bool mayYield = false);
        ~PushGuard();
        PushGuard(const PushGuard&) = delete;
        PushGuard& operator=(const PushGuard&) = delete;

        // How many guards on a shared queue the calling thread has taken;
        // the audio thread's count stays 0.
        static uint64_t takenOnThisThread();

    private:
        std::atomic_flag* flag;
    };

    explicit SharedConvolutionQueue(bool sharedByRenders) : shared(sharedByRenders) {}

private:
    const bool shared;
    juce::dsp::ConvolutionMessageQueue messages;
    std::atomic_flag pushing = ATOMIC_FLAG_INIT;
};
