#pragma once

// Window tables of one transform size: each band's analysis window and its
// canonical dual over the band's bins, scaled for FFTW's unnormalised
// transforms. Made once per analyser settings and size, shared by all calls;
// a size that another thread is building is waited for, not built twice.

#include "cq/CqAnalyser.h"
#include "cq/CqFft.h"

#include <cstdint>
#include <memory>
#include <vector>

struct CqBandTable {
    int64_t firstBin = 0; // may be negative (the lowpass band spans 0)
    size_t count = 0;     // bins of the band (0 where not usable)
    const float* analysis = nullptr;
    const float* dual = nullptr;
    bool usable = false; // the band's grid fits this transform length
};

struct CqTables {
    int64_t length = 0;
    std::vector<CqBandTable> bands;
    size_t bytes = 0;
    std::unique_ptr<cqfft::Buffer<float>> storage; // every band's analysis then dual values
};

std::shared_ptr<const CqTables> cqTablesFor(const CqAnalyser& analyser, const CqLogScale& scale,
                                            const CqParameters& parameters, int64_t length);

// How many tables the process has built so far.
uint64_t cqTableBuilds();

// What the tables kept for later calls hold (at most 256 MB), in bytes.
size_t cqTableCacheBytes();
