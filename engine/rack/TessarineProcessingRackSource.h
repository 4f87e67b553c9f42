#pragma once

#include "rack/RackSettingsSlot.h"
#include "rack/TessarineRackSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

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

    // Both change state the audio thread reads, so they run under the audio
    // device's callback lock (null when no device is open): a block that the
    // audio thread has already begun is not stopped by switching the rack off.
    // A caller that already holds the lock for a larger swap plans the start
    // before taking it (getProcessor().planTimelineStart with currentSettings())
    // and applies it inside (applyTimelineStart), planning again when that
    // refuses a plan made before a device restart.
    void startTimeline(int64_t length, bool loop, int64_t loopLength, bool keepTail,
                       const juce::CriticalSection* deviceCallbackLock);
    void setTimelinePosition(int64_t position, const juce::CriticalSection* deviceCallbackLock);

    Processor& getProcessor() { return *processor; }

    // Renders every effect of the settings over the buffer in place (it may
    // grow by a Space tail or a drone stretch). False when the settings do
    // not parse, the rate is not above 0 or an effect fails.
    static bool renderOffline(juce::AudioBuffer<float>& buffer, double sampleRate, const char* settingsJson);

private:
    juce::AudioSource* input;
    std::unique_ptr<Processor> processor;
    RackSettingsSlot settings;
    std::atomic<bool> enabled{false};
    std::atomic<bool> prepared{false};
    // Whether the last block ran the chain; written by the audio thread.
    std::atomic<bool> processedLast{false};
    juce::AudioBuffer<float> dry; // the input of a switch-off block (audio thread)
    std::mutex responseLoads; // one load at a time, so the newest settings win
};
