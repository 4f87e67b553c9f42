/*
 * Runs the rack's effects over blocks of audio along a timeline that may loop. Each block goes
 * through the effects in chain order, or through one nested processor per rack module, and the
 * position moves on once the block is done. Every effect sees the block cut at the loop's end, and
 * those other than Space stop at the sound's end, extended by the delays before them. prepare
 * sizes the buffers and ends in reset, which also clears the timeline, so a timeline has to be set
 * after it.
 */
#include "rack/RackProcessor.h"

#include <algorithm>
#include <cmath>

using Processor = TessarineProcessingRackSource::Processor;

Processor::Processor(bool withModuleProcessors, SharedConvolutionQueue::Use use)
    : convolutionUse(use), cepstral(std::make_unique<CepstralFilterState>())
{
    // The clip's latency includes its integer delay only once prepared, and a
    // timeline may be planned before the first prepare.
    veerix.clip.prepare(1);
    publishVeerixClipLatency();
    prepareCepstralTables(); // its tables and unit kernel are valid before any prepare
    resetCepstralFilter();
    if (withModuleProcessors) {
        // The nested processors are built with false, so they hold none of their own and the
        // nesting ends at one level.
        modules.reserve(kModuleProcessors);
        for (int i = 0; i < kModuleProcessors; ++i)
            modules.push_back(std::make_unique<Processor>(false, use));
    }
}

Processor::~Processor() = default;

void Processor::publishVeerixClipLatency()
{
    veerixClipLatency.store((int) std::lround(veerix.clip.latencyInSamples()));
}

// A rate not above 0 becomes 44100 and a block below 1 becomes 1. The nested processors are given
// these corrected values. process splits longer blocks by maximumBlock, so buffers of that size
// are enough.
void Processor::prepare(double newSampleRate, int newMaximumBlock)
{
    sampleRate = newSampleRate > 0.0 ? newSampleRate : 44100.0;
    maximumBlock = std::max(newMaximumBlock, 1);
    // At 48000 Hz the first term is 2304. A 512-sample block needs 2064, so 2304 is used, while a
    // 1024-sample block raises it to 4112.
    const auto ringLength = (size_t) std::max((int) (sampleRate * 4.0 * 0.012), maximumBlock * 4 + 16);
    for (auto& ring : stylus.rings)
        ring.assign(ringLength, 0.0f);
    for (auto* stage : {&heatStage, &filterStage, &edgeStage, &stylusStage, &veerix.clip})
        stage->prepare(maximumBlock);
    publishVeerixClipLatency();
    // The engine is a global: a processor built before main can meet JUCE's
    // FFT before its engines have registered, which leaves the transform
    // doing nothing. Made again here, once the program runs.
    cepstral->fft = juce::dsp::FFT(CepstralFilterState::kOrder);
    prepareCepstralTables();
    for (auto* work : {&veerix.wet, &veerix.dry})
        if (work->getNumChannels() != 2 || work->getNumSamples() != maximumBlock)
            work->setSize(2, maximumBlock);
    for (auto& copy : space.dry)
        copy.assign((size_t) maximumBlock, 0.0f);
    preparedRate.store(sampleRate);
    preparedBlock.store(maximumBlock);
    for (auto& module : modules)
        module->prepare(sampleRate, maximumBlock);
    reset();
}

// Leaves a timeline one frame long at position 0 with no loop. The rings are filled with zeros
// rather than freed, so they keep the size prepare gave them.
void Processor::reset()
{
    position = 0;
    length = 1;
    loopLength = 1;
    loop = false;
    keepTail = false;
    lag = 0;
    lfoPhase = 0.0;
    sootpanPhase = 0.0;
    heldRandom = 0.5f;
    randomHold = 0;
    // Restarting from the same seed makes the noise repeat exactly after each reset.
    noiseState = kNoiseSeed;
    resetTimelineEffects();
    for (auto* stage : {&heatStage, &filterStage, &edgeStage, &stylusStage, &veerix.clip})
        stage->reset();
    heat = {};
    filter = {};
    edge = {};
    for (auto& ring : stylus.rings)
        std::fill(ring.begin(), ring.end(), 0.0f);
    stylus.writeIndex = 0;
    stylus.level = 0.0f;
    stylus.low = {};
    stylus.noiseHigh = {};
    width = {};
    monoFold = {};
    // Has to follow the line above, which would wipe it. The ramp lasts 5 ms, 240 samples at 48000
    // Hz.
    monoFold.rampLength = (int32_t) std::floor(sampleRate * 0.005);
    resetCepstralFilter();
    for (auto& module : modules)
        module->reset();
}

// The shifter and the convolution are kept, only emptied.
void Processor::resetTimelineEffects()
{
    auto& v = veerix;
    if (v.shifter != nullptr)
        v.shifter->reset();
    for (auto* lists : {&v.input, &v.output, &v.dryDelay})
        for (auto& list : *lists)
            std::fill(list.begin(), list.end(), 0.0f);
    v.inputFill = v.outputRead = v.outputLeft = v.dryIndex = 0;
    v.sampleCounter = 0;
    v.low = {};
    v.wet.clear();
    v.dry.clear();
    cutSpaceTail();
}

void Processor::process(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings)
{
    if (count < 1 || buffer.getNumChannels() < 1)
        return;
    // With a maximumBlock of 512, 1200 samples run as 512, 512 and 176. Each piece goes through
    // the whole chain and advances the position before the next one starts.
    if (count > maximumBlock) {
        for (int done = 0; done < count; done += maximumBlock)
            process(buffer, start + done, std::min(maximumBlock, count - done), settings);
        return;
    }
    // Veerix gives the sound back `latency` samples late, so it and the
    // effects after it run that far past the sound's end.
    int64_t delayed = 0;
    if (settings.rackModules.empty()) {
        // The delay is added after the effect has run, because processEffect counts the effect's
        // own delay itself.
        for (const int kind : settings.chainOrder) {
            processEffect(buffer, start, count, kind, settings, delayed);
            delayed += veerixDelay(kind, settings);
        }
    } else {
        // Each module slot has its own processor, so the same effect can appear twice without
        // sharing state. Modules beyond the number of processors are not run.
        const size_t used = std::min(modules.size(), settings.rackModules.size());
        for (size_t i = 0; i < used; ++i) {
            const auto& module = settings.rackModules[i];
            modules[i]->processEffect(buffer, start, count, module.effect, *module.settings, delayed);
            // processEffect leaves the position where it was, so each nested processor has to be
            // moved on here to stay in step with this one.
            modules[i]->advancePosition(count);
            delayed += modules[i]->veerixDelay(module.effect, *module.settings);
        }
    }
    advancePosition(count);
}

void Processor::advancePosition(int count)
{
    // In a loop of 48000, position 47900 plus 512 wraps to 412. A position below 0 keeps its sign
    // under %, so a lagged start counts up to 0 without jumping.
    position += count;
    if (loop && loopLength >= 1)
        position %= loopLength;
}

// Sets the timeline back by the frames not yet heard. A new start may go below 0, but a move
// within a loop wraps: position 100 less 300 in a loop of 1000 becomes 800. The lag is kept
// because processEffect adds it to the sound's end.
void Processor::lagTimeline(int64_t frames, bool soundStarts)
{
    const int64_t d = std::max<int64_t>(frames, 0);
    position -= d; // automation and envelopes hold their start values before 0
    if (soundStarts)
        veerix.sampleCounter -= d;
    else if (loop && loopLength >= 1)
        position = (position % loopLength + loopLength) % loopLength; // a move within a loop stays on it
    lag = d;
    for (auto& module : modules)
        module->lagTimeline(d, soundStarts);
}

// The extra frames by which Veerix, when it runs, delays the sound. The condition must match the
// one in processEffectRange, or the reach would grow for an effect that is not running.
int64_t Processor::veerixDelay(int kind, const Settings& settings) const
{
    // A block more than the latency covers the few samples by which the
    // sources before the rack delay the sound.
    const bool running = kind == Settings::effectVeerix && settings.freqShiftEnabled && !settings.pitchAdvancedOpen;
    return running && veerix.latency > 0 ? veerix.latency + veerix.blockSize : 0;
}

void Processor::processEffect(juce::AudioBuffer<float>& buffer, int start, int count, int kind, const Settings& settings,
                              int64_t delayed)
{
    if (count < 1)
        return;
    // The timeline position at which the delayed sound has ended: a length of 48000 with a lag of
    // 500 and no Veerix gives 48500.
    const int64_t reach = length + lag + delayed + veerixDelay(kind, settings);
    const int64_t saved = position;
    if (kind == Settings::effectSpace) {
        processSpaceWithLoops(buffer, start, count, settings);
    } else {
        const bool segmented = loop && loopLength >= 1;
        int64_t at = segmented ? position % loopLength : position;
        for (int done = 0; done < count;) {
            // In a loop of 1000 at position 900, a block of 256 is cut into 100 samples and then
            // 156 from position 0.
            const int segment = segmented ? (int) std::min<int64_t>(count - done, loopLength - at) : count - done;
            // Samples past the sound's length (its tail, or everything after
            // the end without a loop) are left to Space alone.
            if (at < reach) {
                position = at;
                processEffectRange(buffer, start + done, (int) std::min<int64_t>(reach - at, segment), kind, settings);
            }
            done += segment;
            at += segment;
            if (segmented && at >= loopLength)
                at = 0;
        }
    }
    // The segments moved the position for the effects to read. Restoring it gives the next effect
    // in the chain the same starting point.
    position = saved;
    // Runs over the whole block, past the sound's end too, and whether or not stereoEnabled is
    // set.
    if (kind == Settings::effectWidth)
        processWidthMono(buffer, start, count, settings);
}

// Space has no end test, so its tail can ring on after the sound. The position it changes here is
// restored by processEffect.
void Processor::processSpaceWithLoops(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings)
{
    if (!(loop && loopLength > 0)) {
        if (settings.spaceEnabled)
            processSpace(buffer, start, count, settings);
        return;
    }
    int64_t at = position % loopLength;
    for (int done = 0; done < count;) {
        const int segment = (int) std::min<int64_t>(count - done, loopLength - at);
        position = at;
        if (settings.spaceEnabled)
            processSpace(buffer, start + done, segment, settings);
        done += segment;
        at += segment;
        if (at >= loopLength) {
            at = 0;
            // The cut comes exactly at the wrap, even when that is the block's last sample, so
            // without keepTail no tail carries over into the next round.
            if (!keepTail)
                cutSpaceTail();
        }
    }
}

void Processor::processEffectRange(juce::AudioBuffer<float>& buffer, int start, int count, int kind, const Settings& settings)
{
    // An effect that is switched off, or a kind not listed, leaves the samples as they are.
    switch (kind) {
    case Settings::effectHeat:
        if (settings.heatEnabled)
            processHeat(buffer, start, count, settings);
        break;
    case Settings::effectFilter:
        // The cepstral filter reads the module switch itself, so switching it off fades out.
        if (settings.filterMode == Settings::filterCEPS)
            processCeps(buffer, start, count, settings);
        else if (settings.deEssEnabled)
            processFilter(buffer, start, count, settings);
        break;
    case Settings::effectEdge:
        if (settings.transientEnabled)
            processEdge(buffer, start, count, settings);
        break;
    case Settings::effectVeerix:
        if (settings.freqShiftEnabled && !settings.pitchAdvancedOpen)
            processRealtimeVeerix(buffer, start, count, settings);
        break;
    case Settings::effectStylus:
        if (settings.spectralDelayEnabled)
            processStylus(buffer, start, count, settings);
        break;
    case Settings::effectSpace:
        if (settings.spaceEnabled)
            processSpace(buffer, start, count, settings);
        break;
    case Settings::effectWidth:
        if (settings.stereoEnabled)
            processWidth(buffer, start, count, settings);
        break;
    default:
        break;
    }
}
