#pragma once

#include "forge/KilnworthNumbers.h"
#include "playback/RoomContext.h"
#include "store/SampleStore.h"

#include <mutex>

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
inline tessarine::CachedSample* findStepSampleLocked(tessarine::SampleStore& samples, int sampleId, unsigned needs,
                                                     int& status)
{
    auto* sample = samples.findLocked(sampleId);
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
int withStepSample(tessarine::RoomContext& context, int sampleId, unsigned needs, Body&& body)
{
    std::lock_guard<std::mutex> lock(context.mainMutex);
    int status = kOk;
    auto* sample = findStepSampleLocked(context.samples, sampleId, needs, status);
    return sample == nullptr ? status : body(*sample);
}

} // namespace kilnworth
