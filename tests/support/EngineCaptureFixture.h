#pragma once

// A ready engine on the JACK dummy device and a second client of this
// process that records what the engine plays there.
#include "support/JackSampleCapture.h"
#include "tessarine_engine.h"

#include <gtest/gtest.h>

namespace tessarine::testing {

// The rate the test server runs at.
constexpr double kDeviceRate = 48000.0;

class EngineWithCapture : public ::testing::Test {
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

} // namespace tessarine::testing
