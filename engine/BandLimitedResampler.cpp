/*
 * Converts the transport's frames to the device's rate by sliding a windowed-sinc kernel along a
 * buffer of source frames. Each block is worked in chunks of at most 64 frames: the pitch glide
 * fixes every step of the chunk, the frames the kernel will reach are pulled from the transport,
 * and only then is the chunk rendered. The write end, the kernel's centre and the end of sound are
 * indices into that one buffer, so they shift together when it is compacted. The pitch target and
 * the reported figures cross threads as atomics. Preparation has to come first; until then a block
 * is silence.
 */
#include "BandLimitedResampler.h"

#include "SincKernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tessarine {

namespace {

constexpr int kH = SincKernel::kZeroCrossings;
constexpr int kP = SincKernel::kPhases;
// Above this step the cutoff falls below the device's Nyquist frequency.
constexpr double kFullBandStep = 1.0 / (1.0 + 2.0 * SincKernel::kTransition);
// The class's steps array holds exactly 64 entries, so a larger chunk would write past its end.
constexpr int kChunk = 64;
constexpr double kGlideSeconds = 0.002; // each of the two stages

} // namespace

double BandLimitedResampler::liveGoal() const
{
    // The bounds apply on reading, so getResamplingRatio still returns what was stored: a stored
    // 20 plays as 16.
    return std::clamp(target.load(std::memory_order_acquire), 1.0 / 16.0, 16.0);
}

double BandLimitedResampler::reach(double step)
{
    // Both branches give kH at kFullBandStep, so the reach has no jump there. At twice that step
    // it is 2 * kH, the same span render gets from kH / c.
    return step > kFullBandStep ? kH * step / kFullBandStep : (double) kH;
}

namespace {

constexpr int kLead = (int) (kH * BandLimitedResampler::kMaxStep / kFullBandStep) + 4;
// After compact the centre lies below kLead + 1. One chunk moves it by at most 64 * 64 = 4096
// frames and the reach adds less than kLead, so the next pull ends inside this size.
constexpr int kCapacity = 4 * kLead + kChunk * (int) BandLimitedResampler::kMaxStep * 2;

} // namespace

BandLimitedResampler::BandLimitedResampler(PlaybackTransport* in, int channelCount)
    : input(in), channels(std::max(channelCount, 1))
{
    SincKernel::shared();
}

void BandLimitedResampler::setResamplingRatio(double ratio)
{
    // NaN, infinity, zero and negative ratios are dropped, and the previous target stays in force.
    if (std::isfinite(ratio) && ratio > 0.0)
        target.store(ratio, std::memory_order_release);
}

void BandLimitedResampler::prepareToPlay(int samplesPerBlockExpected, double sampleRate)
{
    deviceRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    if (input != nullptr)
        input->prepareToPlay(samplesPerBlockExpected, deviceRate);
    history.setSize(channels, kCapacity, false, false, false);
    tapBuffer.assign((size_t) (2 * kLead + 8), 0.0f);
    taps = tapBuffer.data();
    reset();
}

void BandLimitedResampler::releaseResources()
{
    if (input != nullptr)
        input->releaseResources();
}

void BandLimitedResampler::reset()
{
    history.clear();
    // Silent frames lie before the first pulled one, so the kernel's left side reads zeros at the
    // start instead of negative indices.
    filled = kLead;
    centre = (double) kLead;
    live = approach = target.load(std::memory_order_acquire);
    latency.store(0.0, std::memory_order_release);
    unheard.store(0.0, std::memory_order_release);
    soundEnd = 0;
    sounding.store(false, std::memory_order_release);
    // A count of 0 matches no frame, since count4 is at least 4, so taps from before a reset are
    // not reused.
    lastTapCount = 0;
}

void BandLimitedResampler::compact()
{
    const int keepFrom = (int) std::floor(centre) - kLead;
    if (keepFrom <= 0)
        return;
    for (int c = 0; c < channels; ++c) {
        float* x = history.getWritePointer(c);
        std::memmove(x, x + keepFrom, sizeof(float) * (size_t) (filled - keepFrom));
    }
    filled -= keepFrom;
    centre -= keepFrom;
    // This can fall below zero once the sound is long past; it still compares correctly with
    // centre.
    soundEnd -= keepFrom;
}

void BandLimitedResampler::pull(int frames)
{
    if (frames <= 0)
        return;
    const juce::AudioSourceChannelInfo info(&history, filled, frames);
    const bool sound = input != nullptr && !input->isSilent();
    if (input != nullptr)
        input->getNextAudioBlock(info);
    else
        info.clearActiveBufferRegion();
    filled += frames;
    if (sound)
        soundEnd = filled;
}

namespace {

// Four floats in one register on both targets (SSE, NEON).
using Float4 = float __attribute__((vector_size(16)));

inline Float4 load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline float sum4(Float4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

} // namespace

void BandLimitedResampler::render(float* const* out, int channelsOut, int start, int count)
{
    const SincKernel& kernel = SincKernel::shared();
    const int used = std::min(channelsOut, channels);
    const float* in0 = history.getReadPointer(0);
    const float* in1 = history.getReadPointer(std::min(1, channels - 1));
    for (int i = 0; i < count; ++i) {
        const double step = steps[i];
        const double x = centre;
        centre += step;
        float sums[2] = {0.0f, 0.0f};
        float scale = 1.0f;
        if (step <= kFullBandStep) {
            // Every tap falls on the same phase between two table points: the
            // kernel for this frame is four table rows weighted, then one dot
            // product per channel.
            const int base = (int) std::floor(x);
            // For x = 100.25, base is 100 and q is 0.75 * kP. A whole-number x gives r = kP and
            // reads up to row kP + 2; a fraction close to 1 gives r = 0 and reads row -1.
            const double q = (1.0 - (x - base)) * kP;
            const int r = std::min((int) q, kP);
            const auto w = SincKernel::weights((float) (q - r));
            const Float4 w0 = {w.w[0], w.w[0], w.w[0], w.w[0]}, w1 = {w.w[1], w.w[1], w.w[1], w.w[1]};
            const Float4 w2 = {w.w[2], w.w[2], w.w[2], w.w[2]}, w3 = {w.w[3], w.w[3], w.w[3], w.w[3]};
            const float *r0 = kernel.phaseRow(r - 1), *r1 = kernel.phaseRow(r), *r2 = kernel.phaseRow(r + 1),
                        *r3 = kernel.phaseRow(r + 2);
            const float* a = in0 + (base - kH + 1);
            const float* b = in1 + (base - kH + 1);
            Float4 left = {}, right = {};
            for (int j = 0; j < SincKernel::kTaps; j += 4) {
                const Float4 k = w0 * load4(r0 + j) + w1 * load4(r1 + j) + w2 * load4(r2 + j) + w3 * load4(r3 + j);
                left += k * load4(a + j);
                right += k * load4(b + j);
            }
            sums[0] = sum4(left);
            sums[1] = sum4(right);
        } else {
            // The cutoff follows the device's Nyquist frequency down: the
            // kernel is stretched by 1 / c over the source frames. Its taps
            // are read at fixed-point table positions, four at a time, into
            // `taps`, then one dot product per channel.
            const double c = kFullBandStep / step;
            const double span = kH / c;
            const int first = (int) std::floor(x - span) + 1;
            // For x = 1000 and span = 40.5, first is 960 and the last frame inside is 1040: 81
            // taps, rounded up to 84.
            const int count4 = ((int) std::floor(x + span) - first + 1 + 3) & ~3;
            constexpr double kOne = 4294967296.0;
            // Table positions carry 32 fraction bits: 2.5 is held as 2.5 * 2^32, so the high half
            // gives index 2 and the low half the fraction 0.5.
            uint64_t m = (uint64_t) (((first - x) * c + kH) * kP * kOne);
            const uint64_t dm = (uint64_t) (c * kP * kOne);
            const float* table = kernel.points();
            const uint64_t end = (uint64_t) SincKernel::kTaps * kP << 32;
            // At a whole-number step (96 to 48 kHz, an octave up) every frame
            // has the same kernel: it is read once.
            const bool same = m == lastTapStart && dm == lastTapStep && count4 == lastTapCount;
            lastTapStart = m;
            lastTapStep = dm;
            lastTapCount = count4;
            for (int k = 0; !same && k < count4; k += 4) {
                Float4 a;
                const float* p[4];
                for (int l = 0; l < 4; ++l, m += dm) {
                    // Taps added by the rounding to fours can lie past the kernel's end; they are
                    // held at its last point so the table is not overrun.
                    const uint64_t at = std::min(m, end);
                    p[l] = table + (at >> 32);
                    a[l] = (float) (uint32_t) at * (float) (1.0 / kOne);
                }
                const Float4 am = a - 1.0f, ap = a + 1.0f, a2 = a - 2.0f;
                const Float4 q0 = {p[0][0], p[1][0], p[2][0], p[3][0]}, q1 = {p[0][1], p[1][1], p[2][1], p[3][1]};
                const Float4 q2 = {p[0][2], p[1][2], p[2][2], p[3][2]}, q3 = {p[0][3], p[1][3], p[2][3], p[3][3]};
                // A cubic through four neighbouring points, with a measured from the second: a = 0
                // returns q1 exactly, and a = 0.5 weighs them -0.0625, 0.5625, 0.5625 and -0.0625,
                // which sum to 1.
                const Float4 w = (-a * am * a2 / 6.0f) * q0 + (ap * am * a2 / 2.0f) * q1 + (-ap * a * a2 / 2.0f) * q2
                                 + (ap * a * am / 6.0f) * q3;
                std::memcpy(taps + k, &w, sizeof w);
            }
            Float4 left = {}, right = {};
            const float* a = in0 + first;
            const float* b = in1 + first;
            for (int k = 0; k < count4; k += 4) {
                const Float4 w = load4(taps + k);
                left += w * load4(a + k);
                right += w * load4(b + k);
            }
            sums[0] = sum4(left);
            sums[1] = sum4(right);
            // Stretching by 1 / c puts about 1 / c times as many taps under the kernel, so the sum
            // is scaled back to keep the gain.
            scale = (float) c;
        }
        for (int ch = 0; ch < used && ch < 2; ++ch)
            out[ch][start + i] = scale * sums[ch];
    }
}

void BandLimitedResampler::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    if (info.numSamples <= 0)
        return;
    if (history.getNumSamples() < kCapacity || taps == nullptr) {
        // Not prepared: nothing may be allocated here.
        info.clearActiveBufferRegion();
        return;
    }
    const double goal = liveGoal();
    if (input == nullptr || !input->isPlaying())
        live = approach = goal; // nothing sounds: no glide from the last value
    const double rate = input != nullptr ? input->positionRate() : 0.0;
    const double correction = rate > 0.0 ? rate / deviceRate : 1.0;
    // At 48000 Hz this is 1 - exp(-1 / 96), about 0.0104: each stage covers about one percent of
    // its remaining distance per frame.
    const double glide = 1.0 - std::exp(-1.0 / (kGlideSeconds * deviceRate));
    float* const* out = info.buffer->getArrayOfWritePointers();
    const int channelsOut = info.buffer->getNumChannels();

    for (int done = 0; done < info.numSamples;) {
        const int count = std::min(kChunk, info.numSamples - done);
        double end = centre, widest = 0.0;
        for (int i = 0; i < count; ++i) {
            if (live != goal || approach != goal) {
                // Two one-pole stages: the glide starts without a corner.
                approach += glide * (goal - approach);
                live += glide * (approach - live);
                // A one-pole stage only creeps towards its goal. Snapping both makes the step
                // constant again, which reusing the stretched taps depends on.
                if (std::abs(goal - live) <= 1e-9 * goal && std::abs(goal - approach) <= 1e-9 * goal)
                    live = approach = goal;
            }
            const double step = stepAt(correction, live);
            steps[i] = step;
            end += step;
            widest = std::max(widest, step);
        }
        // The widest step stands for the whole chunk and end lies past the last frame's centre, so
        // no frame of the chunk reads beyond what has been pulled.
        const int wanted = (int) std::floor(end + reach(widest)) + 5 - filled; // the taps run in fours
        if (wanted > 0) {
            if (filled + wanted > kCapacity)
                compact();
            pull(wanted);
        }
        render(out, channelsOut, info.startSample + done, count);
        done += count;
    }
    for (int c = channels; c < channelsOut; ++c)
        info.buffer->clear(c, info.startSample, info.numSamples);
    // With 48 frames ahead of the centre at a rate of 48000, the latency is 0.001 seconds.
    if (rate > 0.0 || deviceRate > 0.0)
        latency.store((filled - centre) / (rate > 0.0 ? rate : deviceRate), std::memory_order_release);
    unheard.store(filled - centre, std::memory_order_release);
    sounding.store(centre < soundEnd, std::memory_order_release);
}

double BandLimitedResampler::framesUntilHeard() const
{
    const double rate = input != nullptr ? input->positionRate() : 0.0;
    if (!(rate > 0.0) || !(deviceRate > 0.0))
        return 0.0;
    // Uses the pitch the glide heads for, as the gliding value belongs to the audio thread. With
    // 96 frames ahead and a step of 2, the answer is 48 device frames.
    return unheard.load(std::memory_order_acquire) / stepAt(rate / deviceRate, liveGoal());
}

} // namespace tessarine
