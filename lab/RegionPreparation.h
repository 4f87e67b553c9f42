#pragma once

#include "AudioBuffer.h"

#include <string>
#include <vector>

// The signal work behind the prepared regions: resampling, region cuts and
// fades, the click-edge fade, the safe peak and the display waveform.
namespace tessarine::calix {

inline constexpr int kTargetSampleRate = 48000;
inline constexpr int kBodyCutMs = 40;
inline constexpr int kBodyFadeMs = 6;
inline constexpr double kBodyFadePower = 1.15;
inline constexpr int kTailCutMs = 45;
inline constexpr int kTailFadeMs = 14;
inline constexpr double kTailFadePower = 0.85;
inline constexpr float kSafePeakCeiling = 0.97f;
inline constexpr int kClickEdgeFadeMs = 3;
inline constexpr size_t kWaveformPoints = 420;

enum class SnareRegion { Transient, Body, Tail, Overtone };

const char* regionName(SnareRegion region);

// Band-limited resampling of every channel to `targetRate`; the result has
// ceil(N * target / rate) frames. Equal rates leave the buffer untouched.
void _resample_to_sr(AudioBuffer& buffer, int targetRate = kTargetSampleRate);

// One channel gets a second, identical one; two or more stay as they are.
void _ensure_stereo(AudioBuffer& buffer);

void _apply_fade_in(AudioBuffer& buffer, int fadeMs, double power);

// Made stereo first; cuts and fades per region.
AudioBuffer prepare_snare_region(AudioBuffer buffer, SnareRegion region);

void _apply_click_edge_fade(AudioBuffer& buffer, int fadeMs = kClickEdgeFadeMs);

void _safe_peak(AudioBuffer& buffer, float ceiling = kSafePeakCeiling);

// 420 display values in 0..1, rounded to 5 decimals.
std::vector<double> create_waveform_data(const AudioBuffer& buffer, size_t points = kWaveformPoints);

// Rounds to `decimals` places the way a decimal printer would (correctly
// rounded from the binary value).
double roundDecimal(double value, int decimals);

} // namespace tessarine::calix
