#pragma once

#include "rack/TessarineRackSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

// Rubber Band option words of the offline pitch and stretch passes.
namespace rackstretch {
constexpr int kFiner = 0x32010000;        // finer engine, channels together, high-quality pitch, no threads
constexpr int kFinerStretch = 0x30010000; // finer engine, channels together, no threads
constexpr int kPercussive = 0x12110400;   // channels together, high-quality pitch, short window, no threads, percussive detector
constexpr int kDefault = 0;
} // namespace rackstretch

// Stretches `in` by timeRatio and shifts it by pitchScale into `out`. With
// settings whose curve of `parameter` is active, the curve (0..1 as -12..+12
// semitones) drives the pitch once per block. False for empty input, a rate
// not above 0 or an empty result (out unchanged).
bool renderRubberBandOffline(const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out, double sampleRate,
                             double timeRatio, double pitchScale, int options, const TessarineRackSettings* settings,
                             TessarineRackSettings::AutomationParameter parameter, int blockSize);

// A pitch-keeping stretch (finer engine, 4096-frame blocks).
bool tessarineTimeStretchPreservePitch(const juce::AudioBuffer<float>& in, juce::AudioBuffer<float>& out,
                                       double sampleRate, double timeRatio);

// Veerix in the offline render: pitch shift then soft clip and dry head, or
// in the advanced mode the drone stretch. Changes the buffer in place.
bool renderOfflinePitchStage(juce::AudioBuffer<float>& buffer, double sampleRate, const TessarineRackSettings& settings);
