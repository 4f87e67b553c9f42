// The live audition sources on known signals, and the live setters.
#include "ForgeTestSupport.h"
#include "forge/KilnworthAnalogueFilter.h"
#include "forge/KilnworthDriveCurves.h"

#include <cmath>

using namespace forgetest;

namespace {

// Renders consecutive blocks into one long buffer. Each block has its own start offset, so a
// source that ignored startSample would write over earlier output.
juce::AudioBuffer<float> pull(juce::AudioSource& source, int channels, int blockSize, int blocks)
{
    juce::AudioBuffer<float> all(channels, blockSize * blocks);
    for (int b = 0; b < blocks; ++b) {
        juce::AudioSourceChannelInfo info(&all, b * blockSize, blockSize);
        source.getNextAudioBlock(info);
    }
    return all;
}

// Reference for the clip in the character source. Dividing by tanh(1.035) maps 1 to exactly 1 and
// -1 to -1, while small inputs grow by about a third: 0.01 becomes roughly 0.0133.
float softClip(float x) { return std::tanh(1.035f * x) / std::tanh(1.035f); }

// ---- Region filter source ----

TEST(RegionFilterSource, PositionWrapsOrStopsOnThePreviewTimeline)
{
    // A block of 480 frames at 48000 Hz is 0.01 s, and the ratio scales it on the preview
    // timeline. At ratio 2, 20 blocks reach 0.4 s; 30 blocks reach 0.6 s, which wraps to 0.1 in a
    // 0.5 s loop and stops at 0.5 without one. A duration of 0 means no limit, so 30 blocks at
    // ratio 1 give 0.3.
    struct Case {
        const char* name;
        bool loop;
        double duration, ratio;
        int blocks;
        double expected;
    } cases[] = {
        {"loop of 0.5 s at ratio 2, before the wrap", true, 0.5, 2.0, 20, 0.4},
        {"loop of 0.5 s at ratio 2 wraps after 0.25 s", true, 0.5, 2.0, 30, 0.1},
        {"no loop stops at the end", false, 0.5, 2.0, 30, 0.5},
        {"no duration: free running", false, 0.0, 1.0, 30, 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignalSource input([](int, int64_t i) { return (float) (i % 7) * 0.1f; });
        KilnworthRegionFilterSource source(&input, nullptr);
        source.prepareToPlay(480, 48000.0);
        source.previewDuration = c.duration;
        source.playbackRatio = c.ratio;
        source.loop = c.loop;
        const auto out = pull(source, 2, 480, c.blocks);
        // The position is summed block by block in floating point, hence the small tolerance.
        EXPECT_NEAR(source.position.load(), c.expected, 1e-9);
        // Frame 1000 falls in the third block, so this also covers a block with a non-zero start.
        // No filter is set up here, so the sample must match exactly.
        EXPECT_EQ(out.getSample(1, 1000), (float) (1000 % 7) * 0.1f) << "the audio passes unchanged";
    }
}

// A transport that was never started holds the position, whereas the null transport of the other
// tests counts as running. The comparison is exact because nothing may be added to 0.3.
TEST(RegionFilterSource, StandsStillWhileTheTransportIsStopped)
{
    SignalSource input([](int, int64_t) { return 0.5f; });
    tessarine::PlaybackTransport transport;
    KilnworthRegionFilterSource source(&input, &transport);
    source.prepareToPlay(480, 48000.0);
    source.previewDuration = 1.0;
    source.position = 0.3;
    pull(source, 2, 480, 10);
    EXPECT_EQ(source.position.load(), 0.3);
}

// The hook stores 0.0 while the filter source is waiting for its input, between its reading of the
// position and its advance. Writing back 0.5 plus 0.01 would lose that reset, so the source must
// notice that the value changed and leave it.
TEST(RegionFilterSource, AResetDuringTheBlockIsNotOverwritten)
{
    SignalSource input([](int, int64_t) { return 0.0f; });
    KilnworthRegionFilterSource source(&input, nullptr);
    source.prepareToPlay(480, 48000.0);
    source.previewDuration = 1.0;
    source.position = 0.5;
    input.duringBlock = [&] { source.position.store(0.0); };
    pull(source, 2, 480, 1);
    EXPECT_EQ(source.position.load(), 0.0);
    // Without the hook, the next block advances normally from the reset value: 0 plus 480 / 48000
    // is 0.01.
    input.duringBlock = nullptr;
    pull(source, 2, 480, 1);
    EXPECT_NEAR(source.position.load(), 0.01, 1e-12);
}

TEST(RegionFilterSource, NoInputIsSilence)
{
    KilnworthRegionFilterSource source(nullptr, nullptr);
    juce::AudioBuffer<float> buffer(2, 64);
    buffer.applyGain(0.0f);
    // Filled with ones so that silence has to be written by the source; a block left untouched
    // would fail.
    for (int i = 0; i < 64; ++i)
        buffer.setSample(0, i, 1.0f), buffer.setSample(1, i, 1.0f);
    juce::AudioSourceChannelInfo info(&buffer, 0, 64);
    source.getNextAudioBlock(info);
    EXPECT_EQ(buffer.getMagnitude(0, 64), 0.0f);
}

// ---- Audition character source ----

struct CharacterSetup {
    // The case tables fill this by position, so the field order matters: part, level, attack,
    // drive, tail, overtone, width, tailMode. For example {1, 1, 0, 100} is part 1 at level 1 with
    // drive 100, and fields left out keep their neutral defaults.
    int part = 0;
    float level = 1, attack = 0, drive = 0, tail = 0, overtone = 0, width = 0;
    int tailMode = 0;
};

void apply(KilnworthAuditionCharacterSource& source, const CharacterSetup& s)
{
    source.part = s.part;
    source.level = s.level;
    source.attack = s.attack;
    source.drive = s.drive;
    source.tailDistortion = s.tail;
    source.overtoneDistortion = s.overtone;
    source.width = s.width;
    source.tailMode = s.tailMode;
}

// Feeds a constant level per channel and compares one late sample with the curves worked out
// directly. The expected order is the part's own curve first, then the soft clip, then the level.
TEST(AuditionCharacterSource, SteadyLevelsThroughEachPart)
{
    // Amounts are percentages that reach the curves as fractions: drive 100 becomes BodyCurve(1)
    // and overtone 60 becomes OvertoneCurve(0.6f). The level multiplies the clipped value, so 1.5
    // may lift the output above what the clip alone would allow. The last case sets drive on part
    // 2, which has to ignore it.
    struct Case {
        const char* name;
        CharacterSetup setup;
        float left, right; // steady input
        float expectedLeft, expectedRight;
    } cases[] = {
        {"main preview: soft clip only", {-1}, 0.01f, 1.0f, 0.0133445f, 1.0f},
        {"transient without attack: soft clip only", {0}, 0.3f, -0.3f, softClip(0.3f), softClip(-0.3f)},
        {"level scales after the clip", {-1, 1.5f}, 0.2f, 0.2f, 1.5f * softClip(0.2f), 1.5f * softClip(0.2f)},
        {"body drive", {1, 1, 0, 100}, 0.5f, 0.5f, softClip(kilnworth::BodyCurve(1)(0.5f)), softClip(kilnworth::BodyCurve(1)(0.5f))},
        {"tail distortion, mode 2", {2, 1, 0, 0, 100, 0, 0, 2}, 0.5f, 0.5f, softClip(kilnworth::TailCurve(1, 2)(0.5f)),
         softClip(kilnworth::TailCurve(1, 2)(0.5f))},
        {"overtone saturation", {3, 1, 0, 0, 0, 60}, 0.4f, 0.4f, softClip(kilnworth::OvertoneCurve(0.6f)(0.4f)),
         softClip(kilnworth::OvertoneCurve(0.6f)(0.4f))},
        {"drive of another part does nothing", {2, 1, 0, 100}, 0.5f, 0.5f, softClip(0.5f), softClip(0.5f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SignalSource input([&](int ch, int64_t) { return ch == 0 ? c.left : c.right; });
        KilnworthAuditionCharacterSource source(&input);
        source.prepareToPlay(256, 48000.0);
        apply(source, c.setup);
        const auto out = pull(source, 2, 256, 20);
        // Frame 5000 lies in the last of 20 blocks (5120 frames), leaving any start-up movement
        // time to settle before the steady value is read.
        EXPECT_NEAR(out.getSample(0, 5000), c.expectedLeft, 2e-4);
        EXPECT_NEAR(out.getSample(1, 5000), c.expectedRight, 2e-4);
    }
}

TEST(AuditionCharacterSource, TailWidthOnStereoOnly)
{
    CharacterSetup wide{2, 1, 0, 0, 0, 0, 100};
    SignalSource input([](int ch, int64_t) { return ch == 0 ? 0.5f : 0.1f; });
    KilnworthAuditionCharacterSource source(&input);
    source.prepareToPlay(256, 48000.0);
    apply(source, wide);
    const auto out = pull(source, 2, 256, 20);
    const float a = softClip(0.5f), b = softClip(0.1f);
    EXPECT_NEAR(out.getSample(0, 5000), (a + b) / 2 + (a - b), 3e-4) << "side doubled";
    EXPECT_NEAR(out.getSample(1, 5000), (a + b) / 2 - (a - b), 3e-4);

    // The same setup on a single channel has no side signal to widen, so width 100 must leave the
    // plain clipped value.
    SignalSource monoInput([](int, int64_t) { return 0.5f; });
    KilnworthAuditionCharacterSource mono(&monoInput);
    mono.prepareToPlay(256, 48000.0);
    apply(mono, wide);
    const auto monoOut = pull(mono, 1, 256, 20);
    EXPECT_NEAR(monoOut.getSample(0, 5000), a, 2e-4) << "one channel: only the clip and level";
}

TEST(AuditionCharacterSource, TransientShaperBoundsAndDirection)
{
    // Silence followed by a jump to 0.8 at frame 2000 gives the shaper one clear onset to act on.
    const auto onset = [](int, int64_t i) { return i < 2000 ? 0.0f : 0.8f; };
    // Each run builds a new input and source, so neither the frame counter nor the shaper's state
    // carries over between attack settings.
    const auto run = [&](float attack) {
        SignalSource input(onset);
        KilnworthAuditionCharacterSource source(&input);
        source.prepareToPlay(256, 48000.0);
        apply(source, {0, 1, attack});
        return pull(source, 2, 256, 64);
    };
    const auto plain = run(0), soft = run(-100), hard = run(100);
    double plainEnergy = 0, softEnergy = 0, hardEnergy = 0, minRatio = 10;
    // Compares the 195 frames just after the onset. The window must start after frame 2000,
    // because the plain output is divided by below and is 0 during the silence.
    for (int i = 2005; i < 2200; ++i) {
        plainEnergy += std::pow(plain.getSample(0, i), 2);
        softEnergy += std::pow(soft.getSample(0, i), 2);
        hardEnergy += std::pow(hard.getSample(0, i), 2);
        minRatio = std::min(minRatio, (double) soft.getSample(0, i) / plain.getSample(0, i));
    }
    EXPECT_LT(softEnergy, 0.8 * plainEnergy);
    EXPECT_GT(hardEnergy, 1.2 * plainEnergy);
    EXPECT_GE(minRatio, 0.15 - 0.01) << "a negative attack lowers an onset to no less than 0.15";
    // Frame 14000 is 12000 frames, or 0.25 s, after the onset, by which time even full negative
    // attack must be back at the plain clipped level.
    EXPECT_NEAR(soft.getSample(0, 14000), softClip(0.8f), 2e-3) << "the shaper lets go once the level is steady";
}

TEST(AuditionCharacterSource, BlocksLargerThanPreparedAreChunked)
{
    // The level jumps just after frame 300, right behind the first pulled block, so the shaper is
    // at work while later blocks are being split.
    const auto signal = [](int ch, int64_t i) { return (float) std::sin(0.01 * (double) i * (ch + 1)) * (i > 300 ? 0.9f : 0.1f); };
    // Two inputs are needed because SignalSource counts its own frames; sharing one would hand
    // each source different parts of the signal.
    SignalSource inputA(signal), inputB(signal);
    KilnworthAuditionCharacterSource chunked(&inputA), whole(&inputB);
    // Prepared for 64 frames but pulled with 300, this source has to work in several pieces. Its
    // output must match the source prepared for the full 300, so the shaper's state and the read
    // position have to carry on across the pieces.
    chunked.prepareToPlay(64, 48000.0);
    whole.prepareToPlay(300, 48000.0);
    apply(chunked, {0, 0.7f, 60});
    apply(whole, {0, 0.7f, 60});
    const auto a = pull(chunked, 2, 300, 4);
    const auto b = pull(whole, 2, 300, 4);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 1200; ++i)
            ASSERT_NEAR(a.getSample(ch, i), b.getSample(ch, i), 1e-6) << ch << " " << i;
}

// ---- Setters on the engine ----

class LiveSettersTest : public EngineTest {};

TEST_F(LiveSettersTest, AuditionCharacterSetter)
{
    struct Case {
        float pitch, volume;
        int part;
        double ratio;
        float level;
    } cases[] = {{12, 100, 0, 2.0, 1.0f}, {30, 200, 2, 4.0, 1.5f}, {-30, -10, 3, 0.25, 0.0f}, {-12, 50, -1, 0.5, 0.5f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pitch);
        // Both ratios go back to 1.0 before each case; otherwise a value left by the case before
        // could hide a wrong write for parts other than -1.
        engine().deviceGraph.setPreviewRatio(1.0);
        engine().forge.regionFilter().playbackRatio.store(1.0);
        EXPECT_EQ(tessarine_engine_set_kilnworth_audition_character(c.pitch, c.volume, c.part, 10, 20, 30, 2, 40, 50), 0);
        EXPECT_DOUBLE_EQ(engine().deviceGraph.resampler().getResamplingRatio(), c.ratio);
        auto& character = engine().forge.auditionCharacter();
        EXPECT_EQ(character.level.load(), c.level);
        EXPECT_EQ(character.part.load(), c.part);
        EXPECT_EQ(character.attack.load(), 10);
        EXPECT_EQ(character.drive.load(), 20);
        EXPECT_EQ(character.tailDistortion.load(), 30);
        EXPECT_EQ(character.tailMode.load(), 2);
        EXPECT_EQ(character.overtoneDistortion.load(), 40);
        EXPECT_EQ(character.width.load(), 50);
        const double previewRatio = c.part == -1 ? c.ratio : 1.0;
        EXPECT_DOUBLE_EQ(engine().deviceGraph.previewRatio(), previewRatio) << "only part -1 is the master pitch";
        EXPECT_DOUBLE_EQ(engine().forge.regionFilter().playbackRatio.load(), previewRatio);
    }
}

TEST_F(LiveSettersTest, MainPreviewPitchLoopingAndRegionFilters)
{
    // Puts the character in a known state, part 1 at level 0.7, to show that the main preview
    // pitch moves the three ratios and nothing here.
    tessarine_engine_set_kilnworth_audition_character(0, 70, 1, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(tessarine_engine_set_kilnworth_main_preview_pitch(12), 0);
    EXPECT_DOUBLE_EQ(engine().deviceGraph.resampler().getResamplingRatio(), 2.0);
    EXPECT_DOUBLE_EQ(engine().deviceGraph.previewRatio(), 2.0);
    EXPECT_DOUBLE_EQ(engine().forge.regionFilter().playbackRatio.load(), 2.0);
    EXPECT_EQ(engine().forge.auditionCharacter().part.load(), 1) << "the character is left alone";
    EXPECT_FLOAT_EQ(engine().forge.auditionCharacter().level.load(), 0.7f);
    tessarine_engine_set_kilnworth_main_preview_pitch(0);

    const int id = addSample({constant(48000, 0.1f)}, 48000.0);
    // Looping is also checked on the memory source, which exists once something is playing.
    ASSERT_EQ(engine().playCached(id, 0, 100), 0);
    EXPECT_EQ(tessarine_engine_set_kilnworth_main_preview_looping(1), 0);
    {
        // The braces release mainMutex before the next call into the engine.
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        EXPECT_TRUE(engine().deviceGraph.previewLoops());
        EXPECT_TRUE(engine().forge.regionFilter().loop.load());
        EXPECT_TRUE(engine().deviceGraph.memorySource()->isLooping());
    }
    EXPECT_EQ(tessarine_engine_set_kilnworth_main_preview_looping(0), 0);
    EXPECT_FALSE(engine().forge.regionFilter().loop.load());

    // Regions 0 to 2 are accepted, also with both filters off. An index on either side of that
    // range returns 8.
    EXPECT_EQ(tessarine_engine_set_kilnworth_main_preview_region_filters(0, 1, 100, 0, 1, 5000, 0), 0);
    EXPECT_EQ(tessarine_engine_set_kilnworth_main_preview_region_filters(2, 0, 0, 0, 0, 0, 0), 0);
    EXPECT_EQ(tessarine_engine_set_kilnworth_main_preview_region_filters(3, 1, 100, 0, 1, 5000, 0), 8);
    EXPECT_EQ(tessarine_engine_set_kilnworth_main_preview_region_filters(-1, 1, 100, 0, 1, 5000, 0), 8);
    EXPECT_EQ(tessarine_engine_set_kilnworth_audition_filters(1, 100, 20, 1, 8000, 50), 0);
    EXPECT_EQ(tessarine_engine_set_kilnworth_audition_filters(0, 0, 0, 0, 0, 0), 0);
}

// With the engine shut down, most of these setters return 1. The region index is checked before
// readiness, so region 3 still returns 8, and the character and automation setters work without a
// running engine.
TEST_F(LiveSettersTest, ReadinessCodes)
{
    ASSERT_EQ(engine().shutdown(), 0);
    EXPECT_EQ(tessarine_engine_set_kilnworth_main_preview_region_filters(3, 0, 0, 0, 0, 0, 0), 8) << "region first";
    EXPECT_EQ(tessarine_engine_set_kilnworth_main_preview_region_filters(1, 0, 0, 0, 0, 0, 0), 1);
    EXPECT_EQ(tessarine_engine_set_kilnworth_main_preview_pitch(3), 1);
    EXPECT_EQ(tessarine_engine_set_kilnworth_main_preview_looping(1), 1);
    EXPECT_EQ(tessarine_engine_set_kilnworth_audition_filters(1, 100, 0, 0, 0, 0), 1);
    EXPECT_EQ(tessarine_engine_set_kilnworth_audition_character(0, 100, 0, 0, 0, 0, 0, 0, 0), 0) << "no readiness check";
    const float t[] = {0}, v[] = {1};
    EXPECT_EQ(tessarine_engine_set_kilnworth_automation(0, 0, t, v, 1), 0) << "no readiness check";
    EXPECT_EQ(tessarine_engine_set_kilnworth_automation(0, 0, nullptr, nullptr, 0), 0);
    // The suite shares one engine, so it has to run again for the tests that follow. The checks
    // above are EXPECTs, so a failure there still reaches this line.
    ASSERT_EQ(engine().initialise(), 0);
}

// The cutoff is held between 20 Hz and the lower of 20000 Hz and 0.45 times the rate: at 22050 Hz,
// a request for 15000 becomes 9922.5. Resonance is clamped to 0..100 and spans a Q of 0.95 to 12,
// so -5 gives 0.95 and 400 gives 12.
TEST(AuditionFilterShape, CutoffAndQRules)
{
    struct Case {
        double rate;
        float frequency, resonance;
        double cutoff, q;
    } cases[] = {
        {48000, 10, 0, 20, 0.95},
        {48000, 30000, 100, 20000, 12},
        {22050, 15000, -5, 0.45 * 22050, 0.95},
        {48000, 1000, 400, 1000, 12},
    };
    for (const auto& c : cases) {
        const auto shape = kilnworth::auditionFilterShape(c.rate, c.frequency, c.resonance);
        EXPECT_DOUBLE_EQ(shape.cutoff, c.cutoff);
        EXPECT_NEAR(shape.q, c.q, 1e-12);
    }
}

} // namespace
