#include "TessarineAudioEngine.h"

#include "rack/RackProcessor.h"

#include <cmath>

const juce::CriticalSection* TessarineAudioEngine::rackCallbackLockLocked()
{
    return deviceGraph.callbackLock();
}

void TessarineAudioEngine::startRackTimelineLocked(int64_t length, bool loop, int64_t loopLength, bool keepTail)
{
    rackSource.startTimeline(length, loop, loopLength, keepTail, rackCallbackLockLocked());
}

void TessarineAudioEngine::setRackTimelinePositionLocked(int64_t position)
{
    rackSource.setTimelinePosition(position, rackCallbackLockLocked());
}

void TessarineAudioEngine::startRackWithTransportLocked(int64_t readPosition, bool soundStarts)
{
    // The transport reads `readPosition` now; the device hears it what the
    // resampler holds unheard later, at the rate of the source just set.
    auto& processor = rackSource.getProcessor();
    processor.setTimelinePosition(readPosition);
    processor.lagTimeline(std::llround(deviceGraph.resampler().framesUntilHeard()), soundStarts);
    rackSource.setEnabled(true);
    deviceGraph.transport().start();
}
