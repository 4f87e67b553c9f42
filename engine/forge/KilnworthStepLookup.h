#pragma once

#include "TessarineAudioEngine.h"
#include "forge/KilnworthNumbers.h"

namespace kilnworth {

// What a step needs of its sample beyond existing (2) with a buffer (4).
enum StepNeeds : unsigned {
    kNeedsNothing = 0,
    kNeedsRate = 1,   // 5 when the rate is not above 0
    kNeedsFrames = 2, // 6 when there are no frames
    kNeedsAudio = 4,  // 6 when there are no channels or no frames
};

// The shared lookup of the region steps, checks in the steps' order; the
// caller holds the main mutex. Null with the failing code in status.
inline TessarineAudioEngine::CachedSample* findStepSampleLocked(TessarineAudioEngine& engine, int sampleId, unsigned needs,
                                                                int& status)
{
    auto* sample = engine.findCachedSampleLocked(sampleId);
    if (sample == nullptr)
        status = kUnknownSample;
    else if (sample->buffer == nullptr)
        status = kNoBuffer;
    else if ((needs & kNeedsRate) != 0 && !(sample->sampleRate > 0.0))
        status = kBadRate;
    else if ((needs & kNeedsFrames) != 0 && sample->buffer->getNumSamples() < 1)
        status = kBadShape;
    else if ((needs & kNeedsAudio) != 0 && (sample->buffer->getNumSamples() < 1 || sample->buffer->getNumChannels() < 1))
        status = kBadShape;
    else
        status = kOk;
    return status == kOk ? sample : nullptr;
}

// Runs a step's body on its sample under the main mutex: the lookup's code,
// or what the body returns.
template <typename Body>
int withStepSample(TessarineAudioEngine& engine, int sampleId, unsigned needs, Body&& body)
{
    std::lock_guard<std::mutex> lock(engine.mainMutex);
    int status = kOk;
    auto* sample = findStepSampleLocked(engine, sampleId, needs, status);
    return sample == nullptr ? status : body(*sample);
}

} // namespace kilnworth
