#include "BandLimitedResampler.h"

#include "SincKernel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tessarine {

namespace {

constexpr int kH = SincKernel::kZeroCrossings;
constexpr int kP = SincKernel::kPhases;
// Above this step the cutoff falls below the device's Nyquist frequency.
constexpr double kFullBandStep = 1.0 / (1.0 + 2.0 * SincKernel::kTransition);
constexpr int kChunk = 64;
constexpr double kGlideSeconds = 0.002; // each of the two stages

} // namespace

double BandLimitedResampler::reach(double step)
{
    return step > kFullBandStep ? kH * step / kFullBandStep : (double) kH;
}

namespace {

constexpr int kLead = (int) (kH * BandLimitedResampler::kMaxStep / kFullBandStep) + 4;
constexpr int kCapacity = 4 * kLead + kChunk * (int) BandLimitedResampler::kMaxStep * 2;

} // namespace

BandLimitedResampler::BandLimitedResampler(PlaybackTransport* in, int channelCount)
    : input(in), channels(std::max(channelCount, 1))
{
    SincKernel::shared();
}

void BandLimitedResampler::setResamplingRatio(double ratio)
{
    if (std::isfinite(ratio) && ratio > 0.0)
        target.store(ratio, std::memory_order_release);
}

void BandLimitedResampler::prepareToPlay(int samplesPerBlockExpected, double sampleRate)
{
    deviceRate = sampleRate > 0.0 ? sampleRate : 44100.0;
    if (input != nullptr)
        input->prepareToPlay(samplesPerBlockExpected, deviceRate);
    history.setSize(channels, kCapacity, false, false, false);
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
    filled = kLead;
    centre = (double) kLead;
    live = approach = target.load(std::memory_order_acquire);
    latency.store(0.0, std::memory_order_release);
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
}

void BandLimitedResampler::pull(int frames)
{
    if (frames <= 0)
        return;
    const juce::AudioSourceChannelInfo info(&history, filled, frames);
    if (input != nullptr)
        input->getNextAudioBlock(info);
    else
        info.clearActiveBufferRegion();
    filled += frames;
}

void BandLimitedResampler::render(float* const* out, int channelsOut, int start, int count)
{
    const SincKernel& kernel = SincKernel::shared();
    const int used = std::min(channelsOut, channels);
    for (int i = 0; i < count; ++i) {
        const double step = steps[i];
        const double x = centre;
        centre += step;
        if (step <= kFullBandStep) {
            // The kernel's taps fall on one phase: two dot products per channel.
            const int base = (int) std::floor(x);
            const double q = (1.0 - (x - base)) * kP;
            const int r = std::min((int) q, kP);
            const float f = (float) (q - r);
            const float* v = kernel.phaseValues(r);
            const float* s = kernel.phaseSlopes(r);
            for (int c = 0; c < used; ++c) {
                const float* in = history.getReadPointer(c) + (base - kH + 1);
                float a[8] = {}, b[8] = {};
                for (int j = 0; j < SincKernel::kTaps; j += 8)
                    for (int l = 0; l < 8; ++l) {
                        a[l] += v[j + l] * in[j + l];
                        b[l] += s[j + l] * in[j + l];
                    }
                const float sumA = ((a[0] + a[1]) + (a[2] + a[3])) + ((a[4] + a[5]) + (a[6] + a[7]));
                const float sumB = ((b[0] + b[1]) + (b[2] + b[3])) + ((b[4] + b[5]) + (b[6] + b[7]));
                out[c][start + i] = sumA + f * sumB;
            }
            continue;
        }
        // The cutoff follows the device's Nyquist frequency down: the kernel
        // is stretched by 1 / c over the source frames.
        const double c = kFullBandStep / step;
        const double span = kH / c;
        const int first = (int) std::floor(x - span) + 1;
        const int last = (int) std::floor(x + span);
        const double m0 = ((first - x) * c + kH) * kP;
        const double dm = c * kP;
        constexpr double kEnd = (double) SincKernel::kTaps * kP;
        float sums[2] = {0.0f, 0.0f};
        const float* in0 = history.getReadPointer(0);
        const float* in1 = history.getReadPointer(std::min(1, channels - 1));
        for (int k = first; k <= last; ++k) {
            const double m = m0 + (k - first) * dm;
            if (m <= 0.0 || m >= kEnd)
                continue;
            const float w = kernel.at(m);
            sums[0] += w * in0[k];
            sums[1] += w * in1[k];
        }
        for (int ch = 0; ch < used && ch < 2; ++ch)
            out[ch][start + i] = (float) c * sums[ch];
    }
}

void BandLimitedResampler::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    if (info.numSamples <= 0)
        return;
    if (history.getNumSamples() < kCapacity) {
        // Not prepared: nothing may be allocated here.
        info.clearActiveBufferRegion();
        return;
    }
    const double goal = std::clamp(target.load(std::memory_order_acquire), 1.0 / 16.0, 16.0);
    if (input == nullptr || !input->isPlaying())
        live = approach = goal; // nothing sounds: no glide from the last value
    const double rate = input != nullptr ? input->positionRate() : 0.0;
    const double correction = rate > 0.0 ? rate / deviceRate : 1.0;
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
                if (std::abs(goal - live) <= 1e-9 * goal && std::abs(goal - approach) <= 1e-9 * goal)
                    live = approach = goal;
            }
            const double step = std::min(correction * live, kMaxStep);
            steps[i] = step;
            end += step;
            widest = std::max(widest, step);
        }
        const int wanted = (int) std::floor(end + reach(widest)) + 2 - filled;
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
    if (rate > 0.0 || deviceRate > 0.0)
        latency.store((filled - centre) / (rate > 0.0 ? rate : deviceRate), std::memory_order_release);
}

} // namespace tessarine
