#pragma once

// Rack previews heard at the JACK dummy device: a ready engine and a second
// JACK client of this process that records what the engine sends there.
#include "RackTestSupport.h"

#include "TessarineAudioEngine.h"
#include "support/JackSampleCapture.h"
#include "tessarine_engine.h"

namespace racktest {

constexpr double kDeviceRate = 48000.0;

// The same tone on both channels, cached at the device rate.
inline int cacheStereoTone(int frames, double frequency, float level)
{
    auto buffer = std::make_unique<juce::AudioBuffer<float>>(2, frames);
    fillSine(*buffer, 0, frequency, kDeviceRate, level);
    fillSine(*buffer, 1, frequency, kDeviceRate, level);
    std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
    return gAudioEngine.insertCachedSampleLocked(std::move(buffer), kDeviceRate, "rack device test");
}

class RackAtTheDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(tessarine_engine_init(), 0) << "the JACK dummy device must be running";
        ASSERT_TRUE(capture.listen()) << capture.error();
        ASSERT_EQ(capture.rate(), kDeviceRate);
    }
    void TearDown() override { tessarine_engine_shutdown(); }

    JackSampleCapture capture;
};

} // namespace racktest
