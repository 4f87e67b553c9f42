#pragma once

// Buffer helpers shared by the render surprise, the Plexwell classic render
// and the constant-Q partial morph.

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

namespace tessarine {

// The integer nearest to x, halves away from zero.
inline int64_t nearestInteger(double x) { return (int64_t) std::llround(x); }

inline double bufferPeak(const juce::AudioBuffer<float>& buffer)
{
    double peak = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch) {
        const float* x = buffer.getReadPointer(ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            peak = std::max(peak, (double) std::fabs(x[i]));
    }
    return peak;
}

// Scales the buffer so that its largest absolute sample is `target`; the
// gain is applied in double precision so the peak lands on the float nearest
// the target. A silent buffer stays as it is.
inline void normalisePeak(juce::AudioBuffer<float>& buffer, double target)
{
    const double peak = bufferPeak(buffer);
    if (!(peak > 0.0))
        return;
    const double gain = target / peak;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch) {
        float* x = buffer.getWritePointer(ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            x[i] = (float) ((double) x[i] * gain);
    }
}

// out[n] for n < count reads x at position step * n by linear interpolation,
// positions past the end holding the last sample.
inline void resampleLinear(const float* x, int64_t frames, double step, float* out, int64_t count)
{
    for (int64_t n = 0; n < count; ++n) {
        const double p = step * (double) n;
        const int64_t i0 = std::min<int64_t>((int64_t) std::floor(p), frames - 1);
        const int64_t i1 = std::min<int64_t>(i0 + 1, frames - 1);
        out[n] = (float) (x[i0] + (p - (double) i0) * ((double) x[i1] - x[i0]));
    }
}

// The whole buffer through 4x oversampling (the forge's oversampler, blocks of
// 4096 frames, latency removed so the result lines up with the input), with
// `shape` applied to every upsampled sample. Nothing happens to a buffer
// without channels or frames.
void tessarineProcessBufferOversampled4x(juce::AudioBuffer<float>& buffer, const std::function<float(float)>& shape);

} // namespace tessarine
