// Space with test impulse responses in the folder named by TESSARINE_IR_DIR.
#include "RackTestSupport.h"
#include "support/BuildPaths.h"

#include <chrono>
#include <thread>

using namespace racktest;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

juce::AudioBuffer<float> click(int samples = 24000)
{
    juce::AudioBuffer<float> buffer(2, samples);
    buffer.clear();
    buffer.setSample(0, 0, 0.5f);
    buffer.setSample(1, 0, 0.5f);
    return buffer;
}

// Where the wet signal has its largest value after the direct part.
int echoAt(const juce::AudioBuffer<float>& buffer, int from)
{
    int best = from;
    for (int i = from; i < buffer.getNumSamples(); ++i)
        if (std::abs(buffer.getSample(0, i)) > std::abs(buffer.getSample(0, best)))
            best = i;
    return best;
}

struct SpaceRun {
    std::string log;
    juce::AudioBuffer<float> output;
};

SpaceRun runSpace(Processor& processor, const std::string& json, const juce::AudioBuffer<float>& input)
{
    const auto settings = parse(json);
    testing::internal::CaptureStderr();
    processor.startTimeline(input.getNumSamples(), false, settings, 0, -1, false);
    SpaceRun run{testing::internal::GetCapturedStderr(), input};
    processInBlocks(processor, run.output, *settings, kBlock);
    return run;
}

} // namespace

TEST(RackSpace, PicksTheResponseByIndexModuloTheFileCount)
{
    ImpulseResponseFolder irs;
    irs.addEcho("a-room.wav", 1000);
    irs.addEcho("b-hall.wav", 3000);
    irs.addEcho("c-plate.wav", 6000);
    Processor processor(false);
    processor.prepare(kRate, kBlock);

    const auto seventh = runSpace(processor, R"({"spaceEnabled": true, "spaceIrIndex": 7, "spaceWet": 100})", click());
    EXPECT_NE(seventh.log.find("[TESSARINE SPACE] loaded IR 2/3: b-hall.wav"), std::string::npos) << seventh.log;
    EXPECT_NEAR(echoAt(seventh.output, 100), 3000, 4);

    // The same settings again: the response is only reset, not loaded or logged again.
    const auto again = runSpace(processor, R"({"spaceEnabled": true, "spaceIrIndex": 7, "spaceWet": 100})", click());
    EXPECT_EQ(again.log, "");
    EXPECT_NEAR(echoAt(again.output, 100), 3000, 4);
    for (int i = 0; i < again.output.getNumSamples(); i += 13)
        ASSERT_NEAR(again.output.getSample(0, i), seventh.output.getSample(0, i), 1e-6f) << i;

    const auto first = runSpace(processor, R"({"spaceEnabled": true, "spaceIrIndex": 0, "spaceWet": 100})", click());
    EXPECT_NE(first.log.find("loaded IR 1/3: a-room.wav"), std::string::npos);
    EXPECT_NEAR(echoAt(first.output, 100), 1000, 4);
}

TEST(RackSpace, WetZeroIsTheDrySignalAndFullWetAddsTheBandLimitedReverb)
{
    ImpulseResponseFolder irs;
    irs.addEcho("room.wav", 2400);
    Processor processor(false);
    processor.prepare(kRate, kBlock);
    juce::AudioBuffer<float> noise(2, 24000);
    fillNoise(noise, 0.3f);

    const auto dry = runSpace(processor, R"({"spaceEnabled": true, "spaceWet": 0})", noise);
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(sameSamples(noise, dry.output, c, 0, noise.getNumSamples()));

    const auto wet = runSpace(processor, R"({"spaceEnabled": true, "spaceWet": 100})", noise);
    // Before the echo arrives the output is 0.55 dry plus the band-limited direct part.
    double differs = 0.0;
    for (int i = 0; i < 24000; ++i)
        differs = std::max(differs, (double) std::abs(wet.output.getSample(0, i) - 0.55f * noise.getSample(0, i)));
    EXPECT_GT(differs, 0.01);
    EXPECT_LT(wet.output.getMagnitude(0, 0, 24000), 1.5f);
}

TEST(RackSpace, TailRingsPastTheEndAndIsCutAtLoopPoints)
{
    ImpulseResponseFolder irs;
    irs.addEcho("room.wav", 3000);
    const auto settings = parse(R"({"spaceEnabled": true, "spaceWet": 100})");

    // A click at 1500 into a sound of 2048 samples, echoed 3000 samples later.
    const auto run = [&](bool loop) {
        Processor processor(false);
        processor.prepare(kRate, kBlock);
        processor.startTimeline(2048, loop, settings, 2048, -1, false);
        juce::AudioBuffer<float> buffer(2, 8192);
        buffer.clear();
        buffer.setSample(0, 1500, 0.5f);
        buffer.setSample(1, 1500, 0.5f);
        processInBlocks(processor, buffer, *settings, kBlock);
        return buffer;
    };
    // Not looping: the echo sounds after the sound's length.
    EXPECT_NEAR(echoAt(run(false), 2048), 4500, 4);
    // Looping every 2048 samples without keep tail: the echo is cut at the wrap.
    const auto loopBuffer = run(true);
    EXPECT_LT(loopBuffer.getMagnitude(0, 4000, 1000), 1e-4f);
}

TEST(RackSpace, IndexChangeWhilePlayingLoadsTheOtherResponse)
{
    ImpulseResponseFolder irs;
    irs.addEcho("a.wav", 1000);
    irs.addEcho("b.wav", 5000);
    const auto first = parse(R"({"spaceEnabled": true, "spaceWet": 100, "spaceIrIndex": 0})");
    const auto second = parse(R"({"spaceEnabled": true, "spaceWet": 100, "spaceIrIndex": 1})");
    Processor processor(false);
    processor.prepare(kRate, kBlock);
    processor.startTimeline(1 << 30, false, first, 0, -1, false);
    juce::AudioBuffer<float> silence(2, kBlock);
    silence.clear();
    // Blocks with the new index alone load nothing: the audio thread reads no file.
    processor.process(silence, 0, kBlock, *second);
    EXPECT_EQ(processor.getLoadedSpaceIndex(), 0);
    EXPECT_TRUE(processor.loadSpaceResponses(*second));
    EXPECT_EQ(processor.getLoadedSpaceIndex(), 0) << "handed over: the audio thread loads it at its next block";
    EXPECT_FALSE(processor.loadSpaceResponses(*second)) << "already handed over";
    processor.process(silence, 0, kBlock, *second);
    EXPECT_EQ(processor.getLoadedSpaceIndex(), 1);
    EXPECT_FALSE(processor.loadSpaceResponses(*second)) << "already loaded";

    // The background loader swaps it in within a short while (then a 50 ms crossfade).
    bool switched = false;
    for (int attempt = 0; attempt < 100 && !switched; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        for (int k = 0; k < 10; ++k) {
            silence.clear();
            processor.process(silence, 0, kBlock, *second);
        }
        auto probe = click(12000);
        processInBlocks(processor, probe, *second, kBlock);
        switched = std::abs(echoAt(probe, 100) - 5000) < 4;
    }
    EXPECT_TRUE(switched);
}

// A response read while playing and not taken yet is for the convolution it
// was read for: a timeline start that installs another frees it at once (it
// used to stay, megabytes for a long response, until the next pick), and one
// that only resets the same convolution keeps it for the next block.
TEST(RackSpace, ATimelineStartFreesAResponseItMadeStale)
{
    ImpulseResponseFolder irs;
    irs.addEcho("a.wav", 1000);
    irs.addEcho("b.wav", 3000);
    irs.addEcho("c.wav", 5000);
    const auto pick = [](int index) {
        return parse(R"({"spaceEnabled": true, "spaceWet": 100, "spaceIrIndex": )" + std::to_string(index) + "}");
    };
    struct Case {
        const char* name;
        int restartWith;
        bool kept;
    } const cases[] = {{"another response", 2, false}, {"the same response", 0, true}};
    for (const Case& c : cases) {
        Processor processor(false);
        processor.prepare(kRate, kBlock);
        processor.startTimeline(1 << 20, false, pick(0), 0, -1, false);
        ASSERT_TRUE(processor.loadSpaceResponses(*pick(1))) << c.name;
        EXPECT_TRUE(processor.holdsHandedOverSpaceResponse()) << c.name;
        processor.startTimeline(1 << 20, false, pick(c.restartWith), 0, -1, false);
        EXPECT_EQ(processor.holdsHandedOverSpaceResponse(), c.kept) << c.name;
        juce::AudioBuffer<float> silence(2, kBlock);
        silence.clear();
        processor.process(silence, 0, kBlock, *pick(1));
        EXPECT_EQ(processor.getLoadedSpaceIndex(), c.kept ? 1 : c.restartWith) << c.name;
    }
}

TEST(RackSpace, UnreadableResponsePickedWhilePlayingLeavesTheLoadedOne)
{
    ImpulseResponseFolder irs;
    irs.addEcho("a.wav", 1000);
    // JUCE's own AIFF reader never gets past its first frame; the engine's refuses it.
    irs.addCopy("b.aiff", juce::File(testpaths::decodingCorpus()).getChildFile("aiff-64527-bit-samples"));
    const auto first = parse(R"({"spaceEnabled": true, "spaceWet": 100, "spaceIrIndex": 0})");
    const auto second = parse(R"({"spaceEnabled": true, "spaceWet": 100, "spaceIrIndex": 1})");
    Processor processor(false);
    processor.prepare(kRate, kBlock);
    processor.startTimeline(1 << 30, false, first, 0, -1, false);
    EXPECT_FALSE(processor.loadSpaceResponses(*second));
    EXPECT_EQ(processor.getLoadedSpaceIndex(), 0);
    auto probe = click(12000);
    processInBlocks(processor, probe, *second, kBlock);
    EXPECT_NEAR(echoAt(probe, 100), 1000, 4);
}

TEST(RackSpace, WithoutResponsesSpacePassesTheAudio)
{
    setenv("TESSARINE_IR_DIR", "/nonexistent-tessarine-irs", 1);
    Processor processor(false);
    processor.prepare(kRate, kBlock);
    juce::AudioBuffer<float> noise(2, 4096);
    fillNoise(noise, 0.3f);
    const auto run = runSpace(processor, R"({"spaceEnabled": true, "spaceWet": 100})", noise);
    unsetenv("TESSARINE_IR_DIR");
    if (run.log.find("no impulse responses found") == std::string::npos)
        GTEST_SKIP() << "an irs folder near the working directory or the binary holds responses";
    EXPECT_TRUE(sameSamples(noise, run.output, 0, 0, 4096));
}

TEST(RackTimelinePlan, PlanMadeBeforeADeviceRestartIsRefusedAndALoadSinceThePlanStays)
{
    ImpulseResponseFolder irs;
    irs.addEcho("a.wav", 1000);
    irs.addEcho("b.wav", 5000);
    const auto first = parse(R"({"spaceEnabled": true, "freqShiftEnabled": true, "spaceIrIndex": 0})");
    const auto second = parse(R"({"spaceEnabled": true, "freqShiftEnabled": true, "spaceIrIndex": 1})");
    Processor processor(false);
    processor.prepare(kRate, kBlock);
    processor.startTimeline(1 << 20, false, first, 0, -1, false);

    // A restart at another rate between planning and applying: the plan's pieces are stale.
    auto stale = processor.planTimelineStart(4000, false, first, 0, -1, false);
    processor.prepare(44100.0, kBlock);
    EXPECT_FALSE(processor.applyTimelineStart(*stale));
    EXPECT_NE(processor.getLength(), 4000);
    auto fresh = processor.planTimelineStart(4000, false, first, 0, -1, false);
    EXPECT_TRUE(processor.applyTimelineStart(*fresh));
    EXPECT_EQ(processor.getLength(), 4000);
    EXPECT_TRUE(processor.hasVeerixShifter());

    // The plan finds response 0 loaded and means only to reset it; meanwhile
    // settings published since load response 1, which applying keeps.
    auto resetOnly = processor.planTimelineStart(4000, false, first, 0, -1, false);
    EXPECT_TRUE(processor.loadSpaceResponses(*second));
    EXPECT_TRUE(processor.applyTimelineStart(*resetOnly));
    juce::AudioBuffer<float> silence(2, kBlock);
    silence.clear();
    processor.process(silence, 0, kBlock, *second);
    EXPECT_EQ(processor.getLoadedSpaceIndex(), 1);
}
