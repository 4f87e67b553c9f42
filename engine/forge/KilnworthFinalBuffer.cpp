// The composite's last two steps: the overtone layer mixed into the current
// preview buffer, and the final buffer (length, pitch, shorten, fade-out).
#include "forge/KilnworthForge.h"
#include "forge/KilnworthNumbers.h"

#include <cmath>

using namespace kilnworth;

// Needs the main mutex and an existing preview buffer. The filter's ratio, duration, loop flag and
// position are stored before the buffer is handed to playback, so that it does not start with the
// values of the previous preview. At a rate of 48000, 96000 frames give a duration of 2 seconds.
void KilnworthForge::startKilnworthPreviewPlaybackLocked(double rate, bool loop)
{
    // The play head stands still until the hand-over starts the transport.
    graph().setPreviewLoops(loop);
    const double frames = (double) graph().previewBuffer()->getNumSamples();
    regionFilter_.playbackRatio.store(std::clamp(graph().previewRatio(), 0.25, 4.0), std::memory_order_release);
    regionFilter_.previewDuration.store(std::max(frames / rate, 0.0), std::memory_order_release);
    regionFilter_.loop.store(loop, std::memory_order_release);
    regionFilter_.position.store(0.0, std::memory_order_release);
    graph().playBufferLocked(*graph().previewBuffer(), rate, loop, 1.0f);
    graph().setPlayingSampleId(0);
}

// Shapes the overtone as a temporary sample, then mixes it into the preview between startMs and
// endMs. An id below 1 means no overtone and counts as success. The preview must already hold the
// joined regions.
int KilnworthForge::applyKilnworthOvertoneLayer(int overtoneSampleId, float startMs, float endMs, float sourceStartMs,
                                                float pitchSemitones, float volume, float distortion,
                                                float fadeInPercent, float fadeOutPercent, bool mono,
                                                bool invertPolarity, bool highPassOn, float highPassHz,
                                                bool lowPassOn, float lowPassHz, double compositeRate)
{
    if (overtoneSampleId < 1)
        return kOk;
    const int layerId = kOvertoneSampleId;
    int code = createProcessedKilnworthRegionCache(overtoneSampleId, layerId, pitchSemitones, volume, sourceStartMs);
    if (code == kOk)
        code = applyKilnworthChannelOptionsToCache(layerId, mono, invertPolarity);
    if (code == kOk)
        code = applyKilnworthFiltersToCache(layerId, highPassOn, highPassHz, 0.0f, lowPassOn, lowPassHz, 0.0f);
    if (code == kOk)
        code = applyKilnworthOvertoneDistortionToCache(layerId, distortion);
    if (code == kOk)
        code = applyKilnworthMicroFadesToCache(layerId, 3.0f);
    if (code != kOk)
        return code;

    std::unique_ptr<juce::AudioBuffer<float>> layer;
    double layerRate = 0.0;
    {
        std::lock_guard<std::mutex> lock(context_.mainMutex);
        CachedSample* sample = context_.samples.findLocked(layerId);
        if (sample == nullptr || sample->buffer == nullptr) {
            removeKilnworthSampleLocked(layerId);
            return kUnknownSample;
        }
        // The buffer is moved out before its entry is removed, so the layer outlives the cache
        // entry and belongs to this call alone.
        layer = std::move(sample->buffer);
        layerRate = sample->sampleRate;
        removeKilnworthSampleLocked(layerId);
    }
    const int layerFrames = layer->getNumSamples();
    const int layerChannels = layer->getNumChannels();
    if (layerFrames < 1 || layerChannels < 1)
        return kNoBuffer;
    // Written as a negated comparison so that NaN is refused as well as zero and negative rates.
    if (!(compositeRate > 0.0) || !(layerRate > 0.0) || !std::isfinite(compositeRate))
        return kBadRate;

    std::lock_guard<std::mutex> lock(context_.mainMutex);
    if (graph().previewBuffer() == nullptr || graph().previewBuffer()->getNumSamples() < 1)
        return kNoPreview;

    const double startFrames = msToFrames(compositeRate, startMs);
    // An end before the start is raised to the start, which leaves an empty window. The cap of
    // 1e18 below keeps the rounding within 64 bits before the length is checked.
    const double endFrames = msToFrames(compositeRate, std::max(finiteOrZero(startMs), finiteOrZero(endMs)));
    if (std::llround(std::min(endFrames, 1e18)) > kMaxFrames)
        return kBadShape;
    const int64_t s = std::llround(startFrames);
    const int64_t e = std::max(s, (int64_t) std::llround(endFrames));

    // The preview grows to the end of the window even if the layer turns out shorter; the added
    // frames are silent.
    if (graph().previewBuffer()->getNumSamples() < e) {
        auto grown = std::make_unique<juce::AudioBuffer<float>>(graph().previewBuffer()->getNumChannels(), (int) e);
        grown->clear();
        for (int ch = 0; ch < grown->getNumChannels(); ++ch)
            grown->copyFrom(ch, 0, *graph().previewBuffer(), ch, 0, graph().previewBuffer()->getNumSamples());
        detachPlaybackOfBufferLocked(graph().previewBuffer());
        graph().replacePreviewBuffer(std::move(grown));
    }
    // Bound only now, because growing replaces the buffer and would leave an earlier reference
    // dangling.
    auto& preview = *graph().previewBuffer();
    const int64_t previewFrames = preview.getNumSamples();

    // Layer frames per composite frame: 44100 against 48000 gives 0.91875, so 44100 layer frames
    // fill 48000 output frames.
    const double step = layerRate / compositeRate;
    int64_t n = std::max<int64_t>(std::llround(std::min((double) layerFrames / step, (double) kMaxFrames)), 1);
    // The layer stops at its own end, the preview's end or the window's end, whichever comes
    // first. Nothing left to mix is not an error.
    n = std::min({n, previewFrames - s, e - s});
    if (n < 1 || preview.getNumChannels() < 1)
        return kOk;

    // Both fades are shares of the mixed length: 10 percent of 1000 frames is 100. They may
    // overlap, in which case their gains multiply.
    const int64_t fi = std::llround(clampNumber(fadeInPercent / 100.0, 0.0, 1.0) * (double) n);
    const int64_t fo = std::llround(clampNumber(fadeOutPercent / 100.0, 0.0, 1.0) * (double) n);
    for (int ch = 0; ch < preview.getNumChannels(); ++ch) {
        // A layer with fewer channels than the preview repeats its last one.
        const float* src = layer->getReadPointer(std::min(ch, layerChannels - 1));
        float* out = preview.getWritePointer(ch, (int) s);
        for (int64_t k = 0; k < n; ++k) {
            const double position = (double) k * step;
            const int i0 = (int) std::min<int64_t>((int64_t) std::floor(position), layerFrames - 1);
            const int i1 = std::min(i0 + 1, layerFrames - 1);
            const double v = src[i0] + (position - std::floor(position)) * ((double) src[i1] - src[i0]);
            double g = k < fi ? (double) k / (double) fi : 1.0;
            if (fo >= 1 && k >= n - fo)
                g *= (double) (n - 1 - k) / (double) fo;
            g = std::clamp(g, 0.0, 1.0);
            // The preview is lowered by up to 5 percent as the layer comes in: at full gain, a
            // layer sample of 0.2 over 0.8 gives 0.2 + 0.95 * 0.8 = 0.96.
            out[k] = (float) (v * g + (1.0 - 0.05 * g) * out[k]);
        }
    }
    preview.setNotClear();
    return kOk;
}

// Resamples the preview to its final length and pitch, fades it out and puts it in place. The main
// mutex is held throughout, so onFinal and the playback start see the very buffer made here.
int KilnworthForge::finaliseKilnworthBuffer(double sampleRate, float targetMs, float fadeOutMs, float pitchSemitones,
                                            float shortenPercent, bool startPlayback, bool loop,
                                            const std::function<void()>& onFinal)
{
    std::lock_guard<std::mutex> lock(context_.mainMutex);
    if (graph().previewBuffer() == nullptr || graph().previewBuffer()->getNumSamples() < 1)
        return kNoPreview;
    if (!(sampleRate > 0.0))
        return kBadRate;

    const auto& preview = *graph().previewBuffer();
    const int64_t frames = preview.getNumSamples();
    const double ratio = pitchRatio(pitchSemitones);
    // Without a target the length follows the pitch: 48000 frames at ratio 2 become 24000.
    const double base = targetMs > 0.0f ? sampleRate * std::max((double) targetMs, 1.0) / 1000.0 : (double) frames / ratio;
    const double t = clampNumber(shortenPercent / 100.0, 0.0, 1.0);
    // Up to 30 percent the length stays and only the fade grows. Beyond that it shrinks: 65
    // percent gives 1 - 0.7 * 0.5^1.35, about 0.725, and 100 percent leaves 0.3.
    const double scale = t > 0.3 ? 1.0 - 0.7 * std::pow(std::min((t - 0.3) / 0.7, 1.0), 1.35) : 1.0;
    if (!(base <= (double) kMaxFrames)) // also catches an infinite target
        return kBadShape;
    const int64_t n0 = std::max<int64_t>(std::llround(base), 1);
    const int64_t n = std::max<int64_t>(std::llround(scale * (double) n0), 1);

    auto out = std::make_unique<juce::AudioBuffer<float>>(preview.getNumChannels(), (int) n);
    out->clear();
    for (int ch = 0; ch < preview.getNumChannels(); ++ch) {
        const float* src = preview.getReadPointer(ch);
        float* dst = out->getWritePointer(ch);
        for (int64_t i = 0; i < n; ++i) {
            const double position = ratio * (double) i;
            // Past the end of the source the cleared output stays silent, so a long target is
            // padded.
            if (!(position < (double) frames))
                break;
            const int64_t i0 = (int64_t) std::floor(position);
            const int64_t i1 = std::min(i0 + 1, frames - 1);
            dst[i] = (float) (src[i0] + (position - (double) i0) * ((double) src[i1] - src[i0]));
        }
    }

    double fade = finiteOrZero(fadeOutMs);
    // Shortening can lengthen the requested fade but not reduce it; at 100 percent it covers 72
    // percent of the already shortened length.
    if (t > 0.0)
        fade = std::max(fade, std::pow(t, 1.6) * 0.72 * ((double) n * 1000.0 / sampleRate));
    const int64_t f = roundClamped(msToFrames(sampleRate, fade), 1, n);
    for (int ch = 0; ch < out->getNumChannels(); ++ch) {
        float* dst = out->getWritePointer(ch);
        // A one-frame fade would divide by zero in the curve below, so the last frame is simply
        // silenced.
        if (f == 1) {
            dst[n - 1] = 0.0f;
            continue;
        }
        // The divisor is e^5 - 1, so the gain runs from 1 at the first faded frame to exactly 0 at
        // the last, and is already down to about 0.076 halfway.
        for (int64_t k = 0; k < f; ++k)
            dst[n - f + k] *= (float) ((std::exp(5.0 * (1.0 - (double) k / (double) (f - 1))) - 1.0) / 147.41316);
    }
    out->setNotClear();

    graph().setPreviewRate(sampleRate);
    detachPlaybackOfBufferLocked(graph().previewBuffer());
    graph().replacePreviewBuffer(std::move(out));
    // Called after rate and buffer are both in place, since the callback reads them. It must not
    // lock the main mutex, which is already held here.
    if (onFinal)
        onFinal();

    if (startPlayback) {
        graph().detachSourceLocked();
        startKilnworthPreviewPlaybackLocked(sampleRate, loop);
    }
    return kOk;
}
