#include "rack/TessarineProcessingRackSource.h"

#include "rack/RackProcessor.h"

#include <algorithm>

namespace {

bool spaceWouldRing(const TessarineRackSettings& settings)
{
    if (settings.rackModules.empty())
        return settings.spaceEnabled;
    for (const auto& module : settings.rackModules)
        if (module.effect == TessarineRackSettings::effectSpace && module.settings->spaceEnabled)
            return true;
    return false;
}

} // namespace

TessarineProcessingRackSource::TessarineProcessingRackSource(juce::AudioSource* in)
    : input(in), processor(std::make_unique<Processor>(true)),
      settings(std::make_shared<const TessarineRackSettings>())
{
}

TessarineProcessingRackSource::~TessarineProcessingRackSource() = default;

void TessarineProcessingRackSource::prepareToPlay(int samplesPerBlockExpected, double sampleRate)
{
    if (input != nullptr)
        input->prepareToPlay(samplesPerBlockExpected, sampleRate);
    processor->prepare(sampleRate, samplesPerBlockExpected);
    dry.setSize(2, std::max(samplesPerBlockExpected, 1), false, true, false);
    processedLast.store(false, std::memory_order_release);
    prepared.store(true, std::memory_order_release);
}

void TessarineProcessingRackSource::releaseResources()
{
    prepared.store(false, std::memory_order_release);
    processedLast.store(false, std::memory_order_release);
    if (input != nullptr)
        input->releaseResources();
    processor->reset();
}

void TessarineProcessingRackSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    const juce::ScopedNoDenormals noDenormals;
    if (input == nullptr) {
        info.clearActiveBufferRegion();
        return;
    }
    input->getNextAudioBlock(info);
    const bool on = isEnabled();
    if (info.buffer == nullptr || (!on && !processedLast.load(std::memory_order_relaxed)))
        return;
    // Switched off since the last block: the chain runs once more over what
    // the dry copy holds, and its output fades to the input.
    const int fading = on ? 0 : std::min(info.numSamples, dry.getNumSamples());
    const int channels = std::min(info.buffer->getNumChannels(), dry.getNumChannels());
    for (int c = 0; c < channels; ++c)
        dry.copyFrom(c, 0, *info.buffer, c, info.startSample, fading);
    if (const TessarineRackSettings* current = settings.beginRead())
        processor->process(*info.buffer, info.startSample, on ? info.numSamples : fading, *current);
    settings.endRead();
    for (int c = 0; c < channels && fading > 0; ++c) {
        float* out = info.buffer->getWritePointer(c, info.startSample);
        const float* in = dry.getReadPointer(c);
        for (int i = 0; i < fading; ++i) {
            const float w = (float) (i + 1) / (float) fading;
            out[i] += w * (in[i] - out[i]);
        }
    }
    processedLast.store(on, std::memory_order_release);
}

bool TessarineProcessingRackSource::updateSettings(const char* json)
{
    auto parsed = TessarineRackSettings::fromJson(json);
    if (parsed == nullptr)
        return false;
    settings.publish(std::move(parsed));
    return true;
}

void TessarineProcessingRackSource::loadSpaceResponses()
{
    const std::lock_guard<std::mutex> lock(responseLoads);
    // Settings published during a read are looked at again, so the last
    // settings are the ones heard; a few passes bound a stream of updates.
    for (int pass = 0; pass < 4; ++pass)
        if (const auto current = settings.current(); current == nullptr || !processor->loadSpaceResponses(*current))
            return;
}

void TessarineProcessingRackSource::prepareShifters(const char* json)
{
    if (auto parsed = TessarineRackSettings::fromJson(json))
        processor->prepareVeerix(std::shared_ptr<const TessarineRackSettings>(std::move(parsed)));
}

void TessarineProcessingRackSource::setEnabled(bool shouldBeEnabled) { enabled.store(shouldBeEnabled, std::memory_order_release); }
bool TessarineProcessingRackSource::isEnabled() const { return enabled.load(std::memory_order_acquire); }

void TessarineProcessingRackSource::switchOff()
{
    setEnabled(false);
    for (int n = 500; --n >= 0 && prepared.load(std::memory_order_acquire)
                      && processedLast.load(std::memory_order_acquire);)
        juce::Thread::sleep(2);
}

double TessarineProcessingRackSource::getMaximumTailSeconds() const
{
    const auto current = settings.current();
    return current != nullptr && spaceWouldRing(*current) ? 10.0 : 0.0;
}

void TessarineProcessingRackSource::startTimeline(int64_t length, bool loop, int64_t loopLength, bool keepTail,
                                                  const juce::CriticalSection* deviceCallbackLock)
{
    // Built before the lock; what the processor held comes back in the plan
    // and is released after it. A device restart between planning and the
    // lock changes the rate or block the plan was made for: plan again.
    const auto current = settings.current();
    for (int attempt = 0;; ++attempt) {
        auto plan = processor->planTimelineStart(length, loop, attempt < 4 ? current : nullptr, loopLength, -1,
                                                 keepTail);
        std::unique_ptr<juce::ScopedLock> lock;
        if (deviceCallbackLock != nullptr)
            lock = std::make_unique<juce::ScopedLock>(*deviceCallbackLock);
        if (processor->applyTimelineStart(*plan))
            return; // the fifth attempt, without settings, always applies
    }
}

void TessarineProcessingRackSource::setTimelinePosition(int64_t position, const juce::CriticalSection* deviceCallbackLock)
{
    if (deviceCallbackLock != nullptr) {
        const juce::ScopedLock lock(*deviceCallbackLock);
        processor->setTimelinePosition(position);
    } else {
        processor->setTimelinePosition(position);
    }
}
