#pragma once

#include "playback/RoomContext.h"

namespace tessarine {

// The constant-Q views of a cached sample: its spectrogram, a painted edit
// into a new cached sample, and the roundtrip audition.
class CqtViews {
public:
    explicit CqtViews(RoomContext& context) : context(context) {}

    int getCqtSpectrogram(int sampleId, float* out, int timeBins, int frequencyBins, float* outDurationSeconds);
    int createCqtSpectralEdit(int sampleId, const float* edits, const int* modes, int count);
    int playCachedGaboratorRoundtrip(int sampleId);

private:
    RoomContext& context;
};

} // namespace tessarine
