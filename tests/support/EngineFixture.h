#pragma once

#include "TessarineAudioEngine.h"
#include "tessarine_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace tessarine::testing {

// Points JUCE's JACK client at a server that does not exist, so the engine
// finds no output device at all.
struct NoAudioDevice {
    NoAudioDevice()
    {
        if (const char* server = std::getenv("JACK_DEFAULT_SERVER"))
            previousServer = server;
        setenv("JACK_DEFAULT_SERVER", "tessarine-no-such-server", 1);
        setenv("JACK_NO_START_SERVER", "1", 1);
    }
    // A run on a named server finds it again afterwards.
    ~NoAudioDevice()
    {
        if (previousServer.empty())
            unsetenv("JACK_DEFAULT_SERVER");
        else
            setenv("JACK_DEFAULT_SERVER", previousServer.c_str(), 1);
    }
    std::string previousServer;
};

// A ready engine on the test machine's JACK dummy server.
class ReadyEngine : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("JACK_NO_START_SERVER", "1", 1);
        ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server of the test run";
    }
    void TearDown() override { tessarine_engine_shutdown(); }
};

// An engine that stores, analyses and renders but opens no output device,
// so nothing pulls what it plays: for suites that never listen, which then
// run without a sound server.
inline int initWithoutDevice()
{
    return gAudioEngine.initialiseWithoutDevice();
}

class ReadyEngineWithoutDevice : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(initWithoutDevice(), 0); }
    void TearDown() override { tessarine_engine_shutdown(); }
};

} // namespace tessarine::testing
