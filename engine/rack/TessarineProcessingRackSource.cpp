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
    : input(in), processors{std::make_unique<Processor>(true), std::make_unique<Processor>(true)},
      live(processors[0].get()), idle(processors[1].get()), settings(std::make_shared<const TessarineRackSettings>())
{
}

TessarineProcessingRackSource::~TessarineProcessingRackSource() = default;

// At the device's start, on the thread that starts it (no block runs). The
// idle processor may be in a start's hands: it is prepared by the next start.
void TessarineProcessingRackSource::prepareToPlay(int samplesPerBlockExpected, double sampleRate)
{
    if (input != nullptr)
        input->prepareToPlay(samplesPerBlockExpected, sampleRate);
    Processor& processor = getProcessor();
    processor.prepare(sampleRate, samplesPerBlockExpected);
    deviceRate.store(processor.getSampleRate());
    deviceBlock.store(processor.getMaximumBlock());
    preparations.fetch_add(1);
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
    getProcessor().reset();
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
    // Counted before the live processor is read, so a start that switched
    // processors sees this block and waits for it before reusing the old one.
    readers.fetch_add(1, std::memory_order_seq_cst);
    Processor* processor = live.load(std::memory_order_seq_cst);
    if (const TessarineRackSettings* current = settings.beginRead())
        processor->process(*info.buffer, info.startSample, on ? info.numSamples : fading, *current);
    settings.endRead();
    readers.fetch_sub(1, std::memory_order_release);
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

void TessarineProcessingRackSource::publishSettings(std::shared_ptr<const TessarineRackSettings> parsed,
                                                    std::vector<std::shared_ptr<const TessarineRackSettings>>& released)
{
    settings.publish(std::move(parsed), &released);
}

void TessarineProcessingRackSource::loadSpaceResponses()
{
    const std::lock_guard<std::mutex> lock(responseLoads);
    // Settings published during a read are looked at again, so the last
    // settings are the ones heard; a few passes bound a stream of updates.
    for (int pass = 0; pass < 4; ++pass)
        if (const auto current = settings.current(); current == nullptr || !getProcessor().loadSpaceResponses(*current))
            return;
}

void TessarineProcessingRackSource::prepareShifters(const char* json)
{
    // For the processor the next start uses.
    if (auto parsed = TessarineRackSettings::fromJson(json)) {
        const std::lock_guard<std::mutex> lock(starts);
        idleForTheDeviceLocked().prepareVeerix(std::shared_ptr<const TessarineRackSettings>(std::move(parsed)));
    }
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

std::unique_ptr<TessarineProcessingRackSource::TimelineStart> TessarineProcessingRackSource::prepareTimelineStart(
    int64_t length, bool loop, int64_t loopLength, bool keepTail, std::shared_ptr<const TessarineRackSettings> with)
{
    std::unique_lock<std::mutex> lock(starts);
    // A device restart from here on (it prepares only the live processor)
    // makes this start stale; the switch then refuses it.
    const uint64_t preparedAs = preparations.load();
    Processor& next = idleForTheDeviceLocked();
    // The whole reset and what the plan replaces happen here, off the device thread.
    next.startTimeline(length, loop, with, loopLength, -1, keepTail);
    return std::unique_ptr<TimelineStart>(new TimelineStart(*this, std::move(lock), next, preparedAs, with != nullptr));
}

TessarineProcessingRackSource::Processor& TessarineProcessingRackSource::idleForTheDeviceLocked()
{
    const double rate = deviceRate.load();
    const int block = deviceBlock.load();
    if (rate > 0.0 && block > 0 && (idle->getSampleRate() != rate || idle->getMaximumBlock() != block))
        idle->prepare(rate, block);
    // Its own shifters are the ones it starts with again.
    idle->spareOwnVeerix();
    return *idle;
}

bool TessarineProcessingRackSource::switchTimeline(TimelineStart& start, int64_t readPosition, int64_t heardAfter,
                                                   bool soundStarts)
{
    if (!fitsTimelineStart(start))
        return false;
    start.next->setTimelinePosition(readPosition);
    start.next->lagTimeline(heardAfter, soundStarts);
    start.replaced = live.exchange(start.next, std::memory_order_seq_cst);
    // Between two device blocks none is inside the rack, and every later one
    // reads the new processor: the old one is idle at once.
    start.replacedMayBeRead = readers.load(std::memory_order_seq_cst) != 0;
    return true;
}

void TessarineProcessingRackSource::retire(TimelineStart& start)
{
    // A block that read the old processor before the exchange ends within
    // one period; one begun after it reads the new one.
    for (int n = 500; --n >= 0 && start.replacedMayBeRead && readers.load(std::memory_order_seq_cst) != 0
                      && prepared.load(std::memory_order_acquire);)
        juce::Thread::sleep(2);
    idle = start.replaced;
}

TessarineProcessingRackSource::TimelineStart::~TimelineStart()
{
    if (replaced != nullptr && replaced != next)
        rack.retire(*this);
}

void TessarineProcessingRackSource::startTimeline(int64_t length, bool loop, int64_t loopLength, bool keepTail,
                                                  const juce::CriticalSection* deviceCallbackLock)
{
    const auto current = settings.current();
    for (int attempt = 0;; ++attempt) {
        auto start = prepareTimelineStart(length, loop, loopLength, keepTail, attempt < 4 ? current : nullptr);
        std::unique_ptr<juce::ScopedLock> lock;
        if (deviceCallbackLock != nullptr)
            lock = std::make_unique<juce::ScopedLock>(*deviceCallbackLock);
        if (switchTimeline(*start, 0, 0, true))
            return; // the fifth attempt, without settings, always switches
    }
}

void TessarineProcessingRackSource::setTimelinePosition(int64_t position, const juce::CriticalSection* deviceCallbackLock)
{
    if (deviceCallbackLock != nullptr) {
        const juce::ScopedLock lock(*deviceCallbackLock);
        getProcessor().setTimelinePosition(position);
    } else {
        getProcessor().setTimelinePosition(position);
    }
}
