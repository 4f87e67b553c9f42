#pragma once

#include "forge/KilnworthAnalogueFilter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

// The forge's region operations on plain buffers. The engine steps check and
// lock, then call these; the composite forge and the benchmark reuse them.
namespace kilnworth {

using Buffer = juce::AudioBuffer<float>;

// Cut from sourceStartMs, re-pitched by linear resampling, attenuated by the
// volume (percent). Null when the result would be longer than kMaxFrames.
// The source must have channels and frames.
std::unique_ptr<Buffer> cutRegion(const Buffer& source, double rate, float pitch, float volume, float sourceStartMs);

void sumToMono(Buffer& buffer);
void invertPolarity(Buffer& buffer);

// Linear fade-in and fade-out, each in percent of the length.
void applyRegionFades(Buffer& buffer, float fadeInPercent, float fadeOutPercent);

// Linear fades of fadeMs at both ends; the end samples become 0.
void applyMicroFades(Buffer& buffer, double rate, float fadeMs);

// The attack control on a buffer with frames: trims the start for attack
// above 50 % (the trimmed buffer is returned, else null) and then the caller
// applies applyAttackFade to the result.
std::unique_ptr<Buffer> trimForAttack(const Buffer& buffer, float attackPercent);
void applyAttackFade(Buffer& buffer, double rate, float attackPercent);

// Mid/side width on channels 0 and 1 with factor clamp(w + 1, 0, 2).
void applyStereoWidth(Buffer& buffer, float widthPercent);

// The one-channel widener: a two-channel copy with a 0.37 ms difference signal.
std::unique_ptr<Buffer> widenMono(const Buffer& buffer, double rate, float widthPercent);

// Width in percent to -1..1 (NaN: 0).
double widthAmount(float widthPercent);

// High-pass then low-pass filter stages at 4x the rate; resonance in percent.
struct FilterSettings {
    bool highPassOn = false;
    float highPassHz = 20.0f;
    float highPassResonance = 0.0f;
    bool lowPassOn = false;
    float lowPassHz = 20000.0f;
    float lowPassResonance = 0.0f;
};
void applyFilters(Buffer& buffer, double rate, const FilterSettings& settings);

// Drive in percent through the body curve or the tail curve of the mode.
void applyDrive(Buffer& buffer, float drivePercent, int tailMode, bool bodyCurve);
void applyOvertoneDrive(Buffer& buffer, float amountPercent);

// Percent to a drive amount in 0..1; at or below this it does nothing.
double driveAmount(float percent);
inline constexpr double kDriveThreshold = 0.0001;

} // namespace kilnworth
