// The offline pitch and time stretch over Rubber Band. Constant pitch and
// pure stretches use the offline stretcher (study, then process); a pitch
// curve uses the real-time stretcher, because the offline one ignores pitch
// changes once it has studied the input.
#include "rack/RackOfflineStretch.h"
#include "rack/TanhFloat.h"

#include <rubberband/RubberBandStretcher.h>

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using RubberBand::RubberBandStretcher;
using Parameter = TessarineRackSettings::AutomationParameter;

namespace {

// JUCE buffers count samples in int, so a result longer than this could not be passed to setSize.
constexpr int64_t kMaxFrames = std::numeric_limits<int32_t>::max();

using Collectors = std::vector<std::vector<float>>;

// Empties the stretcher into the per-channel lists. It runs after every process call, so finished
// output does not pile up inside the stretcher. A scratch list holds one block, hence the cap on
// each retrieve. available() gives 0 when more input is needed and -1 once all is read, and both
// end the loop.
void drain(RubberBandStretcher& stretcher, Collectors& collected, std::vector<float*>& scratch, int block)
{
    for (int available = stretcher.available(); available > 0; available = stretcher.available()) {
        const size_t got = stretcher.retrieve(scratch.data(), (size_t) std::min(available, block));
        // Without this the loop would spin for as long as available() stayed above 0.
        if (got == 0)
            break;
        for (size_t c = 0; c < collected.size(); ++c)
            collected[c].insert(collected[c].end(), scratch[c], scratch[c] + got);
    }
}

// Builds the result from the collected lists, leaving out the first `skip` samples of each
// channel. With wanted at 0 the shortest channel sets the length, so no channel is read past its
// end. A refused length returns before `out` is touched.
bool moveInto(juce::AudioBuffer<float>& out, const Collectors& collected, size_t skip, int64_t wanted)
{
    size_t shortest = std::numeric_limits<size_t>::max();
    for (const auto& list : collected)
        shortest = std::min(shortest, list.size());
    // Signed on purpose: a skip beyond the collected samples gives a negative length that the test
    // below refuses, where size_t would wrap to a huge one.
    int64_t length = (int64_t) shortest - (int64_t) skip;
    if (wanted > 0)
        length = wanted; // matched to the input's stretched length; a short tail is silence
    if (length < 1 || length > kMaxFrames)
        return false;
    out.setSize((int) collected.size(), (int) length, false, false, false);
    // setSize is told not to clear, so this is what makes a short tail silent.
    out.clear();
    for (size_t c = 0; c < collected.size(); ++c) {
        // With 50000 collected, 3000 to skip and 48000 wanted, 47000 samples are copied and the
        // last 1000 stay silent. A list shorter than the skip gives a negative count, clamped to
        // 0.
        const auto have = (int64_t) collected[c].size() - (int64_t) skip;
        const auto n = (int) std::clamp<int64_t>(have, 0, length);
        if (n > 0)
            out.copyFrom((int) c, 0, collected[c].data() + skip, n);
    }
    return true;
}

double curveScale(const TessarineRackSettings::AutomationCurve& curve, int64_t offset, int64_t frames)
{
    // Dividing by frames - 1 puts the last frame at exactly 1. A single frame has no span and
    // reads the curve's start.
    const float t = frames > 1 ? std::clamp((float) offset / (float) (frames - 1), 0.0f, 1.0f) : 0.0f;
    return std::exp2((curve.valueAt(t) * 24.0 - 12.0) / 12.0);
}

} // namespace

// Both paths share the process loop and differ in what comes before it: a study pass over the
// whole input, or a silent pad. `out` is written at the very end, by moveInto, when the input has
// been read through.
bool renderRubberBandOffline(const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, double sampleRate,
                             double timeRatio, double pitchScale, int options, const TessarineRackSettings* settings,
                             Parameter parameter, int blockSize)
{
    const int channels = in.getNumChannels();
    const int64_t frames = in.getNumSamples();
    // Written as a negation so that a NaN rate is refused too.
    if (!(sampleRate > 0.0) || channels < 1 || frames < 1)
        return false;
    // The floors keep both factors above 0: a timeRatio of 0 is rendered as 0.05.
    const double ratio = std::max(timeRatio, 0.05);
    const double scale = std::max(pitchScale, 0.01);
    const int block = std::max(blockSize, 1);
    const TessarineRackSettings::AutomationCurve* curve =
        settings != nullptr && settings->curve(parameter).isActive() ? &settings->curve(parameter) : nullptr;

    auto options3 = (RubberBandStretcher::Options) options;
    if (curve != nullptr)
        options3 |= RubberBandStretcher::OptionProcessRealTime;
    // With a curve the stretcher starts at the curve's first pitch, so the start pad and start
    // delay asked for below belong to the pitch of the first block.
    RubberBandStretcher stretcher((size_t) std::max(1L, std::lround(sampleRate)), (size_t) channels, options3, ratio,
                                  curve != nullptr ? curveScale(*curve, 0, frames) : scale);
    // Has to be set before the first study or process call. No call below passes more than `block`
    // frames.
    stretcher.setMaxProcessSize((size_t) block);

    Collectors collected((size_t) channels);
    // An estimate to save reallocations: ratio 2 over 48000 frames with 4096-frame blocks reserves
    // 100096 samples. The lists can still grow past it.
    for (auto& list : collected)
        list.reserve((size_t) (block + ratio * (double) frames));
    std::vector<std::vector<float>> scratchLists((size_t) channels, std::vector<float>((size_t) block));
    std::vector<float*> scratch;
    for (auto& list : scratchLists)
        scratch.push_back(list.data());
    std::vector<const float*> chunk((size_t) channels);
    // Points into the input without copying. The pointer array is shared, so each call replaces
    // what the one before returned.
    const auto pointAt = [&](int64_t offset) {
        for (int c = 0; c < channels; ++c)
            chunk[(size_t) c] = in.getReadPointer(c, (int) offset);
        return chunk.data();
    };

    size_t skip = 0;
    int64_t wanted = 0;
    if (curve == nullptr) {
        stretcher.setExpectedInputDuration((size_t) frames);
        for (int64_t offset = 0; offset < frames; offset += block) {
            const auto n = (size_t) std::min<int64_t>(block, frames - offset);
            // The last argument marks the final block. For 10000 frames in blocks of 4096 the
            // offsets are 0, 4096 and 8192, and the third call passes 1808 frames as final.
            stretcher.study(pointAt(offset), n, offset + block >= frames);
        }
    } else {
        // Real time: the start pad goes in first and the start delay comes off the output.
        std::vector<float> silence((size_t) block, 0.0f);
        // All channels can share one silent block because process only reads its input.
        std::vector<const float*> quiet((size_t) channels, silence.data());
        // The pad may be longer than a block, so it goes in piece by piece, not marked final
        // because the sound still follows.
        for (size_t left = stretcher.getPreferredStartPad(); left > 0;) {
            const size_t n = std::min(left, (size_t) block);
            stretcher.process(quiet.data(), n, false);
            drain(stretcher, collected, scratch, block);
            left -= n;
        }
        // Output drained during the pad is already in the lists, so the delay is cut from the
        // front of the whole collection.
        skip = stretcher.getStartDelay();
        wanted = std::max<int64_t>(1, std::llround(ratio * (double) frames));
    }
    for (int64_t offset = 0; offset < frames; offset += block) {
        // The pitch holds for a whole block, so the block size sets how finely the curve is
        // followed: at 48000 Hz, 4096 frames last about 85 ms and 1024 about 21 ms.
        if (curve != nullptr)
            stretcher.setPitchScale(curveScale(*curve, offset, frames));
        const auto n = (size_t) std::min<int64_t>(block, frames - offset);
        stretcher.process(pointAt(offset), n, offset + block >= frames);
        drain(stretcher, collected, scratch, block);
    }
    drain(stretcher, collected, scratch, block);
    return moveInto(out, collected, skip, wanted);
}

bool tessarineTimeStretchPreservePitch(const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out,
                                       double sampleRate, double timeRatio)
{
    // Without settings no curve is looked up, so the parameter passed here has no effect.
    return renderRubberBandOffline(in, out, sampleRate, timeRatio, 1.0, rackstretch::kFiner, nullptr,
                                   Parameter::freqShift, 4096);
}

namespace {

// tanh(1.05 x) at four times the rate, latency removed.
void softClipOversampled(juce::AudioBuffer<float>& buffer)
{
    constexpr int kBlock = 4096;
    const int channels = buffer.getNumChannels();
    const int frames = buffer.getNumSamples();
    // The 2 is an exponent: 2^2 gives four times the rate. The last flag asks for a whole-sample
    // latency, which the index shift below can remove exactly.
    juce::dsp::Oversampling<float> oversampler((size_t) channels, 2,
                                               juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true);
    oversampler.initProcessing(kBlock);
    const int latency = std::max(0, (int) std::lround(oversampler.getLatencyInSamples()));
    // The run goes on for `latency` samples of silence after the input, to push its last samples
    // out of the filters.
    const int64_t total = (int64_t) frames + latency;
    juce::AudioBuffer<float> work(channels, kBlock);
    // Needs no clearing: the loop below writes each index from 0 to frames - 1 once.
    juce::AudioBuffer<float> result(channels, frames);
    for (int64_t start = 0; start < total; start += kBlock) {
        const int n = (int) std::min<int64_t>(kBlock, total - start);
        work.clear();
        // With 5000 frames and a latency of 4, the second block has n = 908 but 904 input samples.
        // The rest stays silent from the clear above.
        const int available = (int) std::clamp<int64_t>(frames - start, 0, n);
        for (int c = 0; c < channels; ++c)
            if (available > 0)
                work.copyFrom(c, 0, buffer, c, (int) start, available);
        juce::dsp::AudioBlock<float> block(work.getArrayOfWritePointers(), (size_t) channels, (size_t) n);
        auto up = oversampler.processSamplesUp(juce::dsp::AudioBlock<const float>(block));
        for (size_t c = 0; c < up.getNumChannels(); ++c) {
            float* samples = up.getChannelPointer(c);
            for (size_t i = 0; i < up.getNumSamples(); ++i)
                samples[i] = tanhFloat(1.05f * samples[i]);
        }
        // Reads the oversampled samples just clipped in place and writes the result back into
        // `work`.
        oversampler.processSamplesDown(block);
        // Output sample start + i belongs to input sample start + i - latency.
        for (int i = 0; i < n; ++i) {
            const int64_t at = start + i - latency;
            if (at >= 0 && at < frames)
                for (int c = 0; c < channels; ++c)
                    result.setSample(c, (int) at, work.getSample(c, i));
        }
    }
    buffer = std::move(result);
}

void lowPassUpwardShift(juce::AudioBuffer<float>& buffer, double rate)
{
    const auto cutoff = (float) std::min(0.45 * rate, 12000.0);
    // At 48000 Hz and 12000 Hz, c is exp(-pi/2), about 0.21, so y moves about 79 percent of the
    // way to each new sample.
    const auto c = (float) std::exp(-juce::MathConstants<double>::twoPi * cutoff / rate);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch) {
        float y = 0.0f;
        float* x = buffer.getWritePointer(ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i) {
            y += (1.0f - c) * (x[i] - y);
            x[i] = y;
        }
    }
}

// Puts the unprocessed start back over the shifted sound, then fades into the shifted sound. At
// 48000 Hz and 20 ms that is 960 dry samples and a 12-sample crossfade.
void restoreDryHead(juce::AudioBuffer<float>& shifted, const juce::AudioBuffer<float>& dry, double rate,
                    const TessarineRackSettings& settings)
{
    const auto& mixCurve = settings.curve(Parameter::freqShiftMix);
    // An active curve spans 0 to 50 ms, while the plain setting is already in milliseconds.
    const double ms = mixCurve.isActive() ? mixCurve.valueAt(0.0f) * 50.0 : settings.freqShiftMix;
    const int n = std::min(shifted.getNumSamples(), dry.getNumSamples());
    const int head = (int) std::clamp<int64_t>((int64_t) (rate * ms / 1000.0), 0, n);
    // Limited to what is left after the head, so it becomes 0 when the head covers everything.
    const int crossfade = std::min(std::max(n - head, 0), std::max(1, (int) (rate * 0.00025)));
    for (int c = 0; c < shifted.getNumChannels(); ++c) {
        const int d = std::min(c, dry.getNumChannels() - 1);
        if (head > 0)
            shifted.copyFrom(c, 0, dry, d, 0, head);
        for (int i = 0; i < crossfade; ++i) {
            // Starts at 0, fully dry, and ends one step short of 1. The sample after the fade is
            // the first fully shifted one.
            const float w = (float) i / (float) crossfade;
            shifted.setSample(c, head + i, shifted.getSample(c, head + i) * w + dry.getSample(d, head + i) * (1.0f - w));
        }
    }
}

} // namespace

// The buffer is replaced by a move at the end of either path, so a failed stretch leaves it as it
// was.
bool renderOfflinePitchStage(juce::AudioBuffer<float>& buffer, double rate, const TessarineRackSettings& settings)
{
    if (!settings.freqShiftEnabled)
        return true;
    const bool advanced = settings.pitchAdvancedOpen;
    const float pitch = advanced ? settings.dronePitch : settings.freqShift;
    const bool droneSoft = advanced && settings.freqShiftMode == TessarineRackSettings::veerixAmbi;
    const Parameter curve = advanced ? Parameter::dronePitch : Parameter::freqShift;
    const juce::AudioBuffer<float> dry(buffer);

    juce::AudioBuffer<float> shifted;
    // Skips the stretcher when there is nothing to shift. An active curve still needs it, whatever
    // the fixed pitch.
    if (advanced && std::abs(pitch) < 0.0001f && !settings.curve(Parameter::dronePitch).isActive()) {
        shifted = dry;
    } else {
        const int options = droneSoft ? rackstretch::kDefault
                            : settings.freqShiftMode == TessarineRackSettings::veerixBeat ? rackstretch::kPercussive
                                                                                          : rackstretch::kFiner;
        if (!renderRubberBandOffline(dry, shifted, rate, 1.0, std::exp2(pitch / 12.0), options, &settings, curve,
                                     droneSoft ? 1024 : 4096))
            return false;
    }

    if (advanced) {
        // Only as much input is stretched as the 106-second limit can use. At 48000 Hz and stretch
        // 10 that is 508800 frames, plus 12000 spare because the stretch is below 12. Any excess
        // is trimmed afterwards.
        const double stretch = std::clamp((double) settings.droneStretch, 2.0, 20.0);
        const auto maxFrames = (int64_t) std::min(rate * 106.0, (double) kMaxFrames);
        const int64_t inFrames = std::min<int64_t>(std::max<int64_t>(1, (int64_t) ((double) maxFrames / stretch))
                                                       + (stretch < 12.0 ? (int64_t) (rate * 0.25) : 0),
                                                   shifted.getNumSamples());
        // Refers to the samples of `shifted` without copying, so `shifted` must not be resized
        // while `head` is in use.
        juce::AudioBuffer<float> head(shifted.getArrayOfWritePointers(), shifted.getNumChannels(), (int) inFrames);
        juce::AudioBuffer<float> stretched;
        // No settings are passed, because the pitch curve is already in `shifted` and would
        // otherwise be applied twice.
        if (!renderRubberBandOffline(head, stretched, rate, stretch, 1.0,
                                     droneSoft ? rackstretch::kDefault : rackstretch::kFinerStretch, nullptr, curve,
                                     droneSoft ? 1024 : 4096))
            return false;
        if (stretched.getNumSamples() > maxFrames)
            stretched.setSize(stretched.getNumChannels(), (int) maxFrames, true);
        buffer = std::move(stretched);
        return true;
    }

    if (pitch > 0.0f)
        lowPassUpwardShift(shifted, rate);
    // The dry head goes in after the filter and the clip, so neither of them colours it.
    softClipOversampled(shifted);
    restoreDryHead(shifted, dry, rate, settings);
    buffer = std::move(shifted);
    return true;
}
