/*
 * Plays a short test tone or one whole audio file through a device manager local to the call,
 * blocking the caller until the sound ends or a deadline passes. Both entry points open the
 * default output by the same check, attach a callback that the device then drives, poll from the
 * calling thread, and detach the callback before closing the device. A file is fully decoded into
 * memory before any device is opened, so an unplayable file never touches the audio hardware.
 */
#include "playback/StandaloneExports.h"
#include "base/CText.h"

#include "playback/BandLimitedResampler.h"
#include "base/JuceGuard.h"
#include "playback/MemoryPlaybackSource.h"
#include "files/AudioDecoding.h"

#include <chrono>
#include <cmath>
#include <thread>

void TessarineTestTone::audioDeviceAboutToStart(juce::AudioIODevice* device)
{
    if (device != nullptr)
        sampleRate = device->getCurrentSampleRate();
    phase = 0.0;
}

void TessarineTestTone::audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputs,
                                                         int numOutputs, int numFrames,
                                                         const juce::AudioIODeviceCallbackContext&)
{
    // Written as a negated comparison so that a NaN rate is rejected along with zero and negative
    // ones, before the division below.
    if (!(sampleRate > 0.0) || numFrames < 1)
        return;
    const double twoPi = 2.0 * juce::MathConstants<double>::pi;
    const double increment = twoPi * 440.0 / sampleRate;
    for (int frame = 0; frame < numFrames; ++frame) {
        const float value = (float) (std::sin(phase) * 0.1);
        for (int ch = 0; ch < numOutputs; ++ch)
            if (outputs[ch] != nullptr)
                outputs[ch][frame] = value;
        phase += increment;
        // Keeps the phase small so the sine stays precise over long runs. At 44100 Hz the
        // increment is about 0.063, so one subtraction is enough.
        if (phase > twoPi)
            phase -= twoPi;
    }
}

namespace tessarine {

bool openDefaultOutput(juce::AudioDeviceManager& manager)
{
    // No inputs, two outputs, no saved setup, and falling back to another device if the default
    // one fails.
    const juce::String error = manager.initialise(0, 2, nullptr, true);
    if (error.isNotEmpty())
        return false;
    auto* device = manager.getCurrentAudioDevice();
    // An empty error string alone does not prove that there is a device to play on, hence the
    // separate checks.
    return device != nullptr && device->isOpen() && !device->getActiveOutputChannels().isZero();
}

int testAudio()
{
    auto initialiser = makeJuceInitialiser();
    juce::AudioDeviceManager manager;
    if (!openDefaultOutput(manager))
        return 1;
    TessarineTestTone tone;
    manager.addAudioCallback(&tone);
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(500))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The tone lives on this stack frame, so the device must stop calling it before the function
    // returns.
    manager.removeAudioCallback(&tone);
    manager.closeAudioDevice();
    return 0;
}

namespace {

// 0, or play_wav's code for a file that cannot be played: 3 no reader, 4 not
// a playable length or reading failed, running out of memory included.
int readWholeFile(const juce::File& file, std::unique_ptr<juce::AudioBuffer<float>>& buffer, double& rate)
{
    try {
        juce::AudioFormatManager formats;
        tessarine::registerAudioFormats(formats);
        std::unique_ptr<juce::AudioFormatReader> reader(makeFileReader(formats, file));
        if (reader == nullptr)
            return 3;
        auto decoded = decodeAudio(*reader);
        if (decoded.fault != DecodeFault::none)
            return 4;
        // The outputs are written only once decoding has succeeded; on failure the caller's buffer
        // and rate stay as they were.
        buffer = std::move(decoded.buffer);
        rate = reader->sampleRate;
        return 0;
    } catch (...) {
        return 4;
    }
}

} // namespace

int playWavBlocking(const char* path)
{
    const auto text = stringFromCText(path);
    if (!text)
        return 1;
    auto initialiser = makeJuceInitialiser();
    const juce::File file(*text);
    if (!file.existsAsFile())
        return 2;
    std::unique_ptr<juce::AudioBuffer<float>> buffer;
    double rate = 0.0;
    if (const int unplayable = readWholeFile(file, buffer, rate); unplayable != 0)
        return unplayable;

    juce::AudioDeviceManager manager;
    if (!openDefaultOutput(manager))
        return 5;

    // Each object here refers to one declared earlier, so reverse destruction removes the users
    // before what they use. The decoded buffer outlives them all.
    MemoryPlaybackSource memory(*buffer, false);
    PlaybackTransport transport;
    BandLimitedResampler resampler(&transport, 2);
    juce::AudioSourcePlayer player;
    transport.setSource(&memory, 0, nullptr, rate, 2); // placed at its start
    player.setSource(&resampler);
    manager.addAudioCallback(&player);
    transport.start();

    // A device that stops pulling must not hold the caller forever.
    const double seconds = rate > 0.0 ? (double) buffer->getNumSamples() / rate : 0.0;
    // The sound's length plus two seconds of grace: 3.5 s of audio gives 5500 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds((juce::int64) (seconds * 1000.0) + 2000);
    // The end is heard once the resampler has given it, after the transport ended.
    while ((transport.isPlaying() || resampler.holdsSound()) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    transport.stop();
    // The callback goes before the sources are detached below, so the device is no longer pulling
    // while the chain is taken apart.
    manager.removeAudioCallback(&player);
    transport.setSource(nullptr); // no device pulls it any more
    player.setSource(nullptr);
    manager.closeAudioDevice();
    return 0;
}

} // namespace tessarine
