#pragma once

#include "AudioBuffer.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

// The helper's snare forge: a transient master as the canvas, a body and a
// tail spliced onto it with spectral morphs, an overtone integrated
// spectrally, the result limited to two seconds with a fade-out and a safe
// peak.
namespace tessarine::calix {

inline constexpr int kForgeRate = 48000;
inline constexpr double kOutputLimitMs = 2000.0;
inline constexpr double kOutputFadeMs = 350.0;
inline constexpr double kOvertoneEdgeFadeMs = 250.0;

struct SnareForgeRequest {
    std::string transient;
    std::optional<std::string> body, tail, overtone;
    double bodyStartMs = 180.0, tailStartMs = 340.0;
    bool bodyEnabled = true, tailEnabled = true, overtoneEnabled = true;
    double transientBodyCrossfadeMs = 35.0, bodyTailCrossfadeMs = 60.0;
    double transientPitch = 0.0, bodyPitch = 0.0, tailPitch = 0.0, overtonePitch = 0.0;
    double transientVolume = 50.0, bodyVolume = 50.0, tailVolume = 50.0, overtoneVolume = 50.0;
    double overtoneStartMs = 190.0, overtoneTrimStartMs = 0.0;
    std::optional<double> overtoneTrimEndMs;
    double overtoneFadeIn = 0.0, overtoneFadeOut = 0.0;
};

// Frames at the forge's rate of a time in milliseconds, floor(48 x ms):
// negative and NaN times count as 0, and the count never exceeds `limit`, so
// no time, however large, sizes a buffer beyond what the caller allows.
size_t framesFromMs(double ms, size_t limit);

// The 0..100 knob: 0 is silence, 50 unity, 100 +6 dB.
double _volume_control_to_gain(double volume);

// Pitch first, then the knob's gain.
AudioBuffer _apply_region_controls(const AudioBuffer& buffer, double semitones, double volume);

// Replaces the canvas from `start` on by the layer, morphing the first
// `crossfade` frames (at most the layer and the canvas left) and dropping
// whatever the canvas held past the layer's end.
void _place_layer(AudioBuffer& canvas, const AudioBuffer& layer, size_t start, size_t crossfade);

// Linear ramps in and out over the given times; the buffer is made stereo.
void _apply_edge_fades(AudioBuffer& buffer, double fadeInMs, double fadeOutMs);

// Keeps two seconds and fades the last 350 ms (or the whole of a shorter
// buffer) with a quarter cosine; the last frame is 0.
void _limit_and_fade_output(AudioBuffer& buffer);

// The request's values in, a two-channel 48000 Hz buffer out. Masters are
// looked up in `masters`; an unknown one throws MissingFileError.
AudioBuffer forge_snare(const SnareForgeRequest& request, const std::filesystem::path& masters);

} // namespace tessarine::calix
