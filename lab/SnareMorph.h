#pragma once

#include "AudioBuffer.h"

#include <cstddef>
#include <vector>

// The hybrid spectral morph that joins the forge's layers: constant-Q below
// the split with geometric interpolation of magnitudes, short-time Fourier
// above it with linear interpolation, the phase handed from the outgoing to
// the incoming sound halfway through an S-shaped progress curve, and both
// edges blended into an equal-power mix so the join has no step.
namespace tessarine::calix {

inline constexpr double kMorphSplitHz = 4200.0;
inline constexpr double kMorphLowestHz = 55.0;
inline constexpr int kMorphBinsPerOctave = 24;
inline constexpr int kMorphHop = 256;
inline constexpr size_t kShortestMorph = 256;

// A single channel becomes two equal ones; more than two keep the first two;
// no channel at all gives two empty ones.
AudioBuffer _stereo(const AudioBuffer& buffer);

// Stereo, cut or zero-padded to `length` frames.
AudioBuffer _fit_length(const AudioBuffer& buffer, size_t length);

// a cos(theta) + b sin(theta), theta from 0 to pi/2 over the common length.
AudioBuffer _equal_power_mix(const AudioBuffer& a, const AudioBuffer& b);

// Smoothstep from 0 at the first frame to 1 at the last; ones for n <= 1.
std::vector<double> _frame_alpha(size_t n);

// The band from 55 Hz to min(split, 0.92 x Nyquist); `length` samples.
std::vector<float> _cqt_morph_channel(const float* a, const float* b, double rate, size_t length, double split);

// The band from the split up; `length` samples.
std::vector<float> _stft_high_morph_channel(const float* a, const float* b, double rate, size_t length,
                                            double split);

// Two channels of min(len(outgoing), len(incoming)) frames. A failure of the
// spectral work is logged and answered with the equal-power mix.
AudioBuffer hybrid_spectral_morph(const AudioBuffer& outgoing, const AudioBuffer& incoming, double rate,
                                  double split = kMorphSplitHz);

} // namespace tessarine::calix
