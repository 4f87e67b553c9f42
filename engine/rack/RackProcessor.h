#pragma once

#include "rack/RackStageFrame.h"
#include "rack/TessarineProcessingRackSource.h"
#include "rack/TessarineRackSettings.h"
#include "rack/effects/RackEffectStates.h"
#include "rack/effects/RackTimelineEffectStates.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The complete state of one rack chain. It allocates nothing and takes no
// lock while processing; buffers are sized by prepare.
class TessarineProcessingRackSource::Processor {
public:
    using Settings = TessarineRackSettings;
    using SettingsPointer = std::shared_ptr<const TessarineRackSettings>;
    using Parameter = TessarineRackSettings::AutomationParameter;

    static constexpr int kModuleProcessors = 24;
    static constexpr uint32_t kNoiseSeed = 1949934109u;

    // What a timeline start installs. Everything costly is built by
    // planTimelineStart; applyTimelineStart only resets and swaps.
    struct TimelineStart {
        // The rate and block the pieces were built for; a device restart in
        // between makes them stale (applyTimelineStart then refuses them).
        double sampleRate = 0.0;
        int maximumBlock = 0;
        bool withSettings = false;
        int64_t length = 1;
        bool loop = false;
        int64_t loopLength = 1;
        bool keepTail = false;
        VeerixSetup veerix;
        SpaceSetup space;
        std::vector<std::unique_ptr<TimelineStart>> modules;
    };

    explicit Processor(bool withModuleProcessors,
                       SharedConvolutionQueue::Use convolutionUse = SharedConvolutionQueue::Use::live);
    ~Processor();
    Processor(const Processor&) = delete;
    Processor& operator=(const Processor&) = delete;

    void prepare(double sampleRate, int maximumBlock);
    void reset();

    // One block through the chain; advances the timeline.
    void process(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings);
    // One effect with timeline gating (the offline render drives effects one
    // by one); `delayed`: how late Veerix earlier in the chain gives the sound back.
    void processEffect(juce::AudioBuffer<float>& buffer, int start, int count, int kind, const Settings& settings,
                       int64_t delayed = 0);
    // What a Veerix stage of this kind adds to the sound's delay (0 for other kinds).
    int64_t veerixDelay(int kind, const Settings& settings) const;
    void processEffectRange(juce::AudioBuffer<float>& buffer, int start, int count, int kind, const Settings& settings);

    // Modulation shared by the stages.
    float lfoAt(const Settings& settings, float rate, double sampleRate);
    float envelopeAt(int64_t position, const Settings& settings, float delay, float attack, float decay,
                     float sustain) const;
    float automatedValue(const Settings& settings, Parameter parameter, int64_t position) const;
    // The value at the timeline's start; reads nothing the audio thread writes.
    static float automatedStartValue(const Settings& settings, Parameter parameter);
    float nextNoise();

    // Timeline.
    std::unique_ptr<TimelineStart> planTimelineStart(int64_t length, bool loop, const SettingsPointer& settings,
                                                     int64_t loopLength, int moduleKind, bool keepTail) const;
    // False, and nothing changed, when the processor was prepared anew since the plan.
    bool applyTimelineStart(TimelineStart& plan);
    bool fitsTimelineStart(const TimelineStart& plan) const;
    void startTimeline(int64_t length, bool loop, const SettingsPointer& settings, int64_t loopLength, int moduleKind,
                       bool keepTail);
    void setTimelinePosition(int64_t newPosition);
    // What the transport starts now is heard `frames` frames later, spread
    // over about as many either side by the resampler's kernel: the timeline
    // (Veerix's count too, when the sound starts here) starts that much
    // later, and the effects reach that much past the sound's end. While no
    // block reads this processor, after the timeline start or move.
    void lagTimeline(int64_t frames, bool soundStarts = true);
    void advancePosition(int count);

    // Builds (or primes again) the Veerix shifters the settings will start
    // with, so that a timeline start planned later under the engine's lock
    // only picks them up. Control threads; safe while the audio thread runs.
    void prepareVeerix(const SettingsPointer& settings);
    // Makes this processor's own shifters the spares where none is kept, so
    // a start or a priming picks them up. Only while no device block reads
    // this processor (the rack's idle one).
    void spareOwnVeerix();

    // Space's response for the settings (the offline render calls it directly).
    void configureSpace(const Settings& settings, int channels, bool force);
    // Reads the response the settings pick when a live convolution holds
    // another one, and hands it to the audio thread, which loads it at its
    // next block; the audio thread never reads a file nor waits for this.
    // Control threads; true when a response was handed over. A file that
    // cannot be read leaves the previous response.
    bool loadSpaceResponses(const Settings& settings);

    double getSampleRate() const { return sampleRate; }
    int getMaximumBlock() const { return maximumBlock; }
    int64_t getPosition() const { return position; }
    int64_t getLength() const { return length; }
    int64_t getLoopLength() const { return loopLength; }
    bool isLooping() const { return loop; }
    int getNumModuleProcessors() const { return (int) modules.size(); }
    Processor& getModuleProcessor(int index) { return *modules[(size_t) index]; }

    // The effect stages, each over (buffer, start, count).
    void processHeat(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings);
    void processEdge(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings);
    void processFilter(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings);
    void processCeps(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings);
    void processRealtimeVeerix(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings);
    void processStylus(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings);
    void processSpace(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings);
    void processWidth(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings);
    void processWidthMono(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings);

    int getVeerixLatency() const { return veerix.latency; }
    bool hasVeerixShifter() const { return veerix.shifter != nullptr; }
    int getLoadedSpaceIndex() const { return space.loadedIndex.load(std::memory_order_relaxed); }
    // Whether a response read while playing still waits for the audio thread.
    bool holdsHandedOverSpaceResponse() const { return space.handOver.holdsResponse(); }

private:
    void processSpaceWithLoops(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings);
    void cutSpaceTail();
    void installPieces(TimelineStart& plan);
    void applyTimelineFields(const TimelineStart& plan);
    void installVeerix(VeerixSetup& setup);
    // Takes away a shifter this start will not use, so no reset primes it again.
    VeerixSetup idleVeerix() const;
    void installSpace(SpaceSetup& setup);
    VeerixSetup planVeerix(const Settings& settings) const;
    std::unique_ptr<VeerixBlockShifter> primedVeerixShifter(const Settings& settings) const;
    SpaceSetup planSpace(const Settings& settings, int channels, bool force) const;
    void publishVeerixClipLatency();
    void resetCepstralFilter();
    void prepareCepstralTables();
    void resetTimelineEffects();
    void analyseCepstrum();
    void setCepstralTargetToImpulse();
    bool loadSpaceResponse(const Settings& settings);
    void takeHandedOverResponse(int count);
    // Offline renders share a queue and may yield while another holds it; a
    // live convolution's queue is its own and its guard does nothing.
    bool spaceGuardMayYield() const { return convolutionUse == SharedConvolutionQueue::Use::offline; }
    // JUCE's crossfade between two responses.
    static constexpr double kSpaceLoadSpacingSeconds = 0.05;

    SharedConvolutionQueue::Use convolutionUse;
    // The prepared clip oversampler's latency, rounded, for Veerix plans made off the audio thread.
    std::atomic<int> veerixClipLatency{0};
    // Copies of the prepared rate and block for plans made off the audio thread.
    std::atomic<double> preparedRate{44100.0};
    std::atomic<int> preparedBlock{512};
    std::shared_ptr<VeerixShifterSpare> veerixSpare = std::make_shared<VeerixShifterSpare>();

    // Rate and block.
    double sampleRate = 44100.0;
    int maximumBlock = 512;

    // Timeline.
    int64_t position = 0;
    int64_t length = 1;
    int64_t loopLength = 1;
    bool loop = false;
    bool keepTail = false;
    int64_t lag = 0; // the resampler's delay the timeline follows

    // Modulation.
    double lfoPhase = 0.0;
    double sootpanPhase = 0.0;
    float heldRandom = 0.5f;
    int32_t randomHold = 0;
    uint32_t noiseState = kNoiseSeed;

    std::unique_ptr<CepstralFilterState> cepstral;

    // Oversampled stages.
    OversampledStage heatStage;
    OversampledStage filterStage;
    OversampledStage edgeStage;
    OversampledStage stylusStage;

    HeatState heat;
    FilterState filter;
    EdgeState edge;
    StylusState stylus;
    VeerixState veerix;
    SpaceState space;
    WidthState width;
    MonoFoldState monoFold;

    std::vector<std::unique_ptr<Processor>> modules;
};
