// The forge's region steps on cached samples: checks, the main mutex, then
// the buffer operations of KilnworthRegionDsp.
#include "TessarineAudioEngine.h"
#include "forge/KilnworthNumbers.h"
#include "forge/KilnworthRefreshMemoryAudioSource.h"
#include "forge/KilnworthRegionDsp.h"
#include "forge/KilnworthStepLookup.h"
#include "playback/MemoryPlaybackSource.h"

using namespace kilnworth;

namespace {

constexpr const char* kProcessedRegionLabel = "__kilnworth_processed_region__";

bool hasAudio(const juce::AudioBuffer<float>& buffer) { return buffer.getNumChannels() > 0 && buffer.getNumSamples() > 0; }

} // namespace

void TessarineAudioEngine::detachPlaybackOfBufferLocked(const juce::AudioBuffer<float>* buffer)
{
    if (buffer == nullptr || deviceGraph.memorySource() == nullptr)
        return;
    const auto* memory = dynamic_cast<const tessarine::MemoryPlaybackSource*>(deviceGraph.memorySource());
    const auto* refresh = dynamic_cast<const KilnworthRefreshMemoryAudioSource*>(deviceGraph.memorySource());
    if (!(memory != nullptr && memory->readsFrom(buffer)) && !(refresh != nullptr && refresh->readsFrom(buffer)))
        return;
    deviceGraph.transport().stop();
    deviceGraph.transport().setSource(nullptr, 0, nullptr, 0.0, 2);
    deviceGraph.replaceMemorySource(nullptr);
    deviceGraph.setPlayingSampleId(0);
}

void TessarineAudioEngine::removeKilnworthSampleLocked(int id)
{
    const CachedSample* sample = sampleStore.findLocked(id);
    if (sample == nullptr)
        return;
    if (id == deviceGraph.playingSampleId())
        stopPlaybackUnlocked();
    detachPlaybackOfBufferLocked(sample->buffer.get());
    sampleStore.eraseLocked(id);
}

void TessarineAudioEngine::removeKilnworthSample(int id)
{
    std::lock_guard<std::mutex> lock(mainMutex);
    removeKilnworthSampleLocked(id);
}

void TessarineAudioEngine::storeKilnworthSampleLocked(int id, std::unique_ptr<juce::AudioBuffer<float>> buffer, double rate,
                                                      std::string label)
{
    removeKilnworthSampleLocked(id);
    CachedSample record;
    record.buffer = std::move(buffer);
    record.sampleRate = rate;
    record.label = std::move(label);
    sampleStore.insertAtLocked(id, std::move(record));
}

int TessarineAudioEngine::createProcessedKilnworthRegionCache(int sourceSampleId, int targetId, float pitchSemitones,
                                                              float volume, float sourceStartMs)
{
    std::lock_guard<std::mutex> lock(mainMutex);
    if (!isReadyWithDeviceLocked())
        return kNotReady;
    int status = kOk;
    CachedSample* source = findStepSampleLocked(*this, sourceSampleId, kNeedsRate | kNeedsAudio, status);
    if (source == nullptr)
        return status;

    auto region = cutRegion(*source->buffer, source->sampleRate, pitchSemitones, volume, sourceStartMs);
    if (region == nullptr)
        return kBadShape;
    storeKilnworthSampleLocked(targetId, std::move(region), source->sampleRate, kProcessedRegionLabel);
    return kOk;
}

int TessarineAudioEngine::applyKilnworthChannelOptionsToCache(int sampleId, bool mono, bool invert)
{
    if (!mono && !invert)
        return kOk;
    return withStepSample(*this, sampleId, kNeedsNothing, [&](CachedSample& sample) {
        if (mono)
            sumToMono(*sample.buffer);
        if (invert)
            invertPolarity(*sample.buffer);
        return kOk;
    });
}

int TessarineAudioEngine::applyKilnworthRegionFadesToCache(int sampleId, float fadeInPercent, float fadeOutPercent)
{
    if (clampNumber(fadeInPercent / 100.0, 0.0, 1.0) == 0.0 && clampNumber(fadeOutPercent / 100.0, 0.0, 1.0) == 0.0)
        return kOk;
    return withStepSample(*this, sampleId, kNeedsNothing, [&](CachedSample& sample) {
        applyRegionFades(*sample.buffer, fadeInPercent, fadeOutPercent);
        return kOk;
    });
}

int TessarineAudioEngine::applyKilnworthMicroFadesToCache(int sampleId, float fadeMs)
{
    return withStepSample(*this, sampleId, kNeedsRate | kNeedsFrames, [&](CachedSample& sample) {
        applyMicroFades(*sample.buffer, sample.sampleRate, fadeMs);
        return kOk;
    });
}

int TessarineAudioEngine::applyKilnworthFadeInToCache(int sampleId, float attackPercent)
{
    std::lock_guard<std::mutex> lock(mainMutex);
    CachedSample* sample = findCachedSampleLocked(sampleId);
    if (sample == nullptr || sample->buffer == nullptr)
        return kUnknownSample;
    if (!(sample->sampleRate > 0.0) || sample->buffer->getNumSamples() < 1)
        return kBadRate;
    if (clampNumber(attackPercent / 100.0, 0.0, 1.0) == 0.0)
        return kOk;
    if (auto trimmed = trimForAttack(*sample->buffer, attackPercent)) {
        detachPlaybackOfBufferLocked(sample->buffer.get());
        sample->buffer = std::move(trimmed);
    }
    applyAttackFade(*sample->buffer, sample->sampleRate, attackPercent);
    return kOk;
}

int TessarineAudioEngine::applyKilnworthWidthToCache(int sampleId, float widthPercent)
{
    const double w = widthAmount(widthPercent);
    if (std::fabs(w) <= 0.0001)
        return kOk;
    return withStepSample(*this, sampleId, kNeedsNothing, [&](CachedSample& sample) {
        auto& buffer = *sample.buffer;
        if (buffer.getNumChannels() > 1) {
            applyStereoWidth(buffer, widthPercent);
        } else if (buffer.getNumChannels() == 1 && w > 0.0001 && sample.sampleRate > 0.0) {
            auto widened = widenMono(buffer, sample.sampleRate, widthPercent);
            detachPlaybackOfBufferLocked(sample.buffer.get());
            sample.buffer = std::move(widened);
        }
        return kOk;
    });
}

kilnworth::Biquad TessarineAudioEngine::makeKilnworthAnalogueFilter(bool highPass, double sampleRate, float frequency,
                                                                     float resonance)
{
    return makeAnalogueFilter(highPass, sampleRate, frequency, resonance);
}

int TessarineAudioEngine::applyKilnworthFiltersToCache(int sampleId, bool highPassOn, float highPassHz, float highPassResonance,
                                                       bool lowPassOn, float lowPassHz, float lowPassResonance)
{
    if (!highPassOn && !lowPassOn)
        return kOk;
    return withStepSample(*this, sampleId, kNeedsRate | kNeedsAudio, [&](CachedSample& sample) {
        applyFilters(*sample.buffer, sample.sampleRate,
                     {highPassOn, highPassHz, highPassResonance, lowPassOn, lowPassHz, lowPassResonance});
        return kOk;
    });
}

int TessarineAudioEngine::applyKilnworthDistortionToCache(int sampleId, float drivePercent, int tailMode, bool bodyCurve)
{
    if (driveAmount(drivePercent) <= kDriveThreshold)
        return kOk;
    return withStepSample(*this, sampleId, kNeedsNothing, [&](CachedSample& sample) {
        if (hasAudio(*sample.buffer))
            applyDrive(*sample.buffer, drivePercent, tailMode, bodyCurve);
        return kOk;
    });
}

int TessarineAudioEngine::applyKilnworthOvertoneDistortionToCache(int sampleId, float amountPercent)
{
    if (driveAmount(amountPercent) <= kDriveThreshold)
        return kOk;
    return withStepSample(*this, sampleId, kNeedsNothing, [&](CachedSample& sample) {
        if (hasAudio(*sample.buffer))
            applyOvertoneDrive(*sample.buffer, amountPercent);
        return kOk;
    });
}
