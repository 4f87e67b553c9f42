#pragma once

// The coefficient collections of the constant-Q partial morph: every
// coefficient of a band range in time order, looked up at any band position
// and time by linear interpolation.

#include "cq/CqAnalyser.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

struct TessarineMorphCoefficient {
    int64_t time = 0; // frames from the start of the analysed signal
    std::complex<float> value;
};

// One row per band of [from, to), rows[b - from].
using TessarineMorphCollection = std::vector<std::vector<TessarineMorphCoefficient>>;

// Every coefficient of bands [from, to) whose time lies in [0, n - 1].
TessarineMorphCollection tessarineCollectMorphCoefficients(const CqAnalyser& analyser, const CqCoefficients& set,
                                                           int from, int to, int64_t n);

// The collection's value at a fractional band position (clamped to
// [from, to - 1]) and time t; an empty row reads 0, times outside a row hold
// its end values.
std::complex<float> tessarineMorphCoefficientAt(const TessarineMorphCollection& collection, int from, int to,
                                                float position, int64_t t);

// The morph itself on two checked buffers (channels and frames present, rates
// above 0): C = max channels, N = min(A's frames, B's length at A's rate)
// frames at A's rate. Mode 0 wrench, 1 covalent; note value 0..14.
std::unique_ptr<juce::AudioBuffer<float>> tessarineRenderPartialMorph(const juce::AudioBuffer<float>& A, double rateA,
                                                                      const juce::AudioBuffer<float>& B, double rateB,
                                                                      float amountPercent, int mode, float tempo,
                                                                      int noteValue);
