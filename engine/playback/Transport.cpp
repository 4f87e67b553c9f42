#include "base/CText.h"
#include "playback/MemoryPlaybackSource.h"
#include "TessarineAudioEngine.h"
#include "files/AudioDecoding.h"

#include <chrono>
#include <cmath>
#include <thread>

void TessarineAudioEngine::stopPlaybackUnlocked()
{
    // The resampler fades what the device hears; the rack stays on until the
    // fade is done, so the fade is heard processed, and then fades its own
    // output over to the (silent) input before anything new can start it.
    transport.stop();
    rackSource.switchOff();
    transport.setPosition(0.0);
    transport.setSource(nullptr, 0, nullptr, 0.0, 2);
    currentMemorySource.reset();
    currentPreviewBuffer.reset();
    playingSampleId = 0;
    loopFlag = false;
    processingFlag = false;
    previewLoopFlag = false;
    mainPreviewRatio.store(1.0);
    regionFilterSource.playbackRatio.store(1.0, std::memory_order_release);
    regionFilterSource.previewDuration.store(0.0, std::memory_order_release);
    regionFilterSource.loop.store(false, std::memory_order_release);
    regionFilterSource.position.store(0.0, std::memory_order_release);
}

void TessarineAudioEngine::playBufferLocked(const juce::AudioBuffer<float>& buffer, double sourceRate, bool looping,
                                            int64_t tailFrames)
{
    currentMemorySource = std::make_unique<tessarine::MemoryPlaybackSource>(buffer, looping, tailFrames);
    transport.setSource(currentMemorySource.get(), 0, nullptr, sourceRate, 2);
    transport.setPosition(0.0);
}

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
    currentPreviewBuffer = std::move(buffer);
    playBufferLocked(*currentPreviewBuffer, reader->sampleRate, false);
    transport.start();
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
    playBufferLocked(*sample->buffer, ratio * sample->sampleRate, false);
    const float gain = volume >= 0.0f ? std::min(volume, 100.0f) / 100.0f : 0.0f;
    transport.setGain(gain);
    playingSampleId = sampleId;
    loopFlag = false;
    processingFlag = false;
    transport.start();
    return 0;
}

int TessarineAudioEngine::stop()
{
    std::lock_guard<std::mutex> lock(mainMutex);
    if (!isReadyWithDeviceLocked())
        return 1;
    if (transport.isPlaying()) {
        const float g = transport.getGain();
        for (int k = 23; k >= 0; --k) {
            transport.setGain(g * (float) k / 24.0f);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    stopPlaybackUnlocked();
    transport.setGain(1.0f);
    return 0;
}

// Polled while forge steps hold the main mutex for their whole body, so it
// takes no engine lock: the transport guards its source with its own
// callback lock, the flags it reads are atomics, and the device's latency
// was noted when the device opened.
int TessarineAudioEngine::getPlaybackTelemetry(double* positionSeconds, double* durationSeconds, int* playing)
{
    if (positionSeconds == nullptr || durationSeconds == nullptr || playing == nullptr)
        return 2;
    if (!isReady())
        return 1;

    const double pos = transport.getCurrentPosition();
    const double len = transport.getLengthInSeconds();
    const double raw = std::max(pos, 0.0);
    double base = raw;
    // The transport has a length only while it plays the current memory source.
    const bool loopMode = previewLoopFlag.load() && currentPreviewRate.load() > 0.0 && len > 0.0;
    if (loopMode)
        base = regionFilterSource.position.load(std::memory_order_acquire);

    // What the device plays now left the transport the resampler's delay
    // (in the transport's seconds) and the device's latency ago.
    double a = base - resampler.latencySeconds()
               - outputLatencySeconds.load(std::memory_order_acquire) * mainPreviewRatio.load();
    if (loopMode) {
        if (a < 0.0)
            a = raw >= len - 0.001 ? len + a : 0.0;
        a = std::fmod(std::max(a, 0.0), len);
    }
    *positionSeconds = std::max(a, 0.0);
    *durationSeconds = std::max(len, 0.0);
    // Playing until the device has heard what the transport gave.
    *playing = transport.isPlaying() || resampler.holdsSound() ? 1 : 0;
    return 0;
}
