// Live audition setters, the single-region audition and pitch detection.
#include "forge/KilnworthForge.h"
#include "forge/KilnworthAnalogueFilter.h"
#include "forge/KilnworthNumbers.h"

#include <cmath>

using namespace kilnworth;

namespace {

// The ceiling depends on the device rate: 44100 Hz caps the cutoff at 19845 Hz, 48000 Hz at 20
// kHz.
juce::IIRCoefficients auditionCoefficients(bool highPass, double rate, float frequency, float resonance)
{
    const auto shape = auditionFilterShape(rate, frequency, resonance);
    return highPass ? juce::IIRCoefficients::makeHighPass(rate, shape.cutoff, shape.q)
                    : juce::IIRCoefficients::makeLowPass(rate, shape.cutoff, shape.q);
}

} // namespace

// Coefficients belong to one device rate, so without an open device the call returns kNotReady and
// leaves both filters as they were. The mutex is held throughout, so a caller must not already
// hold it.
int KilnworthForge::setKilnworthAuditionFilters(bool highPassOn, float highPassHz, float highPassResonance,
                                                bool lowPassOn, float lowPassHz, float lowPassResonance)
{
    std::lock_guard<std::mutex> lock(context_.mainMutex);
    if (!context_.isReadyWithDeviceLocked())
        return kNotReady;
    auto* device = graph().currentDevice();
    const double rate = device != nullptr && device->isOpen() ? device->getCurrentSampleRate() : 0.0;
    if (!(rate > 0.0))
        return kNotReady;

    if (highPassOn)
        highPass_.setCoefficients(auditionCoefficients(true, rate, highPassHz, highPassResonance));
    else
        highPass_.makeInactive();
    if (lowPassOn)
        lowPass_.setCoefficients(auditionCoefficients(false, rate, lowPassHz, lowPassResonance));
    else
        lowPass_.makeInactive();
    return kOk;
}

int KilnworthForge::setKilnworthAuditionCharacter(float pitchSemitones, float volume, int part, float attack,
                                                  float drive, float tailDistortion, int tailMode,
                                                  float overtoneDistortion, float width)
{
    const double ratio = pitchRatio(pitchSemitones);
    graph().resampler().setResamplingRatio(ratio);
    // Part -1 is the main preview, which also needs the ratio in the graph and in regionFilter_;
    // other parts change the resampler alone. The copy in regionFilter_ is held to 0.25 to 4, two
    // octaves either way.
    if (part == -1) {
        graph().setPreviewRatio(ratio);
        regionFilter_.playbackRatio.store(std::clamp(ratio, 0.25, 4.0), std::memory_order_release);
    }
    storeKilnworthAuditionCharacter(volume, part, attack, drive, tailDistortion, tailMode, overtoneDistortion, width);
    return kOk;
}

void KilnworthForge::storeKilnworthAuditionCharacter(float volume, int part, float attack, float drive,
                                                     float tailDistortion, int tailMode,
                                                     float overtoneDistortion, float width)
{
    auto& c = character_;
    // Volume is a percentage capped at 150, so 100 stores 1.0 and 200 stores 1.5. The remaining
    // values are stored as given; KilnworthAuditionCharacterSource scales and clamps its
    // percentages when it loads them, but takes its level as it finds it.
    c.level.store((float) clampNumber(volume / 100.0, 0.0, 1.5), std::memory_order_release);
    c.part.store(part, std::memory_order_release);
    c.attack.store(attack, std::memory_order_release);
    c.drive.store(drive, std::memory_order_release);
    c.tailDistortion.store(tailDistortion, std::memory_order_release);
    c.tailMode.store(tailMode, std::memory_order_release);
    c.overtoneDistortion.store(overtoneDistortion, std::memory_order_release);
    c.width.store(width, std::memory_order_release);
}

int KilnworthForge::setKilnworthMainPreviewPitch(float semitones)
{
    // The ready flag is set only while the device manager exists.
    if (!context_.isReady())
        return kNotReady;
    const double ratio = pitchRatio(semitones);
    graph().resampler().setResamplingRatio(ratio);
    graph().setPreviewRatio(ratio);
    regionFilter_.playbackRatio.store(std::clamp(ratio, 0.25, 4.0), std::memory_order_release);
    return kOk;
}

int KilnworthForge::setKilnworthMainPreviewLooping(bool loop)
{
    std::lock_guard<std::mutex> lock(context_.mainMutex);
    if (!context_.isReadyWithDeviceLocked())
        return kNotReady;
    graph().setPreviewLoops(loop);
    regionFilter_.loop.store(loop, std::memory_order_release);
    // A memory source may not exist yet; the graph and regionFilter_ have the flag by then either
    // way.
    if (graph().memorySource() != nullptr)
        graph().memorySource()->setLooping(loop);
    return kOk;
}

int KilnworthForge::setKilnworthMainPreviewRegionFilters(int region, bool, float, float, bool, float, float)
{
    // The main preview's region filters are rendered into it by the forge;
    // this only validates.
    if (region < 0 || region > 2)
        return kBadIndex;
    return context_.isReady() ? kOk : kNotReady;
}

// Auditions one region: builds a processed copy under kAuditionSampleId, renders automation and
// fades into it, then sets the live character and filters and plays it. A parameter with a curve
// goes into the copy and its live control is set to neutral, so it isn't applied twice. The first
// failing step ends the call with its code, before playback starts. No lock is held here because
// steps such as applyKilnworthAutomationToCache take mainMutex themselves.
int KilnworthForge::playCachedKilnworthRegion(int sampleId, float pitchSemitones, float volume, float sourceStartMs,
                                              bool highPassOn, float highPassHz, float highPassResonance,
                                              bool lowPassOn, float lowPassHz, float lowPassResonance, int part,
                                              float attack, float drive, float tailDistortion, int tailMode,
                                              float overtoneDistortion, float width, int regionOptions,
                                              float regionFadeInPercent, float regionFadeOutPercent)
{
    const bool automated = part >= 0 && part < kAutomationRegions;
    // The numbers passed to isSet are the Parameter values in KilnworthAutomation.cpp and must
    // stay in step with them. A part outside the automation regions, such as -1, counts as having
    // no curves.
    const auto isSet = [&](int parameter) { return automated && isKilnworthAutomationSet(part, parameter); };
    float livePitch = pitchSemitones, liveVolume = volume, liveDrive = drive, liveTail = tailDistortion, liveWidth = width;
    bool liveHighPass = highPassOn, liveLowPass = lowPassOn;
    if (isSet(0))
        livePitch = 0.0f;
    if (isSet(1))
        liveVolume = 100.0f;
    // A curve on either cutoff or resonance moves the whole high pass into the render, since one
    // filter can't be split between the two.
    if (isSet(2) || isSet(6))
        liveHighPass = false;
    if (isSet(3) || isSet(7))
        liveLowPass = false;
    // One drive curve stands in for both body drive and tail distortion, so both live amounts go
    // to zero.
    if (isSet(4))
        liveDrive = liveTail = 0.0f;
    if (isSet(5))
        liveWidth = 0.0f;

    const int id = kAuditionSampleId;
    int code = createProcessedKilnworthRegionCache(sampleId, id, 0.0f, 100.0f, sourceStartMs);
    // Bits 0 and 1 are independent switches: 3 turns on both, 4 neither.
    if (code == kOk)
        code = applyKilnworthChannelOptionsToCache(id, (regionOptions & 1) != 0, (regionOptions & 2) != 0);
    // Passes the caller's filter switches, not the live ones: the render must run a filter just
    // where its live twin was turned off. The final 0 spreads the curves over the whole cached
    // length.
    if (code == kOk && automated)
        code = applyKilnworthAutomationToCache(id, part, tailMode, part == 1, highPassOn, highPassHz, highPassResonance,
                                               lowPassOn, lowPassHz, lowPassResonance, 0.0f);
    // Fades follow automation because the pitch curve re-reads the audio at another speed and
    // would move a fade that was already written.
    if (code == kOk)
        code = applyKilnworthRegionFadesToCache(id, regionFadeInPercent, regionFadeOutPercent);
    if (code == kOk)
        code = applyKilnworthMicroFadesToCache(id, 3.0f);
    if (code != kOk)
        return code;

    setKilnworthAuditionCharacter(livePitch, liveVolume, part, attack, liveDrive, liveTail, tailMode, overtoneDistortion,
                                  liveWidth);
    code = setKilnworthAuditionFilters(liveHighPass, highPassHz, highPassResonance, liveLowPass, lowPassHz,
                                       lowPassResonance);
    if (code != kOk)
        return code;
    return links_.playCached(id, 0.0f, 100.0f);
}

// Finds the lag at which 120 ms of the first channel best matches itself, by normalised
// autocorrelation, and returns rate / lag. 0 means no pitch: a missing or empty sample, too little
// audio or too weak a match. At 44100 Hz the window is 5292 frames and the lags run from 29 to
// 980; a best lag of 100 gives 441 Hz.
float KilnworthForge::detectKilnworthPitch(int sampleId, float sourceStartMs)
{
    std::lock_guard<std::mutex> lock(context_.mainMutex);
    const CachedSample* sample = context_.samples.findLocked(sampleId);
    if (sample == nullptr || sample->buffer == nullptr || !(sample->sampleRate > 0.0))
        return 0.0f;
    const auto& buffer = *sample->buffer;
    const double rate = sample->sampleRate;
    const int64_t frames = buffer.getNumSamples();
    if (frames < 1 || buffer.getNumChannels() < 1)
        return 0.0f;

    const double startFrames = finiteOrZero(rate * (double) sourceStartMs / 1000.0);
    const int64_t start = roundClamped(startFrames, 0, frames - 1);
    const int64_t window = std::min<int64_t>(frames - start, (int64_t) std::floor(rate * 0.12));
    // Besides refusing short excerpts, this keeps minLag at 1 or more, as 256 frames in 0.12 s
    // need a rate above 2133 Hz. Lag 0 would match perfectly and win every time.
    if (window < 256)
        return 0.0f;
    const int64_t minLag = (int64_t) std::floor(rate / 1500.0);
    // Half the window at most, so that at least half of it still overlaps at the longest lag.
    const int64_t maxLag = std::min<int64_t>(window / 2, (int64_t) std::floor(rate / 45.0));

    const float* x = buffer.getReadPointer(0) + start;
    double bestR = 0.0;
    int64_t bestLag = 0;
    for (int64_t lag = minLag; lag <= maxLag; ++lag) {
        double sxy = 0.0, sxx = 0.0, syy = 0.0;
        // Steps over every second frame to halve the work; the lag itself still moves by single
        // frames.
        for (int64_t k = 0; k < window - lag; k += 2) {
            const double a = x[k], b = x[k + lag];
            sxy += a * b;
            sxx += a * a;
            syy += b * b;
        }
        // The small constant makes silence give 0 instead of 0 / 0.
        const double r = sxy / std::sqrt(sxx * syy + 1e-12);
        // Strictly greater, so on a tie the shorter lag, and with it the higher pitch, is kept.
        if (r > bestR) {
            bestR = r;
            bestLag = lag;
        }
    }
    if (bestR > 0.28 && bestLag > 0)
        return (float) (rate / (double) bestLag);
    return 0.0f;
}
