#include "rack/effects/VeerixBlockShifter.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>

using RubberBand::RubberBandStretcher;

namespace {

RubberBandStretcher::Options optionsFor(VeerixBlockShifter::Window window)
{
    // R3 with high-consistency pitch so the pitch can move with every block.
    return RubberBandStretcher::OptionProcessRealTime | RubberBandStretcher::OptionEngineFiner
           | RubberBandStretcher::OptionPitchHighConsistency | RubberBandStretcher::OptionThreadingNever
           | RubberBandStretcher::OptionChannelsTogether
           | (window == VeerixBlockShifter::Window::shortWindow ? RubberBandStretcher::OptionWindowShort
                                                                : RubberBandStretcher::OptionWindowStandard);
}

std::atomic<int64_t> constructions{0};
std::atomic<int64_t> restarts{0};

} // namespace

VeerixBlockShifter::VeerixBlockShifter(double sampleRate, Window shape, int block)
    : stretcher(std::make_unique<RubberBandStretcher>((size_t) std::max(1L, std::lround(sampleRate)), kChannels,
                                                      optionsFor(shape), 1.0, 1.0)),
      rate(sampleRate), window(shape), blockSize(std::max(block, 1))
{
    constructions.fetch_add(1, std::memory_order_relaxed);
    stretcher->setMaxProcessSize((size_t) blockSize);
    // Room for the longest delay (the lowest pitch needs about twice the
    // unity start delay and pad) and the stretcher's bursts.
    const auto unityReach = (size_t) (stretcher->getStartDelay() + stretcher->getPreferredStartPad());
    const size_t ringLength = 4 * unityReach + 8 * (size_t) blockSize + 16384;
    for (int c = 0; c < kChannels; ++c) {
        queue[(size_t) c].assign(ringLength, 0.0f);
        scratch[(size_t) c].assign((size_t) (4 * blockSize + 8192), 0.0f);
    }
    silence.assign((size_t) blockSize, 0.0f);
    // The stretcher's resampler grows its buffers the first time a pitch
    // needs them; run both ends of the range once so shift never allocates.
    const float* quiet[kChannels] = {silence.data(), silence.data()};
    for (const double scale : {0.5, 2.0, 0.5}) {
        stretcher->setPitchScale(scale);
        for (int k = 0; k < 16; ++k) {
            stretcher->process(quiet, (size_t) blockSize, false);
            collect();
        }
    }
    calibrate();
    prime(1.0);
}

VeerixBlockShifter::~VeerixBlockShifter() = default;

int64_t VeerixBlockShifter::constructionsForTesting() { return constructions.load(std::memory_order_relaxed); }

int64_t VeerixBlockShifter::restartsForTesting() { return restarts.load(std::memory_order_relaxed); }

int VeerixBlockShifter::stretcherStartDelayForTesting() const { return (int) stretcher->getStartDelay(); }

bool VeerixBlockShifter::fits(double sampleRate, Window shape) const
{
    return std::lround(sampleRate) == std::lround(rate) && shape == window;
}

// The stretcher's reported start delay leaves out a few frames of its
// resampler; a click at unity pitch shows where the output really lands.
void VeerixBlockShifter::calibrate()
{
    const int generous = 2 * (int) stretcher->getStartDelay() + 2 * blockSize;
    alignment = 0;
    restart(1.0, generous);
    std::vector<float> click((size_t) blockSize, 0.0f);
    std::array<std::vector<float>, kChannels> out;
    for (auto& list : out)
        list.assign((size_t) blockSize, 0.0f);
    float* outputs[kChannels] = {out[0].data(), out[1].data()};
    float peak = 0.0f;
    int64_t peakAt = generous;
    const int blocks = generous / blockSize + 4;
    for (int k = 0; k < blocks; ++k) {
        click[0] = k == 0 ? 1.0f : 0.0f;
        const float* inputs[kChannels] = {click.data(), click.data()};
        shift(inputs, outputs);
        for (int i = 0; i < blockSize; ++i)
            if (std::abs(out[0][(size_t) i]) > peak) {
                peak = std::abs(out[0][(size_t) i]);
                peakAt = (int64_t) k * blockSize + i;
            }
    }
    alignment = std::clamp<int64_t>(peakAt - generous, -blockSize, blockSize);
}

// The stretcher reset to `scale`, fed its start pad, with `delay` frames of
// silence queued ahead of its aligned output.
void VeerixBlockShifter::restart(double scale, int delay)
{
    restarts.fetch_add(1, std::memory_order_relaxed);
    stretcher->reset();
    pitchScale = scale;
    stretcher->setPitchScale(scale);
    for (auto& ring : queue)
        std::fill(ring.begin(), ring.end(), 0.0f);
    queueDelay = delay;
    queueRead = 0;
    queueWrite = delay + std::max<int64_t>(-alignment, 0);
    debt = 0;
    toDrop = (int64_t) stretcher->getStartDelay() + std::max<int64_t>(alignment, 0);
    const float* pad[kChannels] = {silence.data(), silence.data()};
    for (size_t left = stretcher->getPreferredStartPad(); left > 0;) {
        const size_t n = std::min(left, (size_t) blockSize);
        stretcher->process(pad, n, false);
        collect();
        left -= n;
    }
    fresh = true;
}

// The largest shortfall of aligned output behind the blocks fed, from a
// start at `scale`, plus a block: a pitch that moves later (a sweep, or
// jumps between the ends of the range) needs up to about 350 frames more.
int VeerixBlockShifter::measureDelay(double scale)
{
    for (const auto& known : measured)
        if (known.scale == scale)
            return known.delay;
    restart(scale, 0);
    const auto reach = (int64_t) (stretcher->getStartDelay() + stretcher->getPreferredStartPad());
    const int64_t blocks = (2 * reach + 4096) / blockSize + 4;
    const float* quiet[kChannels] = {silence.data(), silence.data()};
    int64_t need = 0;
    for (int64_t k = 0; k < blocks; ++k) {
        stretcher->process(quiet, (size_t) blockSize, false);
        collect();
        need = std::max(need, (k + 1) * blockSize - queueWrite);
        queueRead = std::min(queueWrite, (k + 1) * blockSize);
    }
    const auto longest = (int64_t) queue[0].size() - 8 * blockSize - 8192;
    const int delay = (int) std::min(need + blockSize, longest);
    measured[nextMeasured] = {scale, delay};
    nextMeasured = (nextMeasured + 1) % measured.size();
    return delay;
}

void VeerixBlockShifter::prime(double scale)
{
    if (!(scale > 0.0))
        scale = 1.0;
    if (fresh && scale == primedScale)
        return;
    const int delay = measureDelay(scale);
    primedScale = scale;
    restart(scale, delay);
    underrunFrames = 0;
}

void VeerixBlockShifter::reset()
{
    if (!fresh)
        restart(primedScale, queueDelay);
}

void VeerixBlockShifter::setPitchScale(double scale)
{
    if (!(scale > 0.0) || scale == pitchScale)
        return;
    pitchScale = scale;
    stretcher->setPitchScale(scale);
}

void VeerixBlockShifter::collect()
{
    const auto ringLength = (int64_t) queue[0].size();
    const auto scratchLength = (int) scratch[0].size();
    float* out[kChannels] = {scratch[0].data(), scratch[1].data()};
    for (int available = stretcher->available(); available > 0; available = stretcher->available()) {
        const auto got = (int64_t) stretcher->retrieve(out, (size_t) std::min(available, scratchLength));
        if (got <= 0)
            break;
        int64_t from = std::min(got, toDrop + debt);
        const int64_t dropped = std::min(from, toDrop);
        toDrop -= dropped;
        debt -= from - dropped;
        for (; from < got; ++from) {
            if (queueWrite - queueRead >= ringLength)
                break; // never happens at a time ratio of 1; drop rather than overwrite
            const auto at = (size_t) (queueWrite % ringLength);
            queue[0][at] = scratch[0][(size_t) from];
            queue[1][at] = scratch[1][(size_t) from];
            ++queueWrite;
        }
    }
}

void VeerixBlockShifter::shift(const float* const* input, float* const* output)
{
    fresh = false;
    stretcher->process(input, (size_t) blockSize, false);
    collect();
    const auto ringLength = (int64_t) queue[0].size();
    const int ready = (int) std::min<int64_t>(queueWrite - queueRead, blockSize);
    for (int i = 0; i < ready; ++i) {
        const auto at = (size_t) ((queueRead + i) % ringLength);
        output[0][i] = queue[0][at];
        output[1][i] = queue[1][at];
    }
    queueRead += ready;
    if (ready < blockSize) {
        for (int c = 0; c < kChannels; ++c)
            std::fill(output[c] + ready, output[c] + blockSize, 0.0f);
        debt += blockSize - ready;
        underrunFrames += blockSize - ready;
    }
}
