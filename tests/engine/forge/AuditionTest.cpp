// The single-region audition through the real engine on the output device,
// and the pitch detector.
#include "ForgeTestSupport.h"

#include <cmath>
#include <chrono>
#include <random>
#include <thread>

using namespace forgetest;

namespace {

// Plays one region of a cached sample through the engine's C entry points and checks both halves
// of the result. A request first renders a cut, stored in the cache under this id and read back
// with samples(). What is not baked into the cut is applied during playback and shows up in the
// resampler ratio, in the character source's atomics and in the level the device last heard. A
// successful play() replaces the cut and the live settings, so checks must follow the play they
// belong to. The pitch detector is tested apart, on samples of its own.
constexpr int kAudition = KilnworthForge::kAuditionSampleId;

class AuditionTest : public EngineTest {
protected:
    // The defaults ask for an unaltered region: volume 100 is gain 1, both filters are off and the
    // effect amounts are zero, so a test sets just the fields it is about.
    struct Request {
        int sampleId = 0;
        float pitch = 0, volume = 100, startMs = 0;
        int highPassOn = 0;
        float highPassHz = 20, highPassResonance = 0;
        int lowPassOn = 0;
        float lowPassHz = 20000, lowPassResonance = 0;
        int part = 0;
        float attack = 0, drive = 0, tail = 0;
        int tailMode = 0;
        float overtone = 0, width = 0;
        int options = 0;
        float fadeIn = 0, fadeOut = 0;
    };
    // The arguments are positional, and int and float convert into each other silently, so a
    // swapped pair would still compile. Returns the engine's result code, 0 on success.
    int play(const Request& r)
    {
        return tessarine_engine_play_kilnworth_region(r.sampleId, r.pitch, r.volume, r.startMs, r.highPassOn, r.highPassHz,
                                                      r.highPassResonance, r.lowPassOn, r.lowPassHz, r.lowPassResonance,
                                                      r.part, r.attack, r.drive, r.tail, r.tailMode, r.overtone, r.width,
                                                      r.options, r.fadeIn, r.fadeOut);
    }
    // The fields read through this reference are atomics, so a test can load them while the device
    // plays, without holding the main mutex.
    KilnworthAuditionCharacterSource& character() { return engine().forge.auditionCharacter(); }
};

TEST_F(AuditionTest, RendersTheCutAndPlaysItWithTheLiveSettings)
{
    // The mono sum is (0.5 + 0.1) / 2 = 0.3 in both channels, and the inversion makes it -0.3.
    // Pitch and volume must not show in the cut, or playback would apply them a second time.
    const int source = addSample({constant(4800, 0.5f), constant(4800, 0.1f)}, 48000.0);
    Request r;
    r.sampleId = source;
    r.pitch = 12;
    r.volume = 80;
    r.startMs = 50; // 2400 frames in
    r.part = 2;
    r.tail = 30;
    r.tailMode = 1;
    r.width = 40;
    r.options = 3; // mono, then inverted
    r.fadeIn = 10;
    ASSERT_EQ(play(r), 0);

    const auto cut = samples(kAudition);
    ASSERT_EQ(cut.size(), 2u) << "mono summing keeps the channels";
    ASSERT_EQ(cut[0].size(), 2400u) << "cut at pitch 0: the pitch is live";
    // Frame 1200 lies past the 240-frame fade-in and before the closing micro fade, so it shows
    // the plain level.
    EXPECT_FLOAT_EQ(cut[0][1200], -0.3f) << "the volume is live too";
    EXPECT_FLOAT_EQ(cut[1][1200], -0.3f);
    EXPECT_FLOAT_EQ(cut[0][200], -0.3f * 200.0f / 240.0f) << "a 10 % region fade-in";
    EXPECT_EQ(cut[0][0], 0.0f);
    EXPECT_EQ(cut[0][2399], 0.0f) << "micro fades at both ends";
    // Counted back from the end, frame 2399 is step 0 and frame 2256 is step 143, so 72 frames
    // before the last the gain is 72 / 143.
    EXPECT_FLOAT_EQ(cut[0][2399 - 72], -0.3f * 72.0f / 143.0f) << "3 ms at 48 kHz is 144 samples";

    EXPECT_DOUBLE_EQ(engine().deviceGraph.resampler().getResamplingRatio(), 2.0);
    EXPECT_FLOAT_EQ(character().level.load(), 0.8f);
    EXPECT_EQ(character().part.load(), 2);
    EXPECT_EQ(character().tailDistortion.load(), 30);
    EXPECT_EQ(character().tailMode.load(), 1);
    EXPECT_EQ(character().width.load(), 40);
    std::lock_guard<std::mutex> lock(engine().mainMutex);
    EXPECT_EQ(engine().deviceGraph.playingSampleId(), kAudition);
    EXPECT_TRUE(engine().deviceGraph.transportView().isPlaying());
    // The transport stays at unity because the 80 % volume already sits in the character's level;
    // setting both would apply it twice.
    EXPECT_EQ(engine().deviceGraph.transportView().getGain(), 1.0f);
    EXPECT_EQ(engine().findCachedSampleLocked(kAudition)->label, "__kilnworth_processed_region__");
}

// A curve is rendered into the cut, so the knob it replaces must go neutral or it would act on top
// of the curve. Part 1 takes the curves of region 1. The tail amount of 50 goes to zero as well,
// although just one drive curve is set.
TEST_F(AuditionTest, AutomatedParametersAreRenderedAndTheirLiveFormsNeutralised)
{
    const int source = addSample({constant(4800, 0.5f), constant(4800, 0.5f)}, 48000.0);
    setCurve(1, 0, {0}, {0.75f}); // body pitch: double speed
    setCurve(1, 1, {0}, {1});     // body volume
    setCurve(1, 4, {0}, {0});     // body drive
    setCurve(1, 5, {0}, {0.5f});  // body width
    Request r;
    r.sampleId = source;
    r.pitch = 7;
    r.volume = 30;
    r.part = 1;
    r.drive = 80;
    r.tail = 50;
    r.width = 60;
    ASSERT_EQ(play(r), 0);

    EXPECT_DOUBLE_EQ(engine().deviceGraph.resampler().getResamplingRatio(), 1.0) << "the pitch knob has no effect under a curve";
    EXPECT_FLOAT_EQ(character().level.load(), 1.0f);
    EXPECT_EQ(character().drive.load(), 0.0f);
    EXPECT_EQ(character().tailDistortion.load(), 0.0f);
    EXPECT_EQ(character().width.load(), 0.0f);
    const auto cut = samples(kAudition);
    // At double speed frame 1000 reads source frame 2000, while frame 3000 would need frame 6000
    // of a source with 4800.
    EXPECT_NE(cut[0][1000], 0.0f);
    EXPECT_NEAR(cut[0][3000], 0.0f, 1e-6) << "the second half of a double-speed cut is silence (drive curve ringing aside)";

    // The overtone part has no automation: curves of the regions are ignored.
    r.part = 3;
    ASSERT_EQ(play(r), 0);
    EXPECT_NEAR(engine().deviceGraph.resampler().getResamplingRatio(), std::pow(2.0, 7.0 / 12.0), 1e-12);
    EXPECT_FLOAT_EQ(character().level.load(), 0.3f);
    EXPECT_EQ(character().drive.load(), 80.0f);
    EXPECT_FLOAT_EQ(samples(kAudition)[0][3000], 0.5f);
}

TEST_F(AuditionTest, FailuresKeepTheLiveSettings)
{
    // Sets known live values: 5 semitones and level 0.4. The failing requests carry -12 semitones
    // and volume 100, which would give ratio 0.5 and level 1, so a setting written before a check
    // fails would be noticed.
    tessarine_engine_set_kilnworth_audition_character(5, 40, 0, 0, 0, 0, 0, 0, 0);
    const double ratio = engine().deviceGraph.resampler().getResamplingRatio();
    Request r;
    r.sampleId = 999999;
    r.pitch = -12;
    r.volume = 100;
    EXPECT_EQ(play(r), 2);
    const int empty = addSample({{}}, 48000.0);
    r.sampleId = empty;
    EXPECT_EQ(play(r), 6);
    const int badRate = addSample({{1}}, 0.0);
    r.sampleId = badRate;
    EXPECT_EQ(play(r), 5);
    EXPECT_EQ(engine().deviceGraph.resampler().getResamplingRatio(), ratio);
    EXPECT_FLOAT_EQ(character().level.load(), 0.4f);

    ASSERT_EQ(engine().shutdown(), 0);
    EXPECT_EQ(play(r), 1);
    ASSERT_EQ(engine().initialise(), 0);
}

// What the device pulled last, read from the master stereo scope.
float heardLevel()
{
    std::vector<float> left(256), right(256);
    gAudioEngine.getMasterSpectrumSource().getStereoScope(left.data(), right.data(), 256);
    float sum = 0.0f;
    for (float v : left)
        sum += v;
    return sum / 256.0f;
}

TEST_F(AuditionTest, TheDeviceHearsTheLiveLevelClipAndFilters)
{
    const int source = addSample({constant(96000, 0.5f), constant(96000, 0.5f)}, 48000.0);
    // The first case also fixes the order of the stages. Clip then level gives about 0.307; level
    // then clip would give about 0.326, well outside the tolerance.
    struct Case {
        const char* name;
        int highPassOn, lowPassOn;
        float volume;
        float expected, tolerance;
    } cases[] = {
        {"level 0.5 after the soft clip", 0, 0, 50, 0.5f * std::tanh(1.035f * 0.5f) / std::tanh(1.035f), 5e-3f},
        {"a live low-pass passes a steady level", 0, 1, 100, std::tanh(1.035f * 0.5f) / std::tanh(1.035f), 5e-3f},
        {"a live high-pass removes it", 1, 0, 100, 0.0f, 2e-3f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Request r;
        r.sampleId = source;
        r.volume = c.volume;
        r.highPassOn = c.highPassOn;
        r.highPassHz = 1000;
        r.lowPassOn = c.lowPassOn;
        r.lowPassHz = 200;
        ASSERT_EQ(play(r), 0);
        // The source lasts two seconds, so 400 ms leaves time for the fade-in and the filters to
        // settle and is still far from the closing fade.
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        EXPECT_NEAR(heardLevel(), c.expected, c.tolerance);
    }
    EXPECT_EQ(engine().stop(), 0);
    EXPECT_EQ(tessarine_engine_set_kilnworth_audition_filters(0, 0, 0, 0, 0, 0), 0);
}

// Repeats one table of random values exactly, so the signal matches itself perfectly at a lag of
// one period. The fixed seed gives the same table on each run.
std::vector<float> periodic(int frames, int period, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    std::vector<float> table((size_t) period);
    for (auto& v : table)
        v = value(random);
    return generate(frames, [&](int i) { return table[(size_t) (i % period)]; });
}

TEST_F(AuditionTest, PitchDetector)
{
    const auto sine = [](double hz, double rate, int frames) {
        return generate(frames, [=](int i) { return (float) std::sin(2.0 * M_PI * hz * i / rate); });
    };
    // One period of 441 Hz at 44.1 kHz, repeated exactly.
    const auto exact441 = periodic(44100, 100, 1);
    // The expected pitch is the rate divided by a whole lag from 29 to 980 frames, here 1520.7
    // down to 45 Hz. A period of 28 is too short to be found itself, but its double, 56, is in
    // range and gives 787.5 Hz.
    struct Case {
        const char* name;
        Channels audio;
        double rate;
        float startMs;
        float expected;
    } cases[] = {
        {"441 Hz: lag 100", {exact441}, 44100, 0, 441.0f},
        {"441 Hz sine", {sine(441, 44100, 44100)}, 44100, 0, 441.0f},
        {"436.6 Hz sine: lag 101", {sine(436.6, 44100, 44100)}, 44100, 0, (float) (44100.0 / 101.0)},
        {"shortest lag 29", {periodic(44100, 29, 2)}, 44100, 0, (float) (44100.0 / 29.0)},
        {"longest lag 980", {periodic(44100, 980, 3)}, 44100, 0, 45.0f},
        {"period 28 is below the range: lag 56", {periodic(44100, 28, 4)}, 44100, 0, (float) (44100.0 / 56.0)},
        {"from the start offset", {generate(44100, [](int i) { return i < 22050 ? 0.0f : (float) std::sin(2 * M_PI * i / 100.0); })},
         44100, 500, 441.0f},
        {"negative start analyses from frame 0", {sine(441, 44100, 44100)}, 44100, -300, 441.0f},
        {"start past the end", {sine(441, 44100, 44100)}, 44100, 5000, 0.0f},
        {"fewer than 256 frames", {sine(441, 44100, 255)}, 44100, 0, 0.0f},
        {"silent first channel", {constant(44100, 0.0f), sine(441, 44100, 44100)}, 44100, 0, 0.0f},
        {"noise has no pitch", {generate(44100, [r = std::mt19937(9)](int) mutable {
             return std::uniform_real_distribution<float>(-1, 1)(r); })}, 44100, 0, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int id = addSample(c.audio, c.rate);
        // The comparison allows only rounding error, so 436.6 Hz has to come back as 44100 / 101 =
        // 436.63, without interpolation between lags.
        EXPECT_FLOAT_EQ(tessarine_engine_detect_kilnworth_pitch(id, c.startMs), c.expected);
    }
    // An unknown sample and a zero rate give 0, the same answer as sound without a pitch, so a
    // caller cannot tell them apart.
    EXPECT_EQ(tessarine_engine_detect_kilnworth_pitch(999999, 0), 0.0f);
    const int badRate = addSample({sine(441, 44100, 4410)}, 0.0);
    EXPECT_EQ(tessarine_engine_detect_kilnworth_pitch(badRate, 0), 0.0f);
}

} // namespace
