#include "TessarineAudioEngine.h"

const juce::CriticalSection* TessarineAudioEngine::rackCallbackLockLocked()
{
    return deviceManager != nullptr ? &deviceManager->getAudioCallbackLock() : nullptr;
}

void TessarineAudioEngine::startRackTimelineLocked(int64_t length, bool loop, int64_t loopLength, bool keepTail)
{
    rackSource.startTimeline(length, loop, loopLength, keepTail, rackCallbackLockLocked());
}

void TessarineAudioEngine::setRackTimelinePositionLocked(int64_t position)
{
    rackSource.setTimelinePosition(position, rackCallbackLockLocked());
}
