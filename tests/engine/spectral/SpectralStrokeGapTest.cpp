// What the producer hears while strokes land on a looping preview: a second
// JACK client of this process records the engine's output on the dummy
// device, and no stroke, image read, undo or redo of any tool may leave a
// block of it silent (the device one block short) more often than playback
// alone does on the same machine at the same time.
#include "SpectralTestSupport.h"
#include "support/EngineCaptureFixture.h"
#include "support/SanitizedBuild.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace spectraltest;

namespace {

constexpr float kQuiet = 1e-4f;
constexpr int kBlock = 256; // the dummy device's period
constexpr int kRounds = 10; // stroke, image read, undo and redo of each tool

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

// Silent blocks counted over windows of one kind: commands, or the plain
// playback heard right after each of them for as long.
struct Tally {
    int windows = 0;
    int dropped = 0;
    std::string first;

    void count(int64_t quiet, const std::string& where)
    {
        ++windows;
        if (quiet >= kBlock && dropped++ == 0)
            first = std::to_string(quiet) + " frames around " + where;
    }
};

// A busy machine makes the device drop a block now and then with nothing but
// playback; commands may do so no more often than that. The margin covers
// the spread of two counts over a few dozen windows each on a loaded machine;
// a command that holds up the device drops a block in nearly every window.
bool noMoreOftenThanPlayback(const Tally& commands, const Tally& playback)
{
    return commands.dropped <= 2 * playback.dropped + 3;
}

class StrokeGapAtTheDevice : public tessarine::testing::EngineWithCapture {
protected:
    // The longest quiet run from just before the command to a while after it
    // (the command's own time and a few blocks of what follows), then the
    // longest in as long again of plain playback.
    std::pair<int64_t, int64_t> quietAroundAndAfter(const std::function<int()>& command, int expected, std::string& why)
    {
        const jack_nframes_t from = capture.now() - kBlock;
        if (const int code = command(); code != expected) {
            why = "the command answered " + std::to_string(code);
            return {0, 0};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        const jack_nframes_t to = capture.now();
        const int64_t around = longestQuietRun(capture.since(from));
        const jack_nframes_t idleFrom = capture.now();
        std::this_thread::sleep_for(std::chrono::microseconds((int64_t) ((double) (to - from) * 1e6 / tessarine::testing::kDeviceRate)));
        return {around, longestQuietRun(capture.since(idleFrom))};
    }
};

} // namespace

// A 4 s tone in noise loops through the stage's rack while each tool strokes
// it, the page reads the image, and the stroke is undone and redone. Each
// command is judged against as long a stretch of plain playback right after
// it, so a machine that drops blocks now and then by itself still tells a
// command that keeps the device from its blocks.
TEST_F(StrokeGapAtTheDevice, NoStrokeUndoOrRedoOfAnyToolDropsBlocksMoreOftenThanPlayback)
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
    // The page's picture: the bounded-Q display.
    std::vector<float> image(961 * 385);
    const char* tools[] = {"SUBTLE KNIFE", "LASER", "REDUCER", "OVERSEAM", "VOLUTE"};
    std::string why;
    for (int mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE(tools[mode]);
        Tally commands;
        Tally playback;
        for (int round = 0; round < kRounds; ++round) {
            const float x = 0.2f + 0.1f * (float) round;
            const struct {
                const char* name;
                std::function<int()> run;
                int expected;
            } steps[] = {
                {"stroke", [&] { return strokeOne(s.id, x, 0.45f, 0.05f, 0.05f, 1.0f, mode); }, s.working},
                {"image", [&] { return tessarine_engine_get_cqt_spectral_session_image(s.id, image.data(), 961, 385); }, 0},
                {"undo", [&] { return tessarine_engine_undo_cqt_spectral_session(s.id); }, s.working},
                {"redo", [&] { return tessarine_engine_redo_cqt_spectral_session(s.id); }, s.working},
            };
            for (const auto& step : steps) {
                const auto [around, after] = quietAroundAndAfter(step.run, step.expected, why);
                ASSERT_TRUE(why.empty()) << step.name << ": " << why;
                const std::string where = std::string(step.name) + " " + std::to_string(round);
                commands.count(around, where);
                playback.count(after, "the playback after " + where);
            }
        }
        EXPECT_TRUE(noMoreOftenThanPlayback(commands, playback))
            << commands.dropped << " of " << commands.windows << " command windows dropped a block (first: "
            << commands.first << "), " << playback.dropped << " of " << playback.windows
            << " as long windows of plain playback";
        std::printf("%s: %d of %d command windows and %d of %d playback windows dropped a block\n", tools[mode],
                    commands.dropped, commands.windows, playback.dropped, playback.windows);
    }
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(s.id), 0);
}
