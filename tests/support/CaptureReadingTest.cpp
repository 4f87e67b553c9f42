// How a take's quiet runs are read, on takes made up frame by frame: a missed
// cycle is quiet, a torn frame and a loud one end a run.
#include "support/JackSampleCapture.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// One character per frame: '.' quiet, 'x' loud on the left, 'y' loud on the
// right only, '~' just below the quiet bound.
JackSampleCapture::Take takeOf(const std::string& frames)
{
    JackSampleCapture::Take take;
    for (char c : frames) {
        take.left.push_back(c == 'x' ? 0.5f : c == '~' ? 0.9e-4f : 0.0f);
        take.right.push_back(c == 'y' ? -0.5f : 0.0f);
    }
    return take;
}

std::string runsOf(const JackSampleCapture::Take& take)
{
    std::string out;
    for (const QuietRun& run : quietRuns(take))
        out += std::to_string(run.frames) + "@" + std::to_string(run.end) + " ";
    return out;
}

TEST(CaptureReading, QuietRunsCountMissedCyclesAndStopAtLoudOrTornFrames)
{
    const struct {
        const char* frames;
        std::vector<std::pair<size_t, int64_t>> missed;
        std::vector<std::pair<size_t, size_t>> torn;
        const char* runs;
    } cases[] = {
        {"", {}, {}, ""},
        {"xxx", {}, {}, ""},
        {"..x...", {}, {}, "2@2 3@6 "},
        {"..y~.x", {}, {}, "2@2 2@5 "},
        {"x..x", {{2, 256}}, {}, "258@3 "},
        {"xx", {{1, 256}}, {}, "256@1 "},
        {"x.", {{2, 256}}, {}, "257@2 "},
        {"......", {}, {{2, 4}}, "2@2 2@6 "},
        {"....x.", {{2, 64}}, {{1, 2}}, "1@1 66@4 1@6 "},
    };
    for (const auto& c : cases) {
        JackSampleCapture::Take take = takeOf(c.frames);
        take.missed = c.missed;
        take.torn = c.torn;
        EXPECT_EQ(runsOf(take), c.runs) << c.frames;
    }
}

} // namespace
