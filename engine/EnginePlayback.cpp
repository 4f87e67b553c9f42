#include "TessarineAudioEngine.h"

#include "base/CText.h"
#include "files/AudioDecoding.h"

#include <chrono>
#include <cmath>
#include <thread>

void TessarineAudioEngine::stopPlaybackUnlocked() { deviceGraph.stopPlaybackLocked(); }

int TessarineAudioEngine::playWav(const char* path)
{
    const auto text = tessarine::stringFromCText(path);
    if (!text)
        return 1;
    const juce::File file(*text);
    {
        std::lock_guard<std::mutex> lock(mainMutex);
        if (!isReadyWithDeviceLocked())
            return 2;
        if (!file.existsAsFile())
            return 3;
    }
    // Decoded without the main mutex; the formats never change once the engine is ready.
    std::unique_ptr<juce::AudioFormatReader> reader(tessarine::makeFileReader(formatManager, file));
    if (reader == nullptr)
        return 4;
    auto decoded = tessarine::decodeAudio(*reader);
    if (decoded.fault == tessarine::DecodeFault::readFailed)
        return 6;
    if (decoded.fault != tessarine::DecodeFault::none)
        return 5;
    auto buffer = std::move(decoded.buffer);
    if (!(reader->sampleRate > 0.0))
        return 7;

    std::lock_guard<std::mutex> lock(mainMutex);
    if (!isReadyWithDeviceLocked())
        return 2;
    stopPlaybackUnlocked();
    deviceGraph.replacePreviewBuffer(std::move(buffer));
    deviceGraph.playBufferLocked(*deviceGraph.previewBuffer(), reader->sampleRate, false, std::nullopt);
    return 0;
}

int TessarineAudioEngine::playCached(int sampleId, float pitchSemitones, float volume)
{
    std::lock_guard<std::mutex> lock(mainMutex);
    if (!isReadyWithDeviceLocked())
        return 1;
    CachedSample* sample = findCachedSampleLocked(sampleId);
    if (sample == nullptr)
        return 2;
    if (sample->buffer == nullptr)
        return 3;

    stopPlaybackUnlocked();
    const double ratio = pitchSemitones >= -24.0f ? std::pow(2.0, std::min(pitchSemitones, 24.0f) / 12.0) : 0.25;
    const float gain = volume >= 0.0f ? std::min(volume, 100.0f) / 100.0f : 0.0f;
    deviceGraph.playBufferLocked(*sample->buffer, ratio * sample->sampleRate, false, gain);
    deviceGraph.notePlaying(sampleId, false, false);
    return 0;
}

// Takes no engine lock: a quit silences the device while a render or a
// build may hold the main mutex.
int TessarineAudioEngine::silence()
{
    deviceGraph.silence();
    return 0;
}

int TessarineAudioEngine::stop()
{
    std::lock_guard<std::mutex> lock(mainMutex);
    if (!isReadyWithDeviceLocked())
        return 1;
    if (deviceGraph.transportView().isPlaying()) {
        const float g = deviceGraph.transportView().getGain();
        for (int k = 23; k >= 0; --k) {
            deviceGraph.setGain(g * (float) k / 24.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    stopPlaybackUnlocked();
    deviceGraph.setGain(1.0f);
    return 0;
}

// Polled while forge steps hold the main mutex for their whole body, so it
// takes no engine lock: the transport's position and length are atomics,
// and the graph's readers are lock-free.
int TessarineAudioEngine::getPlaybackTelemetry(double* positionSeconds, double* durationSeconds, int* playing)
{
    if (positionSeconds == nullptr || durationSeconds == nullptr || playing == nullptr)
        return 2;
    if (!isReady())
        return 1;
    const auto now = deviceGraph.telemetry(forge.previewPosition());
    *positionSeconds = now.positionSeconds;
    *durationSeconds = now.durationSeconds;
    *playing = now.playing ? 1 : 0;
    return 0;
}
