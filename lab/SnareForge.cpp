/*
 * Builds one snare from up to four masters. Each layer is loaded with its pitch and gain applied;
 * the transient becomes the canvas, the body and then the tail are spliced onto it, and the
 * overtone is trimmed, faded and merged into the result. Cutting, the final fade and the peak step
 * run last on the whole canvas. Times arrive in milliseconds and pass through framesFromMs, which
 * bounds them before they size or index a buffer.
 */
#include "SnareForge.h"

#include "OvertoneIntegration.h"
#include "PitchShift.h"
#include "RegionPreparation.h"
#include "SnareMasters.h"
#include "SnareMorph.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace tessarine::calix {

namespace {

// 48000 x 2000 / 1000 = 96000 frames.
const size_t kOutputLimitFrames = static_cast<size_t>(kForgeRate * kOutputLimitMs / 1000.0);
// Used for crossfades, which _place_layer cuts down to the layer's length anyway.
constexpr size_t kNoLimit = std::numeric_limits<size_t>::max() / 4;

void extendTo(AudioBuffer& buffer, size_t frames)
{
    for (auto& channel : buffer.channels)
        if (channel.size() < frames)
            channel.resize(frames, 0.0f);
}

// A layer's master, pitch and knob applied.
AudioBuffer loadLayer(const std::filesystem::path& masters, const std::string& name, double pitch, double volume)
{
    return _apply_region_controls(_load_master(masters, name), pitch, volume);
}

} // namespace

size_t framesFromMs(double ms, size_t limit)
{
    // Written as a negated comparison so that NaN also takes this branch.
    if (!(ms > 0.0))
        return 0;
    const double frames = std::floor(kForgeRate * ms / 1000.0);
    // The comparison comes before the cast, since casting a double too large for size_t is
    // undefined. 180 ms gives 8640 frames.
    return frames >= static_cast<double>(limit) ? limit : static_cast<size_t>(frames);
}

double _volume_control_to_gain(double volume)
{
    // NaN counts as the unity setting, 50. Below that the gain is linear, so 25 gives 0.5; above
    // it the scale is in decibels, so 75 gives +3 dB, about 1.41.
    const double v = std::clamp(std::isnan(volume) ? 50.0 : volume, 0.0, 100.0);
    if (v <= 0.0)
        return 0.0;
    if (v <= 50.0)
        return v / 50.0;
    return std::pow(10.0, (v - 50.0) / 50.0 * 6.0 / 20.0);
}

AudioBuffer _apply_region_controls(const AudioBuffer& buffer, double semitones, double volume)
{
    AudioBuffer out = _apply_pitch_shift(buffer, semitones);
    const double gain = _volume_control_to_gain(volume);
    for (auto& channel : out.channels)
        for (float& sample : channel)
            sample = static_cast<float>(sample * gain);
    return out;
}

void _place_layer(AudioBuffer& canvas, const AudioBuffer& layer, size_t start, size_t crossfade)
{
    // Both sides are made stereo first, because the loops below index channels 0 and 1.
    canvas = _stereo(canvas);
    const AudioBuffer incoming = _stereo(layer);
    const size_t length = incoming.frameCount();
    // After this step the canvas reaches at least start + length, so the subtraction below cannot
    // wrap. A canvas of 8000 frames with a layer of 4800 at 8640 grows to 13440, and the morph
    // then starts from padded silence.
    if (start + length > canvas.frameCount())
        extendTo(canvas, start + length);
    const size_t overlap = std::min({crossfade, length, canvas.frameCount() - start});
    if (overlap > 0) {
        // The morph gets its own copies of the two stretches, and its result then replaces the
        // outgoing one on the canvas.
        AudioBuffer outgoing, head;
        outgoing.sampleRate = head.sampleRate = kForgeRate;
        for (size_t ch = 0; ch < 2; ++ch) {
            const auto from = canvas.channels[ch].begin() + static_cast<std::ptrdiff_t>(start);
            outgoing.channels.emplace_back(from, from + static_cast<std::ptrdiff_t>(overlap));
            head.channels.emplace_back(incoming.channels[ch].begin(),
                                       incoming.channels[ch].begin() + static_cast<std::ptrdiff_t>(overlap));
        }
        const AudioBuffer morph = hybrid_spectral_morph(outgoing, head, kForgeRate);
        for (size_t ch = 0; ch < 2; ++ch)
            std::copy(morph.channels[ch].begin(), morph.channels[ch].end(),
                      canvas.channels[ch].begin() + static_cast<std::ptrdiff_t>(start));
    }
    if (length > overlap) {
        for (size_t ch = 0; ch < 2; ++ch) {
            std::copy(incoming.channels[ch].begin() + static_cast<std::ptrdiff_t>(overlap), incoming.channels[ch].end(),
                      canvas.channels[ch].begin() + static_cast<std::ptrdiff_t>(start + overlap));
            canvas.channels[ch].resize(start + length);
        }
    }
}

void _apply_edge_fades(AudioBuffer& buffer, double fadeInMs, double fadeOutMs)
{
    buffer = _stereo(buffer);
    const size_t frames = buffer.frameCount();
    auto count = [&](double ms) {
        if (!(ms > 0.0) || buffer.sampleRate <= 0)
            return size_t(0);
        // The count is capped at the buffer's length, so both ramps stay inside it. On a short
        // buffer they may overlap, and their factors then multiply.
        const double n = std::floor(buffer.sampleRate * ms / 1000.0);
        return n >= static_cast<double>(frames) ? frames : static_cast<size_t>(n);
    };
    const size_t in = count(fadeInMs), out = count(fadeOutMs);
    for (auto& channel : buffer.channels) {
        // A ramp needs two frames: with one, the divisor in - 1 would be 0. A fade of one frame
        // leaves the sample as it is.
        if (in > 1)
            for (size_t i = 0; i < in; ++i)
                channel[i] *= static_cast<float>(static_cast<double>(i) / static_cast<double>(in - 1));
        if (out > 1)
            for (size_t i = 0; i < out; ++i)
                channel[frames - out + i] *= static_cast<float>(1.0 - static_cast<double>(i) / static_cast<double>(out - 1));
    }
}

void _limit_and_fade_output(AudioBuffer& buffer)
{
    const size_t keep = std::max<size_t>(1, kOutputLimitFrames);
    for (auto& channel : buffer.channels)
        if (channel.size() > keep)
            channel.resize(keep);
    const size_t frames = buffer.frameCount();
    // 350 ms are 16800 frames; a shorter buffer is faded over its whole length, and an empty one
    // gives n = 0 and skips the loop.
    const size_t n = std::min(frames, std::max<size_t>(1, static_cast<size_t>(kForgeRate * kOutputFadeMs / 1000.0)));
    for (auto& channel : buffer.channels) {
        for (size_t i = 0; i < n; ++i) {
            const double theta = n > 1 ? std::numbers::pi / 2.0 * static_cast<double>(i) / static_cast<double>(n - 1)
                                       : 0.0;
            channel[frames - n + i] *= static_cast<float>(std::cos(theta));
        }
        // The computed cosine of pi / 2 is tiny but not exactly 0, so the last frame is set
        // outright.
        if (frames > 0)
            channel[frames - 1] = 0.0f;
    }
}

AudioBuffer forge_snare(const SnareForgeRequest& request, const std::filesystem::path& masters)
{
    AudioBuffer canvas = loadLayer(masters, request.transient, request.transientPitch, request.transientVolume);
    canvas.sampleRate = kForgeRate;

    // Anything placed past the output limit is cut off again, so starts are
    // clamped to it: the buffer never grows beyond limit + one layer.
    auto splice = [&](const std::optional<std::string>& name, bool enabled, double pitch, double volume,
                      double startMs, double crossfadeMs) {
        if (!enabled || !name)
            return;
        const AudioBuffer layer = loadLayer(masters, *name, pitch, volume);
        _place_layer(canvas, layer, framesFromMs(startMs, kOutputLimitFrames), framesFromMs(crossfadeMs, kNoLimit));
    };
    // The body must go in before the tail, whose crossfade starts from what the canvas holds at
    // that point.
    splice(request.body, request.bodyEnabled, request.bodyPitch, request.bodyVolume, request.bodyStartMs,
           request.transientBodyCrossfadeMs);
    splice(request.tail, request.tailEnabled, request.tailPitch, request.tailVolume, request.tailStartMs,
           request.bodyTailCrossfadeMs);

    if (request.overtoneEnabled && request.overtone) {
        AudioBuffer overtone = loadLayer(masters, *request.overtone, request.overtonePitch, request.overtoneVolume);
        const size_t length = overtone.frameCount();
        // Trim times count from the start of the pitched layer. A start of 100 ms and an end of 50
        // ms give 4800 and 4801, so one frame remains; a start at or past the layer's end leaves
        // none.
        const size_t trimStart = framesFromMs(request.overtoneTrimStartMs, length);
        size_t trimEnd = length;
        if (request.overtoneTrimEndMs)
            trimEnd = std::min(length, std::max(trimStart + 1, framesFromMs(*request.overtoneTrimEndMs, length)));
        trimEnd = std::max(trimEnd, trimStart);
        for (auto& channel : overtone.channels) {
            // The end is cut first, because trimEnd counts from the untrimmed start and erasing
            // the front would shift it.
            channel.resize(trimEnd);
            channel.erase(channel.begin(), channel.begin() + static_cast<std::ptrdiff_t>(trimStart));
        }
        // The fade knobs are percentages of 250 ms, so 40 means a ramp of 100 ms.
        _apply_edge_fades(overtone, kOvertoneEdgeFadeMs * std::clamp(request.overtoneFadeIn, 0.0, 100.0) / 100.0,
                          kOvertoneEdgeFadeMs * std::clamp(request.overtoneFadeOut, 0.0, 100.0) / 100.0);
        const size_t position = framesFromMs(request.overtoneStartMs, kOutputLimitFrames);
        extendTo(canvas, position + overtone.frameCount());
        _integrate_overtone_fft(canvas, overtone, position);
    }

    // Cutting and fading come before the peak step, so that it works on just the frames that are
    // returned.
    _limit_and_fade_output(canvas);
    _safe_peak(canvas);
    canvas.sampleRate = kForgeRate;
    return canvas;
}

} // namespace tessarine::calix
