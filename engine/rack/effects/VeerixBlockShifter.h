#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace RubberBand {
class RubberBandStretcher;
}

// A live pitch shifter over Rubber Band's real-time stretcher: every call
// takes one block of B frames and gives back B frames, delayed by a constant
// getStartDelay(). The stretcher is primed with its preferred start pad and
// its own start delay is dropped; an output queue covers the stretcher's
// uneven output, and should it ever run short the missing frames are
// silence and as many later frames are skipped, so the delay stays constant.
// Construction and reset may allocate; shift and setPitchScale do not.
class VeerixBlockShifter {
public:
    enum class Window { shortWindow, standardWindow };
    static constexpr int kChannels = 2;

    VeerixBlockShifter(double sampleRate, Window window, int blockSize = 512);
    ~VeerixBlockShifter();
    VeerixBlockShifter(const VeerixBlockShifter&) = delete;
    VeerixBlockShifter& operator=(const VeerixBlockShifter&) = delete;

    int getBlockSize() const { return blockSize; }
    int getStartDelay() const { return queueDelay; }

    // Passed on to the stretcher only when it changes.
    void setPitchScale(double scale);
    void shift(const float* const* input, float* const* output);
    // Back to the primed state; nothing to do when no block was shifted since.
    void reset();

    int64_t underrunFramesForTesting() const { return underrunFrames; }

private:
    void calibrate();
    void prime();
    void collect();

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    int blockSize;
    int queueDelay = 0;
    double pitchScale = 1.0;
    bool fresh = false;

    // Output queue: a ring per channel.
    std::array<std::vector<float>, kChannels> queue;
    int64_t queueRead = 0;
    int64_t queueWrite = 0;
    int64_t toDrop = 0;
    int64_t alignment = 0;
    int64_t debt = 0;
    int64_t underrunFrames = 0;
    std::array<std::vector<float>, kChannels> scratch;
    std::vector<float> silence;
};
