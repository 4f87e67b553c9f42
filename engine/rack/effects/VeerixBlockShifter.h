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
// getStartDelay(). The stretcher is primed at the pitch it starts with (its
// start delay and start pad depend on it) and its own start delay is
// dropped; an output queue covers the frames the stretcher holds back. The
// delay is what the stretcher needs from that pitch, measured when priming,
// plus one block for later pitch moves. Should the queue ever run short the
// missing frames are silence and as many later frames are skipped, so the
// delay stays constant.
// Construction and prime may allocate; shift, setPitchScale and reset do not.
class VeerixBlockShifter {
public:
    enum class Window { shortWindow, standardWindow };
    static constexpr int kChannels = 2;

    VeerixBlockShifter(double sampleRate, Window window, int blockSize = 512);
    ~VeerixBlockShifter();
    VeerixBlockShifter(const VeerixBlockShifter&) = delete;
    VeerixBlockShifter& operator=(const VeerixBlockShifter&) = delete;

    bool fits(double sampleRate, Window window) const;
    int getBlockSize() const { return blockSize; }
    int getStartDelay() const { return queueDelay; }

    // A fresh start at `scale`, with the delay measured for it (remembered
    // per pitch). Nothing to do when already primed there and unused since.
    void prime(double scale);
    // Passed on to the stretcher only when it changes.
    void setPitchScale(double scale);
    void shift(const float* const* input, float* const* output);
    // Back to the last prime's state (same pitch, same delay).
    void reset();

    int64_t underrunFramesForTesting() const { return underrunFrames; }
    int stretcherStartDelayForTesting() const;
    static int64_t constructionsForTesting();
    // Every stretcher reset with its start pad (construction, prime, reset).
    static int64_t restartsForTesting();

private:
    void calibrate();
    void restart(double scale, int delay);
    int measureDelay(double scale);
    void collect();

    std::unique_ptr<RubberBand::RubberBandStretcher> stretcher;
    double rate;
    Window window;
    int blockSize;
    int queueDelay = 0;
    double pitchScale = 1.0;
    double primedScale = 1.0;
    bool fresh = false;
    // Delays measured for recent pitches: the same start costs no measurement.
    struct Measured {
        double scale = 0.0;
        int delay = 0;
    };
    std::array<Measured, 8> measured{};
    size_t nextMeasured = 0;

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
