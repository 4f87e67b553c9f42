// The forge's region steps on cached samples: checks, the main mutex, then
// the buffer operations of KilnworthRegionDsp.
#include "forge/KilnworthForge.h"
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

// Lets go of the graph's source if it reads from this buffer, and clears the playing id. Call it
// with the main mutex held and before the buffer is replaced or its record erased, since the
// source is matched by the buffer's address.
void KilnworthForge::detachPlaybackOfBufferLocked(const juce::AudioBuffer<float>* buffer)
{
    if (buffer == nullptr || graph().memorySource() == nullptr)
        return;
    const auto* memory = dynamic_cast<const tessarine::MemoryPlaybackSource*>(graph().memorySource());
    const auto* refresh = dynamic_cast<const KilnworthRefreshMemoryAudioSource*>(graph().memorySource());
    // A failed cast gives null, so a source of some other type never matches and stays attached.
    if (!(memory != nullptr && memory->readsFrom(buffer)) && !(refresh != nullptr && refresh->readsFrom(buffer)))
        return;
    graph().detachSourceLocked();
    graph().setPlayingSampleId(0);
}

void KilnworthForge::removeKilnworthSampleLocked(int id)
{
    const CachedSample* sample = context_.samples.findLocked(id);
    if (sample == nullptr)
        return;
    // Playback is stopped by id and the source is detached by buffer, because a source can read
    // this buffer while another id is marked as playing. Both happen while the record still
    // exists.
    if (id == graph().playingSampleId())
        graph().stopPlaybackLocked();
    detachPlaybackOfBufferLocked(sample->buffer.get());
    context_.samples.eraseLocked(id);
}

void KilnworthForge::removeKilnworthSample(int id)
{
    std::lock_guard<std::mutex> lock(context_.mainMutex);
    removeKilnworthSampleLocked(id);
}

// Replaces whatever is stored under the id. The old record goes through the removal above first,
// so its playback is let go before the new buffer takes the id.
void KilnworthForge::storeKilnworthSampleLocked(int id, std::unique_ptr<juce::AudioBuffer<float>> buffer, double rate,
                                                std::string label)
{
    removeKilnworthSampleLocked(id);
    CachedSample record;
    record.buffer = std::move(buffer);
    record.sampleRate = rate;
    record.label = std::move(label);
    context_.samples.insertAtLocked(id, std::move(record));
}

// Cuts a region from one sample and stores it under another id, all under one lock so that the
// source can't change between the check and the copy.
int KilnworthForge::createProcessedKilnworthRegionCache(int sourceSampleId, int targetId, float pitchSemitones,
                                                        float volume, float sourceStartMs)
{
    std::lock_guard<std::mutex> lock(context_.mainMutex);
    if (!context_.isReadyWithDeviceLocked())
        return kNotReady;
    int status = kOk;
    CachedSample* source = findStepSampleLocked(context_.samples, sourceSampleId, kNeedsRate | kNeedsAudio, status);
    if (source == nullptr)
        return status;

    // The target is touched only after the cut succeeds, so a failed cut leaves its old sample in
    // place.
    auto region = cutRegion(*source->buffer, source->sampleRate, pitchSemitones, volume, sourceStartMs);
    if (region == nullptr)
        return kBadShape;
    // The region is a separate buffer and the rate is passed by value, so the target id may equal
    // the source id even though storing removes the old record.
    storeKilnworthSampleLocked(targetId, std::move(region), source->sampleRate, kProcessedRegionLabel);
    return kOk;
}

int KilnworthForge::applyKilnworthChannelOptionsToCache(int sampleId, bool mono, bool invert)
{
    // With nothing to do the step succeeds before any lookup, so even an unknown id gives kOk. The
    // fade, width, filter and drive steps that return early outside the lock behave the same way.
    if (!mono && !invert)
        return kOk;
    return withStepSample(context_, sampleId, kNeedsNothing, [&](CachedSample& sample) {
        if (mono)
            sumToMono(*sample.buffer);
        if (invert)
            invertPolarity(*sample.buffer);
        return kOk;
    });
}

int KilnworthForge::applyKilnworthRegionFadesToCache(int sampleId, float fadeInPercent, float fadeOutPercent)
{
    // Clamping first makes a negative percentage count as no fade: -20 and 0 return here, while
    // -20 and 10 go on.
    if (clampNumber(fadeInPercent / 100.0, 0.0, 1.0) == 0.0 && clampNumber(fadeOutPercent / 100.0, 0.0, 1.0) == 0.0)
        return kOk;
    return withStepSample(context_, sampleId, kNeedsNothing, [&](CachedSample& sample) {
        applyRegionFades(*sample.buffer, fadeInPercent, fadeOutPercent);
        return kOk;
    });
}

int KilnworthForge::applyKilnworthMicroFadesToCache(int sampleId, float fadeMs)
{
    // The rate is needed to turn milliseconds into frames. It is checked before the frame count,
    // so a sample failing both reports kBadRate.
    return withStepSample(context_, sampleId, kNeedsRate | kNeedsFrames, [&](CachedSample& sample) {
        applyMicroFades(*sample.buffer, sample.sampleRate, fadeMs);
        return kOk;
    });
}

// This step does its own lookup because its codes differ from the shared one: a missing buffer
// gives kUnknownSample and a buffer without frames gives kBadRate. The checks also come before the
// early return, so an attack of 0 on an unknown id still fails.
int KilnworthForge::applyKilnworthFadeInToCache(int sampleId, float attackPercent)
{
    std::lock_guard<std::mutex> lock(context_.mainMutex);
    CachedSample* sample = context_.samples.findLocked(sampleId);
    if (sample == nullptr || sample->buffer == nullptr)
        return kUnknownSample;
    if (!(sample->sampleRate > 0.0) || sample->buffer->getNumSamples() < 1)
        return kBadRate;
    if (clampNumber(attackPercent / 100.0, 0.0, 1.0) == 0.0)
        return kOk;
    // Trimming comes before the fade, otherwise the cut would remove the start that had just been
    // faded. A null result means there was nothing to trim and the buffer stays.
    if (auto trimmed = trimForAttack(*sample->buffer, attackPercent)) {
        // The source must be detached while the old buffer is still the one held by the sample;
        // after the move its address no longer leads to that source.
        detachPlaybackOfBufferLocked(sample->buffer.get());
        sample->buffer = std::move(trimmed);
    }
    applyAttackFade(*sample->buffer, sample->sampleRate, attackPercent);
    return kOk;
}

int KilnworthForge::applyKilnworthWidthToCache(int sampleId, float widthPercent)
{
    const double w = widthAmount(widthPercent);
    if (std::fabs(w) <= 0.0001)
        return kOk;
    return withStepSample(context_, sampleId, kNeedsNothing, [&](CachedSample& sample) {
        auto& buffer = *sample.buffer;
        // Two or more channels are changed in place. A single channel is replaced by a two-channel
        // copy, but only for a positive width and a usable rate; a negative width leaves it as it
        // is and still returns kOk.
        if (buffer.getNumChannels() > 1) {
            applyStereoWidth(buffer, widthPercent);
        } else if (buffer.getNumChannels() == 1 && w > 0.0001 && sample.sampleRate > 0.0) {
            auto widened = widenMono(buffer, sample.sampleRate, widthPercent);
            // The widened copy is complete before the old buffer is detached and replaced.
            detachPlaybackOfBufferLocked(sample.buffer.get());
            sample.buffer = std::move(widened);
        }
        return kOk;
    });
}

int KilnworthForge::applyKilnworthFiltersToCache(int sampleId, bool highPassOn, float highPassHz, float highPassResonance,
                                                 bool lowPassOn, float lowPassHz, float lowPassResonance)
{
    if (!highPassOn && !lowPassOn)
        return kOk;
    return withStepSample(context_, sampleId, kNeedsRate | kNeedsAudio, [&](CachedSample& sample) {
        applyFilters(*sample.buffer, sample.sampleRate,
                     {highPassOn, highPassHz, highPassResonance, lowPassOn, lowPassHz, lowPassResonance});
        return kOk;
    });
}

int KilnworthForge::applyKilnworthDistortionToCache(int sampleId, float drivePercent, int tailMode, bool bodyCurve)
{
    if (driveAmount(drivePercent) <= kDriveThreshold)
        return kOk;
    return withStepSample(context_, sampleId, kNeedsNothing, [&](CachedSample& sample) {
        // A buffer without channels or frames is skipped and counts as success here, whereas the
        // filter step reports kBadShape for it.
        if (hasAudio(*sample.buffer))
            applyDrive(*sample.buffer, drivePercent, tailMode, bodyCurve);
        return kOk;
    });
}

int KilnworthForge::applyKilnworthOvertoneDistortionToCache(int sampleId, float amountPercent)
{
    // Same threshold and same handling of empty buffers as the drive step above.
    if (driveAmount(amountPercent) <= kDriveThreshold)
        return kOk;
    return withStepSample(context_, sampleId, kNeedsNothing, [&](CachedSample& sample) {
        if (hasAudio(*sample.buffer))
            applyOvertoneDrive(*sample.buffer, amountPercent);
        return kOk;
    });
}
