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
#include <cmath>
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

// Each command's window beside the window of plain playback heard right
// after it for as long: whether each dropped a block (a quiet run of one).
struct Pairs {
    int commandOnly = 0;  // the command's window dropped a block, the playback's not
    int playbackOnly = 0; // the other way round
    int both = 0;
    int count = 0;
    std::string first;

    void add(int64_t around, int64_t after, const std::string& where)
    {
        ++count;
        const bool command = around >= kBlock;
        const bool playback = after >= kBlock;
        both += command && playback;
        playbackOnly += playback && !command;
        if (command && !playback && commandOnly++ == 0)
            first = std::to_string(around) + " frames around " + where;
    }
    std::string describe() const
    {
        return std::to_string(commandOnly) + " of " + std::to_string(count) + " pairs dropped a block during the command only (first: " +
               first + "), " + std::to_string(playbackOnly) + " during the playback only, " + std::to_string(both) + " in both";
    }
};

// A busy machine makes the device drop a block now and then with nothing but
// playback, and load comes in bursts that the two windows of a pair share.
// Where commands cost the device nothing, a pair that differs differs either
// way alike (a sign test): the commands' excess may stay within `deviations`
// standard deviations of that spread and two pairs. Runs on a machine at a
// load of 22 on 8 cores stayed within one deviation; a stroke that holds up
// the device drops a block in nearly every pair (47 of 50, none the other way).
bool noMoreOftenThanPlayback(const Pairs& p, double deviations)
{
    const double differing = p.commandOnly + p.playbackOnly;
    return p.commandOnly - p.playbackOnly <= deviations * std::sqrt(differing) + 2.0;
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
    const char* kinds[] = {"stroke", "image", "undo", "redo"};
    // Judged per kind of command over every tool (fifty pairs each), and each
    // tool's own strokes (ten pairs, held to a closer bound: ten strokes that
    // each drop a block must tell).
    Pairs byKind[4];
    Pairs strokesOf[5];
    std::string why;
    for (int mode = 0; mode <= 4; ++mode) {
        SCOPED_TRACE(tools[mode]);
        for (int round = 0; round < kRounds; ++round) {
            const float x = 0.2f + 0.1f * (float) round;
            const struct {
                std::function<int()> run;
                int expected;
            } steps[] = {
                {[&] { return strokeOne(s.id, x, 0.45f, 0.05f, 0.05f, 1.0f, mode); }, s.working},
                {[&] { return tessarine_engine_get_cqt_spectral_session_image(s.id, image.data(), 961, 385); }, 0},
                {[&] { return tessarine_engine_undo_cqt_spectral_session(s.id); }, s.working},
                {[&] { return tessarine_engine_redo_cqt_spectral_session(s.id); }, s.working},
            };
            for (int kind = 0; kind < 4; ++kind) {
                const auto [around, after] = quietAroundAndAfter(steps[kind].run, steps[kind].expected, why);
                ASSERT_TRUE(why.empty()) << kinds[kind] << ": " << why;
                const std::string where = std::string(tools[mode]) + " " + kinds[kind] + " " + std::to_string(round);
                byKind[kind].add(around, after, where);
                if (kind == 0)
                    strokesOf[mode].add(around, after, where);
            }
        }
    }
    for (int kind = 0; kind < 4; ++kind) {
        EXPECT_TRUE(noMoreOftenThanPlayback(byKind[kind], 3.0)) << kinds[kind] << ": " << byKind[kind].describe();
        std::printf("%s: %s\n", kinds[kind], byKind[kind].describe().c_str());
    }
    for (int mode = 0; mode <= 4; ++mode) {
        EXPECT_TRUE(noMoreOftenThanPlayback(strokesOf[mode], 2.0)) << tools[mode] << " strokes: " << strokesOf[mode].describe();
        std::printf("%s strokes: %s\n", tools[mode], strokesOf[mode].describe().c_str());
    }
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(s.id), 0);
}
