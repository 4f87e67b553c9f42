// The automation store's setter and the step that renders a region's curves
// into its cached sample.
#include "forge/KilnworthForge.h"
#include "forge/KilnworthAnalogueFilter.h"
#include "forge/KilnworthDriveCurves.h"
#include "forge/KilnworthNumbers.h"
#include "dsp/KilnworthOversampledRunner.h"
#include "forge/KilnworthStepLookup.h"

#include <cmath>
#include <vector>

using namespace kilnworth;

namespace {

// The values index the curves of a region and are the parameter numbers callers pass in;
// playCachedKilnworthRegion uses them as bare literals, so reordering breaks it.
enum Parameter { kPitch, kVolume, kHighPassHz, kLowPassHz, kDrive, kWidth, kHighPassResonance, kLowPassResonance };

bool validIndex(int region, int parameter)
{
    return region >= 0 && region < KilnworthForge::kAutomationRegions && parameter >= 0
        && parameter < KilnworthForge::kAutomationParameters;
}

// Maps 0..1 to 20 Hz..20 kHz in equal ratios: 0.5 gives about 632 Hz.
double curveFrequency(double v) { return 20.0 * std::pow(1000.0, v); }

using Curves = KilnworthForgeState::RegionCurves;

// Re-pitches by the pitch curve from a copy; the length stays, a faster
// passage ends in silence.
void renderPitch(juce::AudioBuffer<float>& buffer, const KilnworthAutomationCurve& curve, const auto& timeOf)
{
    // Where the pitch is raised, reading runs ahead of writing, but where it is lowered it falls
    // behind and would meet frames already overwritten, hence the copy.
    const juce::AudioBuffer<float> source(buffer);
    const int frames = buffer.getNumSamples();
    double r = 0.0;
    for (int i = 0; i < frames; ++i) {
        // The read position no longer advances once it reaches the end, so the remaining frames
        // are silent too.
        if (r >= (double) (frames - 1)) {
            for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                buffer.getWritePointer(ch)[i] = 0.0f;
            continue;
        }
        const double whole = std::floor(r);
        const int i0 = std::clamp((int) whole, 0, frames - 1);
        const int i1 = std::min(i0 + 1, frames - 1);
        const double frac = r - whole;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch) {
            const float* s = source.getReadPointer(ch);
            buffer.getWritePointer(ch)[i] = (float) (s[i0] + frac * ((double) s[i1] - s[i0]));
        }
        // The curve spans -24 to +24 semitones with 0.5 as no change; 0.75 is +12, which moves the
        // read position two frames per output frame. The position is a running sum of these steps,
        // so frames must be handled in order.
        r += std::pow(2.0, (48.0 * curve.valueAt(timeOf(i)) - 24.0) / 12.0);
    }
}

// Which stages of renderFiltersAndDrive run.
struct FilterRender {
    bool highPass = false, lowPass = false, drive = false;
};

// Runs high pass, low pass and drive, in that order, on the oversampled signal. Drive comes last,
// so it distorts what the filters let through.
void renderFiltersAndDrive(juce::AudioBuffer<float>& buffer, double rate, const Curves& curves, const FilterRender& on,
                           int tailMode, bool bodyCurve, float highPassHz, float highPassResonance, float lowPassHz,
                           float lowPassResonance, int64_t span)
{
    const size_t channels = (size_t) buffer.getNumChannels();
    // Filter memory is kept per channel and outside the callback, so it carries over from one
    // block to the next.
    std::vector<FilterStage> highStates(channels), lowStates(channels);
    Biquad highPass, lowPass; // identity until the first control point
    // Control numbers start at 0, so -1 makes the first sample compute its coefficients.
    int64_t lastControl = -1;
    const double oversampledRate = rate * kOversampling;
    const int mode = clampTailMode(tailMode);

    runOversampled(buffer, [&](juce::dsp::AudioBlock<float>& block, int64_t start, int) {
        for (size_t j = 0; j < block.getNumSamples(); ++j) {
            // Position in frames of the original rate, with a fraction for the samples in between,
            // so the curves line up with those applied without oversampling.
            const double q = (double) start + (double) j / kOversampling;
            const double t = span > 1 ? std::clamp(q / (double) (span - 1), 0.0, 1.0) : 1.0;
            // Coefficients are renewed once per 32 original frames, which spares the trigonometry
            // on the samples between: frames 0 to 31 share one set, frame 32 starts the next.
            const int64_t control = (int64_t) std::floor(std::max(q, 0.0) / 32.0);
            if (control != lastControl) {
                lastControl = control;
                if (on.highPass) {
                    // Either curve alone is enough to run the filter; the one that is empty falls
                    // back to the fixed value passed in. A resonance curve of 0.5 means 50
                    // percent.
                    const double hz = curves[kHighPassHz].empty() ? highPassHz : curveFrequency(curves[kHighPassHz].valueAt(t));
                    const double res = curves[kHighPassResonance].empty() ? highPassResonance
                                                                           : 100.0 * curves[kHighPassResonance].valueAt(t);
                    highPass = makeAnalogueFilter(true, oversampledRate, (float) hz, (float) res);
                }
                if (on.lowPass) {
                    const double hz = curves[kLowPassHz].empty() ? lowPassHz : curveFrequency(curves[kLowPassHz].valueAt(t));
                    const double res = curves[kLowPassResonance].empty() ? lowPassResonance
                                                                          : 100.0 * curves[kLowPassResonance].valueAt(t);
                    lowPass = makeAnalogueFilter(false, oversampledRate, (float) hz, (float) res);
                }
            }
            // Unlike the filters, drive follows its curve sample by sample.
            const float d = on.drive ? (float) curves[kDrive].valueAt(t) : 0.0f;
            for (size_t ch = 0; ch < channels; ++ch) {
                float& x = block.getChannelPointer(ch)[j];
                if (on.highPass)
                    x = highStates[ch].process(highPass, x);
                if (on.lowPass)
                    x = lowStates[ch].process(lowPass, x);
                if (on.drive)
                    x = driveSample(x, d, bodyCurve, mode);
            }
        }
    });
}

} // namespace

// Replaces one curve. The old points are cleared before the arrays are checked, so a count below 1
// deletes the curve, and a call refused for null arrays or too many points leaves it empty as
// well.
int KilnworthForge::setKilnworthAutomation(int region, int parameter, const float* times, const float* values, int count)
{
    if (!validIndex(region, parameter))
        return kBadIndex;
    std::lock_guard<std::mutex> lock(context_.mainMutex);
    auto& curve = state_.changeAutomationCurveLocked(region, parameter);
    curve.clear();
    if (count < 1)
        return kOk;
    if (times == nullptr || values == nullptr || count > KilnworthAutomationCurve::kMaxPoints)
        return kBadIndex;
    curve.assign(times, values, count);
    return kOk;
}

// Takes mainMutex itself, so it must not be called with that lock held. Invalid indices count as
// not set.
bool KilnworthForge::isKilnworthAutomationSet(int region, int parameter)
{
    if (!validIndex(region, parameter))
        return false;
    std::lock_guard<std::mutex> lock(context_.mainMutex);
    return !state_.automationCurveLocked(region, parameter).empty();
}

// Renders a region's curves into the cached sample in place, so a second call would apply them
// again. Pitch goes first: it moves audio in time, and the later curves must land at their own
// times in the result. With no curve set, the sample stays untouched and the call still succeeds.
int KilnworthForge::applyKilnworthAutomationToCache(int sampleId, int region, int tailMode, bool bodyCurve,
                                                    bool highPassOn, float highPassHz, float highPassResonance,
                                                    bool lowPassOn, float lowPassHz, float lowPassResonance,
                                                    float spanMs)
{
    if (region < 0 || region >= kAutomationRegions)
        return kBadIndex;
    std::lock_guard<std::mutex> lock(context_.mainMutex);
    int status = kOk;
    CachedSample* sample = findStepSampleLocked(context_.samples, sampleId, kNeedsRate | kNeedsAudio, status);
    if (sample == nullptr)
        return status;
    auto& buffer = *sample->buffer;

    const double rate = sample->sampleRate;
    const int64_t frames = buffer.getNumSamples();
    // The span is the time over which the curves run from start to end. 250 ms at 48000 Hz is
    // 12000 frames; frames beyond it keep the last value. Zero or less means the whole sample.
    const int64_t span = spanMs > 0.0f ? roundClamped(msToFrames(rate, spanMs), 1, frames) : frames;
    const Curves& curves = state_.automationRegionLocked(region);
    bool anySet = false;
    for (const auto& curve : curves)
        anySet = anySet || !curve.empty();
    if (!anySet)
        return kOk;

    // Reaches 1 on the last frame of the span; a one-frame span sits at the end of the curve,
    // which also avoids dividing by zero.
    const auto timeOf = [span](int64_t i) { return span > 1 ? std::min((double) i / (double) (span - 1), 1.0) : 1.0; };

    if (!curves[kPitch].empty())
        renderPitch(buffer, curves[kPitch], timeOf);

    FilterRender on;
    // Needs both the switch and a curve. A filter that is on but has no curve is left out here,
    // and playCachedKilnworthRegion then runs it live.
    on.highPass = highPassOn && (!curves[kHighPassHz].empty() || !curves[kHighPassResonance].empty());
    on.lowPass = lowPassOn && (!curves[kLowPassHz].empty() || !curves[kLowPassResonance].empty());
    on.drive = !curves[kDrive].empty();
    if (on.highPass || on.lowPass || on.drive)
        renderFiltersAndDrive(buffer, rate, curves, on, tailMode, bodyCurve, highPassHz, highPassResonance, lowPassHz,
                              lowPassResonance, span);

    const bool volume = !curves[kVolume].empty();
    const bool width = !curves[kWidth].empty() && buffer.getNumChannels() >= 2;
    if (volume || width) {
        for (int64_t i = 0; i < frames; ++i) {
            const double t = timeOf(i);
            if (volume) {
                // The curve covers -60 to 0 dB: 1 leaves the signal alone, 0.5 is -30 dB or about
                // 0.032, and 0 is 0.001 rather than silence.
                const float gain = (float) std::pow(10.0, (60.0 * curves[kVolume].valueAt(t) - 60.0) / 20.0);
                for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
                    buffer.getWritePointer(ch)[i] *= gain;
            }
            if (width) {
                // 0.5 gives factor 1, the original width, the same neutral point as a live width
                // of 0.
                const float f = (float) std::clamp(2.0 * curves[kWidth].valueAt(t), 0.0, 2.0);
                midSideWidth(buffer.getWritePointer(0)[i], buffer.getWritePointer(1)[i], f);
            }
        }
    }
    // JUCE buffers carry a flag that marks them as silent and lets some operations skip the data;
    // it must be off once samples have been written.
    buffer.setNotClear();
    return kOk;
}
