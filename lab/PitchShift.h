#pragma once

#include "AudioBuffer.h"

namespace tessarine::calix {

inline constexpr double kPitchRangeSemitones = 24.0;

// Duration-keeping pitch shift of every channel, clamped to +-24 semitones
// and fitted to the input's length; shifts below 0.001 semitones, and empty
// buffers, come back unchanged.
AudioBuffer _apply_pitch_shift(const AudioBuffer& buffer, double semitones);

} // namespace tessarine::calix
