/*
 * Checks the exported functions as a host calls them without starting the engine: the in-place
 * gain, the test tone and the player that returns only once a file has ended. The gain test works
 * on plain memory. The player test walks through the status codes, from bad input to a played file
 * to a machine with no audio device.
 */
#include "support/EngineFixture.h"
#include "support/WavFixtures.h"

#include <chrono>
#include <vector>

using namespace tessarine::testing;

TEST(StandaloneExports, ApplyGainInPlace)
{
    std::vector<float> samples{1, -2, 3, 0.5f, 4};
    EXPECT_EQ(tessarine_apply_gain(samples.data(), 5, 2.0f), samples.data());
    EXPECT_EQ(samples, (std::vector<float>{2, -4, 6, 1, 8}));
    // The gain is 0, so a loop that ignored the count would wipe the samples.
    EXPECT_EQ(tessarine_apply_gain(samples.data(), 0, 0.0f), samples.data());
    EXPECT_EQ(samples[0], 2.0f) << "count 0 changes nothing";
    EXPECT_EQ(tessarine_apply_gain(nullptr, 5, 2.0f), nullptr);
    tessarine_apply_gain(samples.data(), 5, 0.0f);
    EXPECT_EQ(samples, std::vector<float>(5, 0.0f));
}

TEST(StandaloneExports, TestToneAndBlockingPlayerOnTheDummyDevice)
{
    setenv("JACK_NO_START_SERVER", "1", 1);
    EXPECT_EQ(tessarine_play_wav(nullptr), 1);
    EXPECT_EQ(tessarine_play_wav(testFolder().getChildFile("missing.wav").getFullPathName().toRawUTF8()), 2);
    const auto text = testFolder().getChildFile("text.wav");
    text.replaceWithText("not audio");
    EXPECT_EQ(tessarine_play_wav(text.getFullPathName().toRawUTF8()), 3);

    EXPECT_EQ(tessarine_test_audio(), 0);

    const auto file = writeSine(testFolder().getChildFile("short.wav"), 48000, 2, 9600, 440); // 0.2 s
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tessarine_play_wav(file.getFullPathName().toRawUTF8()), 0);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(150)) << "blocks while the file plays";
    EXPECT_LT(took, std::chrono::seconds(30)) << "hangs after the end of the file";

    // Comes after the same file has returned 0, so the 5 stems from the device.
    NoAudioDevice none;
    EXPECT_EQ(tessarine_play_wav(file.getFullPathName().toRawUTF8()), 5);
}
