#pragma once

#include "AudioBuffer.h"

#include <cstddef>

namespace tessarine::calix {

inline constexpr double kOvertoneStrength = 0.2;
inline constexpr double kOvertoneDuckDb = 2.5;

// Adds the overtone at `start` into the base: the base is first ducked (by up
// to `duckDb`) in the bins where the overtone's spectrum stands out of its
// own floor, as far as the overtone's envelope reaches, and the overtone is
// then mixed in at `strength`. Both are made stereo; a stretch of 16 frames or
// fewer leaves the base unchanged.
void _integrate_overtone_fft(AudioBuffer& base, const AudioBuffer& overtone, size_t start,
                             double strength = kOvertoneStrength, double duckDb = kOvertoneDuckDb);

} // namespace tessarine::calix
