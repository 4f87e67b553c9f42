#pragma once

// Window tables of one transform size: each band's analysis window and its
// canonical dual over the band's bins, scaled for FFTW's unnormalised
// transforms. Made once per analyser settings and size, shared by all calls.

#include "CqAnalyser.h"

#include <cstdint>
#include <memory>
#include <vector>

struct CqBandTable {
    int64_t firstBin = 0; // may be negative (the lowpass band spans 0)
    std::vector<float> analysis;
    std::vector<float> dual;
    bool usable = false; // the band's grid fits this transform length
};

struct CqTables {
    int64_t length = 0;
    std::vector<CqBandTable> bands;
    size_t bytes = 0;
};

std::shared_ptr<const CqTables> cqTablesFor(const CqAnalyser& analyser, const CqLogScale& scale,
                                            const CqParameters& parameters, int64_t length);
