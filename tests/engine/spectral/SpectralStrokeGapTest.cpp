// What the producer hears while strokes land on a looping preview: a second
// JACK client of this process records the engine's output on the dummy
// device, and no stroke, undo or redo of any tool may leave a block of it
// silent (the device one block short).
#include "SpectralTestSupport.h"
#include "support/EngineCaptureFixture.h"
#include "support/SanitizedBuild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

using namespace spectraltest;

namespace {

constexpr float kQuiet = 1e-4f;
constexpr int kBlock = 256; // the dummy device's period
constexpr int kRounds = 10; // stroke, undo and redo of each tool
// Windows of plain playback, about as long as all the commands together.
constexpr int kIdleWindows = 5 * 3 * kRounds;

// The page's spectral stage: the rack in its module form, every effect off.
constexpr const char* kStageSettings =
    R"({"chainOrder": ["heat"], "rackModules": [{"id": "spectro-heat", "effect": "heat", "settings": {}}]})";

// The longest run of samples quiet on both channels, where a cycle the
// capture did not get counts as quiet: the device had nothing of it either.
// Torn frames (read while the engine wrote the next cycle) end a run.
int64_t longestQuietRun(const JackSampleCapture::Take& take)
{
    int64_t longest = 0;
    int64_t run = 0;
    auto missed = take.missed.begin();
    auto torn = take.torn.begin();
    for (size_t i = 0; i <= take.left.size(); ++i) {
        for (; missed != take.missed.end() && missed->first == i; ++missed)
            run += missed->second;
        longest = std::max(longest, run);
        if (i == take.left.size())
            break;
        for (; torn != take.torn.end() && torn->second <= i; ++torn) {
        }
        const bool inTorn = torn != take.torn.end() && torn->first <= i;
        run = !inTorn && std::abs(take.left[i]) < kQuiet && std::abs(take.right[i]) < kQuiet ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

class StrokeGapAtTheDevice : public tessarine::testing::EngineWithCapture {
protected:

    // The longest quiet run from just before the command to a while after it
    // (the command's own time and a few blocks of what follows).
    int64_t quietAround(const std::function<int()>& command, int expected, std::string& why)
    {
        const jack_nframes_t from = capture.now() - kBlock;
        if (const int code = command(); code != expected) {
            why = "the command answered " + std::to_string(code);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        return longestQuietRun(capture.since(from));
    }
};

} // namespace

// A 4 s tone in noise loops through the stage's rack while each tool strokes
// it, and the stroke is undone and redone. The device's own keeping of time
// is heard first, as long as all the commands take: a machine so busy that
// the device drops blocks without any stroke cannot tell, and the test is
// skipped there rather than taken again until it passes.
TEST_F(StrokeGapAtTheDevice, NoStrokeUndoOrRedoOfAnyToolLeavesABlockOfSilence)
{
    // Sanitized tools and DSP do not keep real time beside each other.
    if (tessarine::testing::kSanitizedBuild)
        GTEST_SKIP() << "a sanitized build does not keep real time";
    const int source = cacheChannels({plus(sine(4 * 48000, 1000, 0.3f), noise(4 * 48000, 0.05f, 31)),
                                      plus(sine(4 * 48000, 1500, 0.3f), noise(4 * 48000, 0.05f, 32))});
    const Session s = open(source);
    ASSERT_GE(s.id, 1);
    ASSERT_EQ(tessarine_engine_play_cached_with_processing(s.working, kStageSettings, 100.0f, 1), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string why;
    for (int window = 0; window < kIdleWindows; ++window) {
        const int64_t quiet = quietAround(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(60));
                return s.working;
            },
            s.working, why);
        if (quiet >= kBlock)
            GTEST_SKIP() << "the device dropped " << quiet << " frames with nothing but playback: too busy a machine";
    }
    const char* tools[] = {"SUBTLE KNIFE", "LASER", "REDUCER", "OVERSEAM", "VOLUTE"};
    for (int mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE(tools[mode]);
        int dropped = 0;
        std::string first;
        for (int round = 0; round < kRounds; ++round) {
            const float x = 0.2f + 0.1f * (float) round;
            const std::pair<const char*, std::function<int()>> commands[] = {
                {"stroke", [&] { return strokeOne(s.id, x, 0.45f, 0.05f, 0.05f, 1.0f, mode); }},
                {"undo", [&] { return tessarine_engine_undo_cqt_spectral_session(s.id); }},
                {"redo", [&] { return tessarine_engine_redo_cqt_spectral_session(s.id); }},
            };
            for (const auto& [name, command] : commands) {
                const int64_t quiet = quietAround(command, s.working, why);
                ASSERT_TRUE(why.empty()) << name << ": " << why;
                if (quiet >= kBlock && dropped++ == 0)
                    first = std::to_string(quiet) + " frames around " + name + " " + std::to_string(round);
            }
        }
        EXPECT_EQ(dropped, 0) << "first: " << first;
    }
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(s.id), 0);
}
