#pragma once

#include <cstdint>
#include <vector>

// One point of a morph pitch track: the analysis window is centred on `time`
// (frames); f0 and confidence are 0 where no pitch was found.
struct TessarineMorphPitchPoint {
    int64_t time = 0;
    float f0 = 0.0f;
    float confidence = 0.0f;
};

// The frame parameters of the tracker for n samples at rate fs.
struct TessarineMorphPitchFrames {
    int decimation = 1; // D
    float decimatedRate = 0.0f;
    int64_t window = 0; // W, input frames
    int length = 0;     // L, decimated samples
    int minLag = 0;
    int maxLag = 0;
    int64_t hop = 0;
};
TessarineMorphPitchFrames tessarineMorphPitchFrames(int64_t n, double fs);

// A point every 12 ms by normalised autocorrelation of a decimated copy
// (first-peak rule, parabolic refinement, octave folding and log smoothing
// once a confident pitch was seen). Empty for fs <= 0, no samples or a lag
// range that is empty.
std::vector<TessarineMorphPitchPoint> tessarineTrackMorphPitch(const std::vector<float>& samples, double fs);
