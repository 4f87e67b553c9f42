#pragma once

// The constant-Q settings every constant-Q analysis of the engine shares;
// features differ only in overlap and, for the roundtrip, the reference.

#include "cq/CqAnalyser.h"

#include <algorithm>
#include <cstddef>

namespace tessarine {

constexpr double kCqtBandsPerOctave = 48.0;
constexpr double kCqtLowestHz = 20.0;
constexpr double kCqtReferenceHz = 440.0;
constexpr double kCqtMaxError = 1e-5;
constexpr double kCqtViewOverlap = 0.85;  // one-shot spectrogram and painted edit
constexpr double kCqtMorphOverlap = 0.7;  // morphs, roundtrip, session image and strokes
// Whole-sample images analyse a bounded number of slices at once in the
// compute pool, so that their working memory is the same at any length and
// on any machine: the session image as many as fit this budget (five at
// 48 kHz, three at 96 kHz), the one-shot spectrogram two (it holds its mono
// mix of the whole sample beside them).
constexpr size_t kCqtSessionImageAnalysisBytes = size_t(700) << 20;
constexpr int kCqtViewSlicesAtOnce = 2;

inline int cqtSessionSlicesAtOnce(const CqAnalyser& analyser)
{
    return (int) std::max<size_t>(kCqtSessionImageAnalysisBytes / std::max<size_t>(analyser.sliceAnalysisBytes(), 1), 1);
}

enum class CqtReference { At440Hz, HalfRate };

inline CqAnalyser tessarineMakeCqtAnalyser(double sampleRate, double overlap,
                                           CqtReference reference = CqtReference::At440Hz)
{
    CqLogScale scale;
    scale.bandsPerOctave = kCqtBandsPerOctave;
    scale.minFrequency = kCqtLowestHz / sampleRate;
    scale.referenceFrequency = reference == CqtReference::At440Hz ? kCqtReferenceHz / sampleRate : 0.5;
    return CqAnalyser(scale, {overlap, kCqtMaxError});
}

// Starts building, off the calling thread, the window tables that the
// spectral session's constant-Q image and tools need for a sample of this
// rate and length, so that the first of them finds them ready. Only a
// head start: a rate the analyser refuses, or no thread to spare, leaves the
// tables to be built when first needed, and never fails the load.
inline void prepareSpectralToolsInBackground(double sampleRate, int64_t frames) noexcept
{
    if (sampleRate <= 0.0 || frames <= 0)
        return;
    try {
        cqPrepareInBackground(tessarineMakeCqtAnalyser(sampleRate, kCqtMorphOverlap), frames);
    } catch (...) {
    }
}

} // namespace tessarine
