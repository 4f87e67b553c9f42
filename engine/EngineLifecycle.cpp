#include "TessarineAudioEngine.h"
#include "files/AudioFormats.h"
#include "base/LargeAllocations.h"

#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

void logInit(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logInit(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

// JUCE's initialise answers an empty error when there is no device at all,
// so an open device with active outputs is what counts as success.
juce::String checkOutputOpened(juce::AudioDeviceManager& manager, juce::String error)
{
    if (error.isNotEmpty())
        return error;
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr || !device->isOpen() || device->getActiveOutputChannels().isZero())
        return "No active output device was opened";
    return {};
}

} // namespace

int TessarineAudioEngine::initialise()
{
    tessarine::fixLargeAllocationsToTheirOwnMappings();
    std::lock_guard<std::mutex> lock(mainMutex);
    logInit("[ENGINE INIT] entering initialise; ready=%d\n", readyFlag.load() ? 1 : 0);
    if (readyFlag.load(std::memory_order_acquire))
        return 0;

    initialiser.reset();
    initialiser = tessarine::makeJuceInitialiser();
    if (formatManager.getNumKnownFormats() == 0)
        tessarine::registerAudioFormats(formatManager);

    deviceManager.reset();
    logInit("[ENGINE INIT] output startup v2\n");

    // A device that exists but does not come up at once (a sound server busy
    // with other clients) gets two more tries; no device at all gets none.
    juce::String error;
    for (int attempt = 0;; ++attempt) {
        deviceManager = std::make_unique<juce::AudioDeviceManager>();
        error = checkOutputOpened(*deviceManager, deviceManager->initialise(0, 2, nullptr, true));
        if (error.isEmpty() || attempt == 2 || deviceManager->getCurrentAudioDevice() == nullptr)
            break;
        deviceManager->closeAudioDevice();
        deviceManager.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }

    const auto setup = deviceManager->getAudioDeviceSetup();
    logInit("[ENGINE INIT] %s backend=\"%s\" output=\"%s\" rate=%.0f buffer=%d result=\"%s\"\n", "default",
            deviceManager->getCurrentAudioDeviceType().toRawUTF8(), setup.outputDeviceName.toRawUTF8(),
            setup.sampleRate, setup.bufferSize, error.toRawUTF8());
    if (error.isNotEmpty())
        deviceManager->closeAudioDevice();
    logInit("[ENGINE INIT] JUCE device init result=\"%s\"\n", error.toRawUTF8());

    if (error.isNotEmpty()) {
        deviceManager.reset();
        initialiser.reset();
        return 1;
    }

    auditionHighPass.makeInactive();
    auditionLowPass.makeInactive();
    player.setSource(&masterSpectrumSource);
    deviceManager->addAudioCallback(&player);
    reportDeviceThreadScheduling(player);
    double latency = 0.0;
    if (auto* device = deviceManager->getCurrentAudioDevice(); device != nullptr && device->getCurrentSampleRate() > 0.0)
        latency = (double) device->getOutputLatencyInSamples() / device->getCurrentSampleRate();
    outputLatencySeconds.store(latency, std::memory_order_release);
    readyFlag.store(true, std::memory_order_release);
    return 0;
}

int TessarineAudioEngine::shutdown()
{
    std::lock_guard<std::mutex> lock(mainMutex);
    if (!readyFlag.load(std::memory_order_acquire))
        return 0;

    stopPlaybackUnlocked();
    destroyStoreContentsLocked();

    // The ready flag drops before the device manager goes, so lock-free
    // readers never reach a device that is being torn down.
    readyFlag.store(false, std::memory_order_release);
    outputLatencySeconds.store(0.0, std::memory_order_release);
    deviceManager->removeAudioCallback(&player);
    player.setSource(nullptr);
    deviceManager->closeAudioDevice();
    deviceManager.reset();
    initialiser.reset();
    return 0;
}
