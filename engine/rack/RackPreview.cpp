// Rack preview playback through the live rack and the offline render to a file.
#include "TessarineAudioEngine.h"
#include "base/CText.h"
#include "files/WavWriting.h"
#include "rack/RackProcessor.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr int64_t kMaxFrames = std::numeric_limits<int32_t>::max();

// Scales all channels by one gain, which keeps their balance, and never raises the level. A peak
// of 1.96 gives a gain of 0.5.
void limitPeak(juce::AudioBuffer<float>& buffer)
{
    if (buffer.hasBeenCleared())
        return;
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        peak = std::max(peak, buffer.getMagnitude(c, 0, buffer.getNumSamples()));
    if (peak > 0.98f)
        buffer.applyGain(0.98f / peak);
}

} // namespace

// The refusals 1 to 4 made here come before the stop, so whatever is playing goes on. By the time
// 5 is returned it has been stopped.
int TessarineAudioEngine::playCachedWithProcessing(int sampleId, const char* settingsJson, float volume, bool loop)
{
    // A shifter takes tens of milliseconds to build: done before the engine's lock.
    if (isReady())
        rackSource.prepareShifters(settingsJson);
    std::lock_guard<std::mutex> lock(mainMutex);
    if (!isReadyWithDeviceLocked())
        return 1;
    // A rebuilt spectral copy replaces the sample of the running preview in place.
    if (settingsJson != nullptr && std::strstr(settingsJson, "\"spectroPreviewRefreshCacheId\"") != nullptr)
        return refreshSpectralPreviewCached(sampleId, settingsJson, volume, loop);
    CachedSample* sample = findCachedSampleLocked(sampleId);
    if (sample == nullptr)
        return 2;
    if (sample->buffer == nullptr)
        return 3;
    if (!rackSource.updateSettings(settingsJson))
        return 4;

    stopPlaybackUnlocked();
    const juce::AudioBuffer<float>& source = *sample->buffer;
    const double rate = sample->sampleRate;
    const int64_t frames = source.getNumSamples();
    // A loop gets no tail, so its played length equals the sample's.
    const int64_t tail = loop ? 0 : (int64_t) std::llround(rackSource.getMaximumTailSeconds() * rate);
    const int64_t played = frames + tail;
    // Checked in 64 bits, before the length is used for playback.
    if (played < 1 || played > kMaxFrames)
        return 5;

    // The sample itself plays (a spectral session changes it in place), then the tail's silence.
    deviceGraph.playBufferLocked(source, rate, loop, tail);
    // Volume is a percentage: 50 gives 0.5 and anything above 100 gives 1. Negative values and NaN
    // fail the comparison and give silence.
    deviceGraph.transport().setGain(volume >= 0.0f ? std::min(volume, 100.0f) / 100.0f : 0.0f);
    deviceGraph.transport().setPosition(0.0);
    deviceGraph.notePlaying(sampleId, loop, true);

    // The rack runs at the device rate, after the transport's rate conversion.
    const double deviceRate = deviceGraph.deviceRateOr(rate);
    // Timeline lengths count device frames: 44100 frames at 44100 Hz become 48000 on a 48000 Hz
    // device. With a 2-second tail, loopLength is 144000. Both are at least 1, since very short
    // samples could round to 0.
    const int64_t length = std::max<int64_t>(1, std::llround(deviceRate * (double) frames / rate));
    const int64_t loopLength = std::max<int64_t>(1, std::llround(deviceRate * (double) played / rate));
    startRackTimelineLocked(length, loop, loopLength, false);
    {
        // In one step for the audio thread.
        juce::CriticalSection noDevice;
        // There may be no callback lock. ScopedLock needs some lock to hold, so the local one
        // stands in.
        const auto* callbackLock = rackCallbackLockLocked();
        const juce::ScopedLock start(callbackLock != nullptr ? *callbackLock : noDevice);
        startRackWithTransportLocked(0, true);
    }
    std::fprintf(stderr, "[TESSARINE RACK 0.2.0] native preview started (cache %d, loop %d)\n", sampleId, loop ? 1 : 0);
    std::fflush(stderr);
    return 0;
}

// The sample is copied under the main mutex and rendered after its release, so a long render does
// not hold up other users of the engine. Processing changes the copy, not the cached sample.
int TessarineAudioEngine::renderCachedWithProcessing(int sampleId, const char* settingsJson, const char* outputPath)
{
    const auto outputText = tessarine::stringFromCText(outputPath);
    if (settingsJson == nullptr || !outputText)
        return -1;
    juce::AudioBuffer<float> copy;
    double rate = 0.0;
    {
        std::lock_guard<std::mutex> lock(mainMutex);
        CachedSample* sample = nullptr;
        // Fault codes are shifted below the -1 used for bad arguments: fault 1 becomes -2.
        if (const int fault = findUsableSampleLocked(sampleId, sample); fault != 0)
            return -1 - fault;
        copy.makeCopyOf(*sample->buffer);
        rate = sample->sampleRate;
    }
    if (!TessarineProcessingRackSource::renderOffline(copy, rate, settingsJson))
        return -5;
    // Comes after the effects, which can raise the level, and before the 24-bit file, which cannot
    // hold samples beyond full scale.
    limitPeak(copy);

    // A relative path is taken from the working directory, while an absolute one is used as it is.
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile(*outputText);
    if (!file.getParentDirectory().isDirectory() && !file.getParentDirectory().createDirectory().wasOk())
        return -6;
    // A file that cannot be opened shares -6 with a folder that cannot be created.
    switch (tessarine::writeWav24(file, copy, rate)) {
    case tessarine::WavWriteResult::written: break;
    case tessarine::WavWriteResult::cannotOpen: return -6;
    case tessarine::WavWriteResult::noWriter: return -7;
    case tessarine::WavWriteResult::writeFailed: return -8;
    }
    std::fprintf(stderr, "[TESSARINE RACK 0.2.0] processed WAV written: %s\n", outputPath);
    std::fflush(stderr);
    return 0;
}
