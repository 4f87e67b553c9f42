#pragma once

// Rack previews heard at the JACK dummy device: a ready engine and a second
// JACK client of this process that records what the engine sends there.
#include "RackTestSupport.h"

#include "TessarineAudioEngine.h"
#include "support/EngineCaptureFixture.h"
#include "tessarine_engine.h"

#include <algorithm>
#include <cmath>

namespace racktest {

using tessarine::testing::kDeviceRate;

// The same tone on both channels, cached at the device rate.
inline int cacheStereoTone(int frames, double frequency, float level)
{
    auto buffer = std::make_unique<juce::AudioBuffer<float>>(2, frames);
    fillSine(*buffer, 0, frequency, kDeviceRate, level);
    fillSine(*buffer, 1, frequency, kDeviceRate, level);
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    return gAudioEngine.insertCachedSampleLocked(std::move(buffer), kDeviceRate, "rack device test");
}

using RackAtTheDevice = tessarine::testing::EngineWithCapture;

constexpr double kWindowSeconds = 0.001;

// The loudest millisecond of x[from, count) above 2 kHz (four one-pole
// high-passes at its own rate, run from x[0]), as RMS. Windows of a
// recording at or just after a missed cycle or torn frames are left out.
inline double loudestHighBand(const float* x, size_t count, double rate, const JackSampleCapture::Take* take = nullptr,
                              size_t from = 0, size_t* loudestAt = nullptr)
{
    const double c = std::exp(-2.0 * juce::MathConstants<double>::pi * 2000.0 / rate);
    const auto window = (size_t) (kWindowSeconds * rate);
    double lows[4] = {}, energy = 0.0, loudest = 0.0;
    for (size_t i = 0; i < count; ++i) {
        double h = x[i];
        for (double& low : lows) {
            low += (h - low) * (1.0 - c);
            h -= low;
        }
        if (i < from)
            continue;
        energy += h * h;
        if ((i + 1 - from) % window != 0)
            continue;
        const size_t start = i + 1 - window;
        const double level = std::sqrt(energy / (double) window);
        if ((take == nullptr || take->clean(start > 2 * window ? start - 2 * window : 0, i + 2)) && level > loudest) {
            loudest = level;
            if (loudestAt != nullptr)
                *loudestAt = start;
        }
        energy = 0.0;
    }
    return loudest;
}

inline double decibels(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-15)); }

} // namespace racktest
