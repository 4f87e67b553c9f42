// The processor's chain forms, timeline gating and shared modulation.
#include "RackTestSupport.h"

#include <vector>

using namespace racktest;

namespace {

constexpr double kRate = 48000.0;

// Prepares the processor but starts no timeline, which is left to the caller because length,
// looping and settings differ by test. Pass true for withModules where the settings hold
// rackModules or the test asks for getModuleProcessor.
std::unique_ptr<Processor> preparedProcessor(bool withModules, int block = 512, double rate = kRate)
{
    auto processor = std::make_unique<Processor>(withModules);
    processor->prepare(rate, block);
    return processor;
}

// Tests that compare two paths copy one block instead of calling this twice, so both start from
// the same samples.
juce::AudioBuffer<float> noiseBlock(int samples, int channels = 2)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    fillNoise(buffer, 0.4f);
    return buffer;
}

// Looks at channel 0 only.
bool differs(const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b, int start, int count)
{
    return !sameSamples(a, b, 0, start, count);
}

// Every effect of the chain that has noise or state, so order and sharing show.
const char* kBusyChain = R"({"heatEnabled": true, "heatMode": "bleed", "heatDrive": 60,
    "deEssEnabled": true, "filterMode": "LP", "filterFreq": 40, "filterSootpanEnabled": true, "filterLfo": 30,
    "transientEnabled": true, "transientAttack": 6,
    "spectralDelayEnabled": true, "spectralDelayTime": 70, "spectralDelayMix": 80,
    "stereoEnabled": true, "stereoWidth": 5, "stereoMono": true,
    "chainOrder": ["stereo", "spectraldelay", "transient", "heat", "deess"]})";

} // namespace

TEST(RackChain, DefaultSettingsLeaveAudioBitIdentical)
{
    auto processor = preparedProcessor(true);
    const auto defaults = std::make_shared<const Settings>();
    processor->startTimeline(4096, false, defaults, 0, -1, false);
    const auto input = noiseBlock(4096);
    auto output = input;
    processInBlocks(*processor, output, *defaults, 256);
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(sameSamples(input, output, c, 0, 4096));
}

TEST(RackChain, FixedChainEqualsTheStagesComposedInOrder)
{
    const auto settings = parse(kBusyChain);
    auto chained = preparedProcessor(false);
    // Two processors, since the busy chain has noise and state: running both paths through one
    // would let the first change what the second produces.
    auto manual = preparedProcessor(false);
    chained->startTimeline(100000, false, settings, 0, -1, false);
    manual->startTimeline(100000, false, settings, 0, -1, false);

    const auto input = noiseBlock(2048);
    auto viaChain = input;
    auto viaStages = input;
    processInBlocks(*chained, viaChain, *settings, 512);
    for (int start = 0; start < 2048; start += 512) {
        // processEffect does not move the position, so it is set by hand once per block, and the
        // seven stages of that block see the same start.
        manual->setTimelinePosition(start);
        // The five names in chainOrder come first: stereo is 6, spectraldelay 4, transient 2, heat
        // 0 and deess 1. The two kinds that the list leaves out, 3 and 5, follow in ascending
        // order.
        for (const int kind : {6, 4, 2, 0, 1, 3, 5})
            manual->processEffect(viaStages, start, 512, kind, *settings);
    }
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(sameSamples(viaChain, viaStages, c, 0, 2048));
    EXPECT_TRUE(differs(input, viaChain, 0, 2048));
    EXPECT_EQ(chained->getPosition(), 2048);
}

TEST(RackChain, OrderOfEffectsMatters)
{
    const std::string heatThenEdge = R"({"heatEnabled": true, "heatMode": "tube", "heatDrive": 80, "transientEnabled": true,
        "transientSustain": 10, "chainOrder": ["heat", "transient"]})";
    std::string edgeThenHeat = heatThenEdge;
    // 21 is the length of the searched text, brackets and quotes included, so the whole array is
    // swapped and the rest of the JSON stays equal.
    edgeThenHeat.replace(edgeThenHeat.find(R"(["heat", "transient"])"), 21, R"(["transient", "heat"])");
    const auto first = parse(heatThenEdge);
    const auto second = parse(edgeThenHeat);
    // Shows that the swapped order came through parsing; otherwise both runs could use the same
    // order.
    ASSERT_EQ(second->chainOrder[0], Settings::effectEdge);

    auto a = preparedProcessor(false);
    auto b = preparedProcessor(false);
    a->startTimeline(1 << 20, false, first, 0, -1, false);
    b->startTimeline(1 << 20, false, second, 0, -1, false);
    auto one = noiseBlock(4096);
    auto two = one;
    processInBlocks(*a, one, *first, 512);
    processInBlocks(*b, two, *second, 512);
    EXPECT_GT(std::abs(rms(one, 0, 2048, 2048) - rms(two, 0, 2048, 2048)), 1e-3);
}

TEST(RackChain, ModuleListRunsOnlyItsModulesEachWithItsOwnProcessor)
{
    // The top level asks for heat and a fixed order; only the two modules may run.
    const auto settings = parse(R"({"heatEnabled": true, "heatDrive": 100, "chainOrder": ["heat"],
        "rackModules": [
          {"effect": "stereo", "settings": {"stereoEnabled": true, "stereoWidth": -10, "stereoCrossover": 300}},
          {"effect": "heat", "settings": {"heatEnabled": true, "heatMode": "warm", "heatDrive": 40}}]})");
    ASSERT_EQ(settings->rackModules.size(), 2u);
    auto rack = preparedProcessor(true);
    rack->startTimeline(1 << 20, false, settings, 0, -1, false);

    auto width = preparedProcessor(false);
    auto heat = preparedProcessor(false);
    // The number before the last argument is the effect this processor stands for, 6 for stereo
    // and 0 for heat, the same that processEffect gets below. The other tests here pass -1.
    width->startTimeline(1 << 20, false, settings->rackModules[0].settings, 0, 6, false);
    heat->startTimeline(1 << 20, false, settings->rackModules[1].settings, 0, 0, false);

    const auto input = noiseBlock(1536);
    auto viaRack = input;
    auto viaModules = input;
    processInBlocks(*rack, viaRack, *settings, 512);
    for (int start = 0; start < 1536; start += 512) {
        width->setTimelinePosition(start);
        heat->setTimelinePosition(start);
        width->processEffect(viaModules, start, 512, 6, *settings->rackModules[0].settings);
        heat->processEffect(viaModules, start, 512, 0, *settings->rackModules[1].settings);
    }
    for (int c = 0; c < 2; ++c)
        EXPECT_TRUE(sameSamples(viaRack, viaModules, c, 0, 1536));
    EXPECT_EQ(rack->getModuleProcessor(0).getPosition(), 1536);
    EXPECT_EQ(rack->getModuleProcessor(0).getLength(), 1 << 20);
    EXPECT_EQ(rack->getModuleProcessor(2).getLength(), 1); // unused processors keep a reset timeline
}

TEST(RackChain, NonLoopingTimelineLeavesSamplesPastTheLengthUntouched)
{
    const auto settings = parse(R"({"deEssEnabled": true, "filterMode": "LP", "filterFreq": 20})");
    auto processor = preparedProcessor(false);
    processor->startTimeline(1000, false, settings, 0, -1, false);
    const auto input = noiseBlock(1024);
    auto output = input;
    processInBlocks(*processor, output, *settings, 512);
    for (int c = 0; c < 2; ++c) {
        EXPECT_TRUE(sameSamples(input, output, c, 1000, 24));   // second block's samples 488..511
        // The second block is cut at the end of the sound: its first 488 samples, up to 512 + 488
        // = 1000, are filtered.
        EXPECT_FALSE(sameSamples(input, output, c, 512, 488));
    }
    // Processing runs the position past the length of 1000, while setTimelinePosition would clamp
    // it to 999.
    EXPECT_EQ(processor->getPosition(), 1024);
}

TEST(RackChain, LoopedTimelineSkipsTheTailPartOfEveryLoop)
{
    const auto settings = parse(R"({"heatEnabled": true, "heatMode": "tube", "heatDrive": 90})");
    auto processor = preparedProcessor(false);
    // The sound lasts 1000 samples of a 1500 sample loop, so 1000..1499 and 2500..2999 must stay
    // as they are. The blocks of 512 do not line up with the loop: the one from 1024 to 1535
    // crosses the wrap at 1500, so it starts in the untouched tail and ends in processed samples.
    processor->startTimeline(1000, true, settings, 1500, -1, false);
    const auto input = noiseBlock(3000);
    auto output = input;
    processInBlocks(*processor, output, *settings, 512);
    for (const int loopStart : {0, 1500}) {
        EXPECT_FALSE(sameSamples(input, output, 0, loopStart, 1000)) << loopStart;
        EXPECT_TRUE(sameSamples(input, output, 0, loopStart + 1000, 500)) << loopStart;
    }
    EXPECT_EQ(processor->getPosition(), 0);
}

TEST(RackChain, TimelineStartAndPositionRules)
{
    auto processor = preparedProcessor(true);
    processor->startTimeline(0, false, nullptr, 0, -1, false);
    EXPECT_EQ(processor->getLength(), 1);

    struct Case {
        int64_t length;
        bool loop;
        int64_t loopLength;
        int64_t requested;
        int64_t expectedLoopLength;
        int64_t expectedPosition;
    };
    // Looping takes the position modulo the loop length: 3100 - 2 * 1500 = 100. A loop length of
    // 800 is shorter than the sound and is raised to 1000, so 2500 gives 500. Without looping the
    // loop length is the sound's length whatever was asked, and 5000 is clamped to the last
    // sample, 999. Negative requests become 0 in both modes.
    const Case cases[] = {
        {1000, true, 1500, 3100, 1500, 100},
        {1000, true, 800, 2500, 1000, 500},
        {1000, false, 1500, 5000, 1000, 999},
        {1000, false, 0, -5, 1000, 0},
        {1000, true, 1500, -5, 1500, 0},
    };
    for (const auto& c : cases) {
        processor->startTimeline(c.length, c.loop, std::make_shared<const Settings>(), c.loopLength, -1, false);
        processor->setTimelinePosition(c.requested);
        EXPECT_EQ(processor->getLoopLength(), c.expectedLoopLength) << c.length << " " << c.loopLength;
        EXPECT_EQ(processor->getPosition(), c.expectedPosition) << c.requested;
        EXPECT_EQ(processor->getModuleProcessor(5).getPosition(), 0); // no modules in the settings: not started
    }

    processor->startTimeline(1000, true, std::make_shared<const Settings>(), 1500, -1, false);
    juce::AudioBuffer<float> block(2, 1600);
    block.clear();
    // process moves the position itself: one block of 1600 from 0 passes the loop end at 1500 and
    // lands on 100.
    processor->process(block, 0, 1600, Settings{});
    EXPECT_EQ(processor->getPosition(), 100);
}

TEST(RackModulation, LfoFrequencyFollowsSyncTimingAndRate)
{
    struct Case {
        const char* json;
        double hz;
    };
    // With sync on, rate 50 is one beat: 120 bpm gives 2 Hz, DOT divides that by 1.5 and TRI
    // multiplies it by 1.5. Rate 0 stretches the cycle to four beats (90 / 60 / 4 = 0.375 Hz) and
    // rate 100 shortens it to a quarter beat (1.5 * 4 = 6 Hz). Without sync the two ends of the
    // rate are 0.05 and 10 Hz.
    const Case cases[] = {
        {R"({"filterLfoShape": "SAW", "filterLfoSync": true, "bpm": 120, "filterLfoRate": 50, "filterLfoTiming": "STR"})", 2.0},
        {R"({"filterLfoShape": "SAW", "filterLfoSync": true, "bpm": 120, "filterLfoRate": 50, "filterLfoTiming": "DOT"})", 4.0 / 3.0},
        {R"({"filterLfoShape": "SAW", "filterLfoSync": true, "bpm": 120, "filterLfoRate": 50, "filterLfoTiming": "TRI"})", 3.0},
        {R"({"filterLfoShape": "SAW", "filterLfoSync": true, "bpm": 90, "filterLfoRate": 0, "filterLfoTiming": "STR"})", 0.375},
        {R"({"filterLfoShape": "SAW", "filterLfoSync": true, "bpm": 90, "filterLfoRate": 100, "filterLfoTiming": "STR"})", 6.0},
        {R"({"filterLfoShape": "SAW", "filterLfoSync": false, "filterLfoRate": 100})", 10.0},
        {R"({"filterLfoShape": "SAW", "filterLfoSync": false, "filterLfoRate": 0})", 0.05},
    };
    const double rate = 1000.0;
    const int seconds = 60;
    for (const auto& c : cases) {
        const auto settings = parse(c.json);
        Processor processor(false);
        processor.prepare(rate, 64);
        int wraps = 0;
        float previous = processor.lfoAt(*settings, settings->filterLfoRate, rate);
        // lfoAt advances the phase on each call, so calls stand for time. A saw falls only when
        // its cycle wraps, hence falls per second give the frequency: 2 Hz makes about 120 in 60
        // s, and the tolerance of 1 / 60 Hz allows one more or less.
        for (int i = 1; i < seconds * (int) rate; ++i) {
            const float value = processor.lfoAt(*settings, settings->filterLfoRate, rate);
            wraps += value < previous ? 1 : 0;
            previous = value;
        }
        EXPECT_NEAR(wraps / (double) seconds, c.hz, 1.0 / seconds) << c.json;
    }
}

TEST(RackModulation, LfoShapesAtKnownPhases)
{
    // 60 bpm, one beat: 1 Hz; at 8 Hz each step moves the phase by exactly 1/8.
    const std::pair<const char*, std::vector<float>> cases[] = {
        {"TRI", {-0.5f, 0.0f, 0.5f, 1.0f, 0.5f, 0.0f, -0.5f, -1.0f}},
        {"SAW", {-0.75f, -0.5f, -0.25f, 0.0f, 0.25f, 0.5f, 0.75f, -1.0f}},
        {"SQR", {-1.0f, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 1.0f, -1.0f}},
        {"SIN", {0.70710677f, 1.0f, 0.70710677f, 0.0f, -0.70710677f, -1.0f, -0.70710677f, 0.0f}},
    };
    // The phase moves before the value is read, so the first step shows phase 1/8: SAW gives 2 / 8
    // - 1 = -0.75. The eighth step wraps to phase 0, where SAW is back at -1.
    for (const auto& [shape, expected] : cases) {
        const auto settings = parse(std::string(R"({"bpm": 60, "filterLfoRate": 50, "filterLfoTiming": "STR", "filterLfoShape": ")")
                                    + shape + "\"}");
        Processor processor(false);
        for (size_t i = 0; i < expected.size(); ++i)
            EXPECT_NEAR(processor.lfoAt(*settings, 50.0f, 8.0), expected[i], 1e-6) << shape << " step " << i;
    }

    const auto random = parse(R"({"bpm": 60, "filterLfoRate": 50, "filterLfoTiming": "STR", "filterLfoShape": "RND"})");
    Processor processor(false);
    std::vector<float> values;
    for (int i = 0; i < 24; ++i)
        values.push_back(processor.lfoAt(*random, 50.0f, 8.0));
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(values[(size_t) i], values[(size_t) (i / 8 * 8)]) << i; // held for fs / f = 8 steps
    EXPECT_NE(values[0], values[8]);
    EXPECT_NE(values[8], values[16]);
    EXPECT_LE(std::abs(values[0]), 1.0f);
}

TEST(RackModulation, EnvelopeStagesOverTheSoundsLength)
{
    const auto settings = parse(R"({"filterEnvEnabled": true, "filterEnvRelease": 20})");
    Processor processor(false);
    processor.prepare(44100.0, 512);
    processor.startTimeline(44100, false, settings, 0, -1, false);
    // The stages are linear. Attack climbs to 1 in 3969 samples, decay takes the next 3858 down to
    // the sustain of 0.5 (5898 is half way, so 0.75), and release fills the last 3087 samples,
    // from 41013 to the end of the sound at 44100.
    const std::pair<int64_t, float> points[] = {
        {0, 0.0f}, {1984, 1984.0f / 3969.0f}, {3969, 1.0f}, {5898, 0.75f}, {7827, 0.5f},
        {20000, 0.5f}, {41013, 0.5f}, {41013 + 1543, 0.5f * (1.0f - 1543.0f / 3087.0f)}, {44100, 0.0f},
    };
    for (const auto& [p, expected] : points)
        EXPECT_NEAR(processor.envelopeAt(p, *settings, 0, 10, 25, 50), expected, 1e-5) << p;

    // A one-second delay holds the envelope at 0; a switched-off envelope is always 0.
    EXPECT_EQ(processor.envelopeAt(44099, *settings, 100, 10, 25, 50), 0.0f);
    // 3969 is the attack peak in the table above, so a 0 here comes from the switch and not from
    // the position.
    EXPECT_EQ(processor.envelopeAt(3969, *parse("{}"), 0, 10, 25, 50), 0.0f);

    // Looping wraps by the sound's length, not by the loop length.
    processor.startTimeline(44100, true, settings, 60000, -1, false);
    // 44100 + 3969 wraps to the attack peak; wrapping by 60000 would leave 48069, past the end of
    // the sound.
    EXPECT_NEAR(processor.envelopeAt(44100 + 3969, *settings, 0, 10, 25, 50), 1.0f, 1e-6);
}

TEST(RackModulation, AutomationMapsCurvesOntoEachRange)
{
    const auto settings = parse(R"({"heatDrive": 10, "automation": {
        "stereoCrossover": [{"x": 0, "y": 0.5}],
        "heatMix": [{"x": 0, "y": 0}, {"x": 1, "y": 1}],
        "freqShift": [{"x": 0, "y": 0.25}],
        "filterCepsWarp": [{"x": 0, "y": 0.75}],
        "transientAttack": [{"x": 0, "y": 1}],
        "freqShiftMix": [{"x": 0, "y": 0.5}]}})");
    Processor processor(false);
    // 1001 samples make the last index 1000, so position 500 is exactly half of the curve and 250
    // a quarter.
    processor.startTimeline(1001, false, settings, 0, -1, false);
    using P = Settings::AutomationParameter;
    EXPECT_NEAR(processor.automatedValue(*settings, P::stereoCrossover, 0), 632.456f, 0.01f);
    EXPECT_NEAR(processor.automatedValue(*settings, P::heatMix, 500), 50.0f, 1e-4);
    EXPECT_NEAR(processor.automatedValue(*settings, P::heatMix, 250), 25.0f, 1e-4);
    EXPECT_NEAR(processor.automatedValue(*settings, P::heatMix, 999999), 100.0f, 1e-4); // past the end: t = 1
    EXPECT_EQ(processor.automatedValue(*settings, P::freqShift, 0), -6.0f);
    EXPECT_EQ(processor.automatedValue(*settings, P::filterCepsWarp, 0), 50.0f);
    EXPECT_EQ(processor.automatedValue(*settings, P::transientAttack, 0), 10.0f);
    EXPECT_EQ(processor.automatedValue(*settings, P::freqShiftMix, 0), 25.0f);
    EXPECT_EQ(processor.automatedValue(*settings, P::heatDrive, 0), 10.0f); // no curve: the plain setting

    // Looping wraps the position by the loop length before it becomes a fraction.
    processor.startTimeline(1001, true, settings, 2000, -1, false);
    // 2250 wraps to 250, but the fraction still uses the sound's length: 250 / 1000 gives 25,
    // where 250 / 1999 would give about 12.5.
    EXPECT_NEAR(processor.automatedValue(*settings, P::heatMix, 2250), 25.0f, 1e-4);
}

TEST(RackModulation, NoiseGeneratorSequence)
{
    Processor processor(false);
    uint32_t state = Processor::kNoiseSeed;
    for (int i = 0; i < 1000; ++i) {
        // The uint32_t state wraps modulo 2^32, and that wrap is part of the sequence the
        // generator has to match draw by draw.
        state = state * 1664525u + 1013904223u;
        // The shift keeps the upper 24 bits, which a float holds exactly. Their maximum of
        // 16777215 divided by 8388607.5 is 2, so the result runs from -1 to 1.
        const float expected = (float) (state >> 8) / 8388607.5f - 1.0f;
        const float drawn = processor.nextNoise();
        ASSERT_EQ(drawn, expected);
        ASSERT_LE(std::abs(drawn), 1.0f);
    }
}

TEST(RackChain, ModuleAddedWhilePlayingWaitsForTheNextTimelineStart)
{
    auto processor = preparedProcessor(true);
    // Started with settings that have no modules, so the module processors keep their reset length
    // of 1 when the two modules turn up below.
    processor->startTimeline(1 << 20, false, parse("{}"), 0, -1, false);
    const auto later = parse(R"({"rackModules": [
        {"effect": "heat", "settings": {"heatEnabled": true, "heatMode": "tube", "heatDrive": 100}},
        {"effect": "stereo", "settings": {"stereoMono": true}}]})");
    const auto input = noiseBlock(1024);
    auto output = input;
    processInBlocks(*processor, output, *later, 512);
    // The unstarted module processor has length 1: Heat touches one sample
    // only; the mono fold of the stereo module works on every sample.
    for (int i = 0; i < 1024; ++i)
        ASSERT_EQ(output.getSample(0, i), output.getSample(1, i)) << i;
    auto monoOnly = input;
    for (int i = 0; i < 1024; ++i) {
        const float mean = (input.getSample(0, i) + input.getSample(1, i)) / 2.0f;
        monoOnly.setSample(0, i, mean);
        monoOnly.setSample(1, i, mean);
    }
    // Sample 0 is the one inside the timeline of length 1, so here Heat changed the signal before
    // the fold.
    EXPECT_NE(output.getSample(0, 0), monoOnly.getSample(0, 0));
    EXPECT_TRUE(sameSamples(output, monoOnly, 0, 1, 1023));
}
