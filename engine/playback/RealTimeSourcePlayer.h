#pragma once

// The engine's source player. The first block after the device starts asks
// the scheduler to run the device's thread in the real-time class, so that
// the engine's compute threads (ordinary priority) never make it late; the
// answer is kept for a control thread to report.

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>

#include <pthread.h>

class RealTimeSourcePlayer final : public juce::AudioSourcePlayer {
public:
    enum class DeviceThread { Unknown, RealTime, Refused };

    void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
    void audioDeviceIOCallbackWithContext(const float* const* inputs, int numInputs, float* const* outputs,
                                          int numOutputs, int numSamples,
                                          const juce::AudioIODeviceCallbackContext& context) override;

    // From now until the device starts again, every block is silence. Lock-free:
    // a quit calls it while other calls hold the engine's locks.
    void silence() { silenced.store(true, std::memory_order_release); }

    DeviceThread deviceThread() const { return scheduling.load(std::memory_order_acquire); }
    // Whether the calling thread is the one that ran the device's first block.
    bool runsOnThisThread() const
    {
        return scheduling.load(std::memory_order_acquire) != DeviceThread::Unknown
               && pthread_equal(thread.load(std::memory_order_relaxed), pthread_self()) != 0;
    }
    // The errno of a refusal.
    int refusal() const { return refusedWith.load(std::memory_order_relaxed); }

private:
    std::atomic<DeviceThread> scheduling{DeviceThread::Unknown};
    std::atomic<int> refusedWith{0};
    std::atomic<bool> asked{false};
    std::atomic<pthread_t> thread{};
    std::atomic<bool> silenced{false};
};

// Waits briefly for the device's first block and says once per process,
// on standard error, when its thread could not be made real-time.
void reportDeviceThreadScheduling(const RealTimeSourcePlayer& player);
