#include "base/CText.h"
#include "base/LargeAllocations.h"
#include "TessarineAudioEngine.h"
#include "files/AudioDecoding.h"
#include "files/WavWriting.h"
#include "cq/CqtSettings.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct DecodeResult {
    std::unique_ptr<juce::AudioBuffer<float>> buffer;
    double sampleRate = 0.0;
};

// A sample loaded for the tray may be opened in the spectral stage next.
void prepareSpectralTools(const DecodeResult& decoded)
{
    tessarine::prepareSpectralToolsInBackground(decoded.sampleRate, decoded.buffer->getNumSamples());
}

// The shared tail of the plain caches: the decode, the rate check. Codes
// are relative: 1 no audio or more than a sample may hold, 2 read failed,
// 3 bad rate.
int decodeWhole(juce::AudioFormatReader& reader, DecodeResult& result)
{
    auto decoded = tessarine::decodeAudio(reader);
    if (decoded.fault == tessarine::DecodeFault::readFailed)
        return 2;
    if (decoded.fault != tessarine::DecodeFault::none)
        return 1;
    if (!(reader.sampleRate > 0.0))
        return 3;
    result.buffer = std::move(decoded.buffer);
    result.sampleRate = reader.sampleRate;
    return 0;
}

juce::int64 roundHalfAwayFromZero(double value) { return (juce::int64) std::llround(value); }

// Trimmed variants: skip the head, fade the new start in. Codes as the
// trimmed callers give them (-4 shape or rate, -5 read failed).
int decodeTrimmed(juce::AudioFormatReader& reader, float trimStartMs, float fadeInMs, DecodeResult& result)
{
    const double rate = reader.sampleRate;
    if (!(rate > 0.0) || reader.numChannels < 1)
        return -4;

    // The head is decoded and dropped: where the audio really ends is known
    // only once it is read (a start past the end keeps the last frame).
    const double trim = std::isfinite(trimStartMs) ? std::max((double) trimStartMs, 0.0) : 0.0;
    const juce::int64 start = roundHalfAwayFromZero(std::min(rate * trim / 1000.0, 9.0e15));
    auto decoded = tessarine::decodeAudio(reader, start);
    if (decoded.fault == tessarine::DecodeFault::readFailed)
        return -5;
    if (decoded.fault != tessarine::DecodeFault::none)
        return -4;
    result.buffer = std::move(decoded.buffer);
    result.sampleRate = rate;

    const double fade = std::isfinite(fadeInMs) ? std::max((double) fadeInMs, 0.0) : 0.0;
    juce::int64 f = roundHalfAwayFromZero(rate * fade / 1000.0);
    if (f <= 1)
        f = 1;
    f = std::min<juce::int64>(f, result.buffer->getNumSamples());
    if (f >= 2) {
        for (int ch = 0; ch < result.buffer->getNumChannels(); ++ch) {
            float* samples = result.buffer->getWritePointer(ch);
            for (int i = 0; i < (int) f; ++i)
                samples[i] *= (float) i / (float) (f - 1);
        }
    }
    return 0;
}

} // namespace


// Both plain caches decode without the main mutex (a long or hostile file
// never stalls the engine) and take it only to check readiness and insert.
// The formats are registered once, before the ready flag is first set.
int TessarineAudioEngine::cacheWav(const char* path)
{
    const auto text = tessarine::stringFromCText(path);
    if (!text)
        return -1;
    const juce::File file(*text);
    const std::string key = file.getFullPathName().toStdString();
    {
        std::lock_guard<std::mutex> lock(mainMutex);
        if (!isReadyWithDeviceLocked())
            return -2;
        if (!file.existsAsFile())
            return -3;
        if (const auto cached = sampleStore.findPathLocked(key))
            return *cached;
    }

    std::unique_ptr<juce::AudioFormatReader> reader(tessarine::makeFileReader(formatManager, file));
    if (reader == nullptr)
        return -4;
    DecodeResult decoded;
    if (const int code = decodeWhole(*reader, decoded); code != 0)
        return -4 - code;
    std::lock_guard<std::mutex> lock(mainMutex);
    if (!isReadyWithDeviceLocked())
        return -2;
    if (const auto cached = sampleStore.findPathLocked(key))
        return *cached; // cached by another caller meanwhile
    prepareSpectralTools(decoded);
    const int id = insertCachedSampleLocked(std::move(decoded.buffer), decoded.sampleRate, key);
    sampleStore.rememberPathLocked(key, id);
    return id;
}

int TessarineAudioEngine::cacheWavMemory(const uint8_t* data, size_t length)
{
    if (data == nullptr || length == 0)
        return -1;
    {
        std::lock_guard<std::mutex> lock(mainMutex);
        if (!isReadyWithDeviceLocked())
            return -2;
    }
    auto reader = tessarine::makeMemoryReader(formatManager, data, length);
    if (reader == nullptr)
        return -3;
    DecodeResult decoded;
    if (const int code = decodeWhole(*reader, decoded); code != 0)
        return -3 - code;
    std::lock_guard<std::mutex> lock(mainMutex);
    if (!isReadyWithDeviceLocked())
        return -2;
    prepareSpectralTools(decoded);
    return insertCachedSampleLocked(std::move(decoded.buffer), decoded.sampleRate, "library-memory-cache");
}

// Decodes without the main mutex and takes it only to insert.
int TessarineAudioEngine::cacheTrimmedFrom(juce::AudioFormatReader* reader, float trimStartMs, float fadeInMs, std::string label)
{
    if (reader == nullptr)
        return -3;
    DecodeResult decoded;
    if (const int code = decodeTrimmed(*reader, trimStartMs, fadeInMs, decoded); code != 0)
        return code;
    std::lock_guard<std::mutex> lock(mainMutex);
    return insertCachedSampleLocked(std::move(decoded.buffer), decoded.sampleRate, std::move(label));
}

int TessarineAudioEngine::cacheWavTrimmed(const char* path, float trimStartMs, float fadeInMs)
{
    // Lock-free readiness test: the flag is set only while the device manager exists.
    if (!isReady())
        return -2;
    const auto text = tessarine::stringFromCText(path);
    if (!text || text->isEmpty())
        return -1;

    // A private format manager, so the decode needs no engine lock.
    juce::AudioFormatManager formats;
    tessarine::registerAudioFormats(formats);
    std::unique_ptr<juce::AudioFormatReader> reader(tessarine::makeFileReader(formats, juce::File(*text)));
    return cacheTrimmedFrom(reader.get(), trimStartMs, fadeInMs, std::string(path));
}

int TessarineAudioEngine::cacheWavMemoryTrimmed(const uint8_t* data, size_t length, float trimStartMs, float fadeInMs)
{
    // Lock-free readiness test: the flag is set only while the device manager exists.
    if (!isReady())
        return -2;
    if (data == nullptr || length == 0)
        return -1;
    // The formats are registered once, before the ready flag is first set.
    auto reader = tessarine::makeMemoryReader(formatManager, data, length);
    return cacheTrimmedFrom(reader.get(), trimStartMs, fadeInMs, "library-memory-cache");
}

int TessarineAudioEngine::cloneCached(int sampleId)
{
    std::lock_guard<std::mutex> lock(mainMutex);
    try {
        CachedSample* sample = nullptr;
        if (const int fault = findUsableSampleLocked(sampleId, sample); fault != 0)
            return -fault;
        auto copy = std::make_unique<juce::AudioBuffer<float>>(*sample->buffer);
        return insertCachedSampleLocked(std::move(copy), sample->sampleRate, "__native_cache_clone__");
    } catch (...) {
        return -4;
    }
}

int TessarineAudioEngine::unloadCached(int sampleId)
{
    std::lock_guard<std::mutex> lock(mainMutex);
    const CachedSample* sample = sampleStore.findLocked(sampleId);
    if (sample == nullptr)
        return 1;
    if (sampleId == deviceGraph.playingSampleId())
        stopPlaybackUnlocked();
    sampleStore.forgetPathLocked(sample->label);
    sampleStore.eraseLocked(sampleId);
    tessarine::giveFreedMemoryBack();
    return 0;
}

int TessarineAudioEngine::cachedSampleIds(int* out, int capacity)
{
    std::vector<int> ids;
    {
        std::lock_guard<std::mutex> lock(mainMutex);
        ids.reserve(sampleStore.sizeLocked());
        sampleStore.forEachLocked([&ids](int id, const CachedSample&) { ids.push_back(id); });
    }
    std::sort(ids.begin(), ids.end());
    for (int i = 0; out != nullptr && i < capacity && i < (int) ids.size(); ++i)
        out[i] = ids[(size_t) i];
    return (int) ids.size();
}

int TessarineAudioEngine::clearCache()
{
    std::lock_guard<std::mutex> lock(mainMutex);
    stopPlaybackUnlocked();
    destroyStoreContentsLocked();
    tessarine::giveFreedMemoryBack();
    return 0;
}

int TessarineAudioEngine::exportCachedWav(int sampleId, const char* outputPath)
{
    const auto outputText = tessarine::stringFromCText(outputPath);
    if (!outputText)
        return -1;
    std::lock_guard<std::mutex> lock(mainMutex);
    CachedSample* sample = nullptr;
    if (const int fault = findUsableSampleLocked(sampleId, sample); fault != 0)
        return -1 - fault;

    switch (tessarine::writeWav24(juce::File(*outputText), *sample->buffer, sample->sampleRate)) {
    case tessarine::WavWriteResult::written: return 0;
    case tessarine::WavWriteResult::cannotOpen: return -5;
    case tessarine::WavWriteResult::noWriter: return -6;
    case tessarine::WavWriteResult::writeFailed: break;
    }
    return -7;
}
