/*
 * Brings the engine up and takes it down, both under the main mutex. The two public starts share
 * one path and differ only in whether an output device is opened and pulled from. The ready flag
 * is raised as the last step of a start, so lock-free readers that see it find the formats, device
 * graph and filters already set up. Shutdown stops playback, empties the sample store, drops the
 * flag and only then closes the device.
 */
#include "TessarineAudioEngine.h"
#include "files/AudioFormats.h"
#include "base/LargeAllocations.h"

#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <thread>

namespace {

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format string.
void logInit(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logInit(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
}

} // namespace

int TessarineAudioEngine::initialise()
{
    return initialiseWith(Output::defaultDevice);
}

int TessarineAudioEngine::initialiseWithoutDevice()
{
    return initialiseWith(Output::none);
}

// Returns 0 when ready and 1 when the device fails to open. An engine that is already ready is
// left as it is, so initialise after initialiseWithoutDevice returns 0 and opens no device.
int TessarineAudioEngine::initialiseWith(Output output)
{
    tessarine::keepOneHeapArena();
    std::lock_guard<std::mutex> lock(mainMutex);
    logInit("[ENGINE INIT] entering initialise; ready=%d\n", readyFlag.load() ? 1 : 0);
    if (readyFlag.load(std::memory_order_acquire))
        return 0;

    // The old initialiser is destroyed before the new one is made; assignment alone would build
    // the new one first and have both alive at once.
    initialiser.reset();
    initialiser = tessarine::makeJuceInitialiser();
    // The formats outlive a shutdown, so a later start finds them and must not register them
    // twice.
    if (formatManager.getNumKnownFormats() == 0)
        tessarine::registerAudioFormats(formatManager);

    if (output == Output::none) {
        logInit("[ENGINE INIT] no output device opened: nothing plays\n");
        deviceGraph.openWithoutDevice();
    } else {
        logInit("[ENGINE INIT] output startup v2\n");
        const auto opening = deviceGraph.openDevice();
        logInit("[ENGINE INIT] %s backend=\"%s\" output=\"%s\" rate=%.0f buffer=%d result=\"%s\"\n", "default",
                opening.backend.toRawUTF8(), opening.setup.outputDeviceName.toRawUTF8(), opening.setup.sampleRate,
                opening.setup.bufferSize, opening.error.toRawUTF8());
        logInit("[ENGINE INIT] JUCE device init result=\"%s\"\n", opening.error.toRawUTF8());
        // The ready flag is still down here, so a later call can try again from the start.
        if (opening.error.isNotEmpty()) {
            initialiser.reset();
            return 1;
        }
    }

    forge.openAuditionFiltersLocked();
    // The device starts pulling only once the audition filters are open.
    if (output == Output::defaultDevice)
        deviceGraph.startPulling();
    readyFlag.store(true, std::memory_order_release);
    return 0;
}

int TessarineAudioEngine::shutdown()
{
    std::lock_guard<std::mutex> lock(mainMutex);
    if (!readyFlag.load(std::memory_order_acquire))
        return 0;

    // Playback reads cached buffers directly, so it must stop before the store frees them.
    stopPlaybackUnlocked();
    destroyStoreContentsLocked();

    // The ready flag drops before the device manager goes, so lock-free
    // readers never reach a device that is being torn down.
    readyFlag.store(false, std::memory_order_release);
    deviceGraph.closeDevice();
    initialiser.reset();
    return 0;
}
