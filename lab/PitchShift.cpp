/*
 * Shifts the pitch of a buffer while keeping its length, using Rubber Band in offline mode. The
 * whole input is passed through twice in blocks, first to study and then to process, and output is
 * drained as it becomes available. The result has exactly as many frames as the input, cut or
 * padded with silence where needed.
 */
#include "PitchShift.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tessarine::calix {

using RubberBand::RubberBandStretcher;

AudioBuffer _apply_pitch_shift(const AudioBuffer& buffer, double semitones)
{
    // NaN and both infinities count as no shift; they are not clamped to the range limits.
    const double shift = std::clamp(std::isfinite(semitones) ? semitones : 0.0, -kPitchRangeSemitones,
                                    kPitchRangeSemitones);
    const size_t frames = buffer.frameCount();
    // This comes before the sample rate check, so a buffer that needs no shifting is returned as
    // it is, whatever its rate.
    if (std::fabs(shift) < 0.001 || frames == 0 || buffer.channels.empty())
        return buffer;
    if (buffer.sampleRate <= 0)
        throw std::runtime_error("Pitch shifting needs a positive sample rate");

    // Offline: the pitch is set before the study, since this version ignores
    // later changes; the offline stretcher also takes its start delay off.
    // The faster engine keeps percussive onsets crisp at under half the cost
    // of the finer one, and the forge shifts four layers per request.
    constexpr size_t kBlock = 4096;
    const size_t channels = buffer.channelCount();
    // The time ratio stays 1.0 and the pitch scale is 2^(shift/12): 12 semitones give 2.0, -12
    // give 0.5.
    RubberBandStretcher stretcher(static_cast<size_t>(buffer.sampleRate), channels,
                                  RubberBandStretcher::OptionProcessOffline | RubberBandStretcher::OptionEngineFaster,
                                  1.0, std::exp2(shift / 12.0));
    stretcher.setExpectedInputDuration(frames);
    stretcher.setMaxProcessSize(kBlock);
    std::vector<const float*> input(channels);
    // Refills the one shared pointer array, so a result is valid only until the next call.
    auto pointAt = [&](size_t offset) {
        for (size_t c = 0; c < channels; ++c)
            input[c] = buffer.channels[c].data() + offset;
        return input.data();
    };
    // The final flag must be set on the last block alone: 10000 frames go in as 4096, 4096 and
    // 1808, and only at offset 8192 does offset + kBlock reach the end.
    for (size_t offset = 0; offset < frames; offset += kBlock)
        stretcher.study(pointAt(offset), std::min(kBlock, frames - offset), offset + kBlock >= frames);

    AudioBuffer out;
    out.sampleRate = buffer.sampleRate;
    out.channels.assign(channels, {});
    for (auto& channel : out.channels)
        channel.reserve(frames);
    std::vector<std::vector<float>> scratch(channels, std::vector<float>(kBlock));
    std::vector<float*> scratchPointers(channels);
    for (size_t c = 0; c < channels; ++c)
        scratchPointers[c] = scratch[c].data();
    // Each retrieval is capped at kBlock, the size of the scratch buffers. `room` stops a channel
    // at `frames`, yet surplus output is still taken out of the stretcher.
    auto drain = [&] {
        for (int available = stretcher.available(); available > 0; available = stretcher.available()) {
            const size_t got = stretcher.retrieve(scratchPointers.data(), std::min<size_t>(available, kBlock));
            if (got == 0)
                break;
            for (size_t c = 0; c < channels; ++c) {
                const size_t room = frames - std::min(frames, out.channels[c].size());
                out.channels[c].insert(out.channels[c].end(), scratch[c].begin(),
                                       scratch[c].begin() + static_cast<std::ptrdiff_t>(std::min(got, room)));
            }
        }
    };
    for (size_t offset = 0; offset < frames; offset += kBlock) {
        stretcher.process(pointAt(offset), std::min(kBlock, frames - offset), offset + kBlock >= frames);
        drain();
    }
    drain();
    // Fills up with silence if the stretcher gave fewer frames; a longer result cannot occur, as
    // drain stops at `frames`.
    for (auto& channel : out.channels)
        channel.resize(frames, 0.0f);
    return out;
}

} // namespace tessarine::calix
