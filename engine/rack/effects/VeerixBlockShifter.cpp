#include "rack/effects/VeerixBlockShifter.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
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

} // namespace

VeerixBlockShifter::VeerixBlockShifter(double sampleRate, Window window, int block)
    : stretcher(std::make_unique<RubberBandStretcher>((size_t) std::max(1L, std::lround(sampleRate)), kChannels,
                                                      optionsFor(window), 1.0, 1.0)),
      blockSize(std::max(block, 1))
{
    stretcher->setMaxProcessSize((size_t) blockSize);
    // The stretcher's output trails the aligned input by up to about twice
    // its start delay plus a block (measured over random pitch sweeps).
    queueDelay = 2 * (int) stretcher->getStartDelay() + 2 * blockSize;
    const size_t ringLength = (size_t) (queueDelay + 8 * blockSize + 16384);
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
    prime();
}

VeerixBlockShifter::~VeerixBlockShifter() = default;

void VeerixBlockShifter::prime()
{
    stretcher->reset();
    stretcher->setPitchScale(pitchScale);
    for (auto& ring : queue)
        std::fill(ring.begin(), ring.end(), 0.0f);
    queueRead = 0;
    queueWrite = queueDelay; // the queue starts with queueDelay frames of silence
    debt = 0;
    toDrop = (int64_t) stretcher->getStartDelay();
    const float* pad[kChannels] = {silence.data(), silence.data()};
    for (size_t left = stretcher->getPreferredStartPad(); left > 0;) {
        const size_t n = std::min(left, (size_t) blockSize);
        stretcher->process(pad, n, false);
        collect();
        left -= n;
    }
    fresh = true;
}

void VeerixBlockShifter::reset()
{
    if (!fresh)
        prime();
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
