#pragma once

// Rack previews heard at the JACK dummy device: a ready engine and a second
// JACK client of this process that records what the engine sends there.
#include "RackTestSupport.h"

#include "TessarineAudioEngine.h"
#include "support/EngineCaptureFixture.h"
#include "tessarine_engine.h"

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

} // namespace racktest
