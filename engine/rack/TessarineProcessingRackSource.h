#pragma once

#include "rack/RackSettingsSlot.h"
#include "rack/TessarineRackSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The live processing rack in the playback graph. While enabled it runs the
// rack chain over every block with the newest published settings; while
// disabled it passes the input through untouched. The first block after it
// is switched off still runs the chain and crossfades from its output to the
// input, so what the effects still ring (a filter, a reverb's tail) fades
// instead of being cut.
class TessarineProcessingRackSource final : public juce::AudioSource {
public:
    class Processor;

    explicit TessarineProcessingRackSource(juce::AudioSource* input);
    ~TessarineProcessingRackSource() override;

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;

    // False (and the previous settings stay) when the text does not parse.
    bool updateSettings(const char* json);
    // Publishes settings parsed beforehand; what it replaces is moved to
    // `released` when it can go, for the caller to free outside its locks.
    void publishSettings(std::shared_ptr<const TessarineRackSettings> parsed,
                         std::vector<std::shared_ptr<const TessarineRackSettings>>& released);
    // The same, made live inside the step `handOver` runs (RackSettingsSlot::publishThrough).
    template <typename HandOver>
    void publishSettingsThrough(std::shared_ptr<const TessarineRackSettings> parsed,
                                std::vector<std::shared_ptr<const TessarineRackSettings>>& released, HandOver&& handOver)
    {
        settings.publishThrough(std::move(parsed), released, std::forward<HandOver>(handOver));
    }
    std::shared_ptr<const TessarineRackSettings> currentSettings() const { return settings.current(); }

    void setEnabled(bool shouldBeEnabled);
    bool isEnabled() const;
    // Switches the rack off and returns once the device has played the
    // block that fades its output to the input (after 1 s at most; at once
    // when no device pulls blocks or the rack was not running), so that a
    // timeline start that follows never cuts what the effects still ring.
    void switchOff();

    // Reads the Space responses that the published settings pick where a
    // live convolution holds another, and hands them over. It may wait on
    // files: never called under an engine lock.
    void loadSpaceResponses();

    // Builds the Veerix shifters that a timeline start with these settings
    // will use, before the caller takes the engine's lock. Unparsable text
    // does nothing.
    void prepareShifters(const char* json);

    // 10 s while Space is on (in the module list when there is one), else 0.
    double getMaximumTailSeconds() const;

    // A timeline start is made on the idle one of two processors, off the
    // device thread: it is prepared for the device's rate and block, given
    // its pieces (a shifter, a convolution), reset and started there. The
    // device thread then switches to it in one pointer exchange, and the
    // processor it left becomes the idle one once no block reads it.
    class TimelineStart {
    public:
        TimelineStart(const TimelineStart&) = delete;
        TimelineStart& operator=(const TimelineStart&) = delete;
        ~TimelineStart();
        Processor& processor() { return *next; }

    private:
        friend class TessarineProcessingRackSource;
        TimelineStart(TessarineProcessingRackSource& rack, std::unique_lock<std::mutex> lock, Processor& next,
                      uint64_t preparedAs, bool withSettings)
            : rack(rack), lock(std::move(lock)), next(&next), preparedAs(preparedAs), withSettings(withSettings)
        {
        }
        TessarineProcessingRackSource& rack;
        std::unique_lock<std::mutex> lock; // one start at a time, until the old processor is idle
        Processor* next;
        Processor* replaced = nullptr;
        bool replacedMayBeRead = false; // a block was inside the rack at the switch
        uint64_t preparedAs; // the device's preparation the processor was made for
        bool withSettings; // without, nothing in it depends on the device's rate
    };
    // Control threads, never inside a step between device blocks; it may wait
    // for another start to finish.
    std::unique_ptr<TimelineStart> prepareTimelineStart(int64_t length, bool loop, int64_t loopLength, bool keepTail,
                                                        std::shared_ptr<const TessarineRackSettings> settings);
    // Places the started timeline at `readPosition` lagged by `heardAfter`
    // frames (Processor::lagTimeline) and makes it the live one: a few field
    // writes and one exchange, between two device blocks
    // (DeviceGraph::atBlockBoundary, or with no device running). False, and nothing changed, when the device was
    // prepared anew since the start was made: it is made again.
    bool switchTimeline(TimelineStart& start, int64_t readPosition, int64_t heardAfter, bool soundStarts);
    // Whether switchTimeline would take the start (under the same lock).
    bool fitsTimelineStart(const TimelineStart& start) const
    {
        return !start.withSettings || start.preparedAs == preparations.load();
    }

    // A start with the published settings, switched in from position 0
    // (under the lock when one is given).
    void startTimeline(int64_t length, bool loop, int64_t loopLength, bool keepTail,
                       const juce::CriticalSection* deviceCallbackLock);
    // Changes state the audio thread reads: under the device's callback lock
    // when one is given (tests), else with no device running.
    void setTimelinePosition(int64_t position, const juce::CriticalSection* deviceCallbackLock);

    // The live processor: read by the device thread's blocks.
    Processor& getProcessor() { return *live.load(std::memory_order_acquire); }

    // Renders every effect of the settings over the buffer in place (it may
    // grow by a Space tail or a drone stretch). False when the settings do
    // not parse, the rate is not above 0 or an effect fails.
    static bool renderOffline(juce::AudioBuffer<float>& buffer, double sampleRate, const char* settingsJson);

private:
    // After a switch, outside any lock: waits until no block reads the
    // processor that was live; it is the idle one then.
    void retire(TimelineStart& start);
    // The idle processor, prepared for the device's rate and block (under `starts`).
    Processor& idleForTheDeviceLocked();

    juce::AudioSource* input;
    std::unique_ptr<Processor> processors[2];
    std::atomic<Processor*> live;
    Processor* idle; // under `starts`
    std::mutex starts; // control threads only
    // Blocks reading the live processor now (the device thread).
    std::atomic<int> readers{0};
    // Bumped by each preparation for the device, with its rate and block.
    std::atomic<uint64_t> preparations{0};
    std::atomic<double> deviceRate{0.0};
    std::atomic<int> deviceBlock{0};
    RackSettingsSlot settings;
    std::atomic<bool> enabled{false};
    std::atomic<bool> prepared{false};
    // Whether the last block ran the chain; written by the audio thread.
    std::atomic<bool> processedLast{false};
    juce::AudioBuffer<float> dry; // the input of a switch-off block (audio thread)
    std::mutex responseLoads; // one load at a time, so the newest settings win
};
