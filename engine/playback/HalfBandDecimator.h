#pragma once

namespace tessarine {

// A linear-phase half-band low-pass (Kaiser window) that halves a stream's
// rate: pass band to 0.17 of the input rate, stop band (124 dB down) from
// 0.33. What it folds back lands above 0.17 of the input rate, so a stage
// whose output keeps at least kMinStep input frames of it per device frame
// folds nothing below the device's Nyquist frequency and keeps everything
// the resampler's pass band needs flat.
struct HalfBandDecimator {
    static constexpr int kHalfLength = 27; // taps reach this many input frames either side
    static constexpr double kMinStep = 1.5;

    // Builds the taps once (off the audio thread).
    static void prepare();
    // out[j] for j = 0..count-1 is centred on in[2j]: in[-kHalfLength .. 2 (count - 1) + kHalfLength] are read.
    // scratch holds at least scratchFrames(count) floats.
    static void run(const float* in, float* out, int count, float* scratch);
    static constexpr int scratchFrames(int count) { return count + kHalfLength + 1; }
};

} // namespace tessarine
