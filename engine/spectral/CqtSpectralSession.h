#pragma once

// A live spectral editing session on one cached sample: a two-channel working
// copy, its STFT frames and the stroke history kept as audio deltas.

#include "base/LargeAllocations.h"
#include "cq/CqAnalyser.h"
#include "cq/CqFft.h"

#include <algorithm>
#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// One laser point and band as the precision image draws it.
struct SpectralLaserMark {
    int32_t band = 0;
    float x = 0.0f;
    float width = 0.0f;
    float strength = 0.0f;
};

// One undoable step; moved, never copied.
struct SpectralStrokeHistory {
    int64_t regionStart = 0;
    int64_t regionEnd = 0;
    int32_t channelCount = 0;
    // Channel-major: sample after the stroke minus sample before.
    std::vector<float> audioDelta;
    // The gain the whole copy took after the region changed (the knife's
    // peak scaling); 1 when the rest of the copy stayed as it was.
    float rescale = 1.0f;
    std::vector<SpectralLaserMark> laserMarks;

    SpectralStrokeHistory() = default;
    SpectralStrokeHistory(SpectralStrokeHistory&&) = default;
    SpectralStrokeHistory& operator=(SpectralStrokeHistory&&) = default;
    SpectralStrokeHistory(const SpectralStrokeHistory&) = delete;
    SpectralStrokeHistory& operator=(const SpectralStrokeHistory&) = delete;

    // What the step holds in memory.
    size_t heldBytes() const
    {
        return audioDelta.capacity() * sizeof(float) + laserMarks.capacity() * sizeof(SpectralLaserMark);
    }
};

// What the session's images keep between calls (SpectralSessionImage.cpp).
struct SpectralImageMemo;

// The steps of the image being drawn (each band of a channel's analysis
// slice, blocks of the bounded-Q filters): planned so far and done, whether
// the drawing has ended (finished, dropped or failed), and whether a change
// or a close has asked it to stop.
struct SpectralBuildProgress {
    std::atomic<int64_t> planned{0}, done{0};
    std::atomic<bool> ended{true};
    std::atomic<bool> abandon{false};
};

struct CqtSpectralSession {
    static constexpr int kStftSize = 1024;
    static constexpr int kStftHop = 174;
    static constexpr int kStftBins = kStftSize / 2 + 1;
    static constexpr size_t kMaxUndoSteps = 48;
    // The history never holds more than this, nor more than the working copy.
    static constexpr size_t kMaxHistoryBytes = size_t(1) << 30;

    int32_t sourceSampleId = 0;
    int32_t workingSampleId = 0;
    int32_t frameCount = 0;
    int32_t channelCount = 2;
    int32_t firstBand = 0;
    int32_t bandCount = 0;
    double sampleRate = 0.0;
    std::vector<int32_t> bandScaleExponents;
    std::vector<float> bandCentreHz;
    // Only while a laser or region-gain stroke runs.
    std::unique_ptr<CqAnalyser> analyser;
    std::vector<std::unique_ptr<CqCoefficients>> channelCoefficients;
    int32_t stftFrameCount = 0;
    std::vector<float> stftWindow;
    // Per channel: stftFrameCount x kStftBins, frame-major; gigabytes on a
    // long copy, written by the parts of their analysis as they are made.
    using StftFrames = std::vector<std::complex<float>, tessarine::UnfilledAllocator<std::complex<float>>>;
    std::vector<StftFrames> stftFrames;
    // The frames are exactly an analysis of the working copy (an erase stroke
    // leaves its own attenuated frames), so a change needs only the frames
    // that read it to be analysed again.
    bool stftFramesAnalysed = false;
    float displayReference = 0.0f;
    // The images drawn so far and the changes made to the working copy since.
    std::shared_ptr<SpectralImageMemo> images;
    // Moves on with every change of the working copy: an image drawn from
    // an older copy is dropped.
    uint64_t generation = 0;
    std::shared_ptr<SpectralBuildProgress> progress = std::make_shared<SpectralBuildProgress>();
    // Held by every stroke, undo and redo from start to end, taken before
    // the main mutex: a step that lets the mutex go midway (the knife's
    // rescale) is never met half-done by another step of the session.
    std::mutex stepMutex;
    // The parts of the latest stroke's work without the main mutex; a close
    // asks it to stop.
    std::shared_ptr<SpectralBuildProgress> stepProgress = std::make_shared<SpectralBuildProgress>();
    std::vector<SpectralStrokeHistory> undoHistory;
    std::vector<SpectralStrokeHistory> redoHistory;
    // The transforms' frames wait for the next step while the session lives.
    cqfft::ScratchKeeper scratchKeeper;

    // Allocates what committing `step` with a delta of `values` takes, so a
    // tool that has written its change cannot then fail to keep it.
    bool reserveStep(SpectralStrokeHistory& step, size_t values) noexcept
    {
        try {
            step.audioDelta.resize(values);
            undoHistory.reserve(undoHistory.size() + 1);
            return true;
        } catch (...) {
            return false;
        }
    }

    // The bytes undo and redo may hold together: the working copy's size, at most 1 GB.
    size_t historyBudgetBytes() const
    {
        const size_t working = (size_t) std::max(frameCount, 0) * (size_t) std::max(channelCount, 0) * sizeof(float);
        return std::min(working, kMaxHistoryBytes);
    }

    size_t historyBytes() const
    {
        size_t bytes = 0;
        for (const auto& step : undoHistory)
            bytes += step.heldBytes();
        for (const auto& step : redoHistory)
            bytes += step.heldBytes();
        return bytes;
    }

    // Appends a committed step and clears redo; the oldest steps go past the
    // count or the budget. The new step always stays: a step over the whole
    // copy is the copy's size and its marks, over a gigabyte on a long copy.
    // Undo and redo only move steps between the two, so the sum stays as it is.
    void commitStep(SpectralStrokeHistory&& step)
    {
        redoHistory.clear();
        undoHistory.push_back(std::move(step));
        size_t bytes = historyBytes();
        size_t dropped = 0;
        while (dropped + 1 < undoHistory.size()
               && (undoHistory.size() - dropped > kMaxUndoSteps || bytes > historyBudgetBytes())) {
            bytes -= undoHistory[dropped].heldBytes();
            ++dropped;
        }
        undoHistory.erase(undoHistory.begin(), undoHistory.begin() + (ptrdiff_t) dropped);
    }

    void releaseConstantQ()
    {
        channelCoefficients.clear();
        analyser.reset();
    }
};

// Samples [start, end) of the working copy are about to change: the kept
// images draw again what that range reaches.
void tessarineNoteSpectralWorkingChange(CqtSpectralSession& session, int64_t start, int64_t end);

// In-place radix-2 complex FFT; lengths below 2 or not a power of two are
// left unchanged. The inverse scales by 1/N.
void tessarineSpectralFft(std::vector<std::complex<float>>& data, bool inverse);
