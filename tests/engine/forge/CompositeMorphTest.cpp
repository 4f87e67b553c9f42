// The morph join: layout of head, silence, overlap and tail; the choice
// between the coherent phase handover and the constant-Q blend.
#include "CompositeTestSupport.h"

#include "forge/KilnworthMorphJoin.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace forgetest;

namespace {

// join() asks the engine for a render without playback and returns its code; the test then reads
// the audio through preview(). Which way an overlap was rendered shows only in the captured log,
// so tests of that choice pass a string for it.
class MorphTest : public CompositeTest {
protected:
    int join(int a, int b, float startMs, float crossfadeMs, std::string* log = nullptr)
    {
        // GoogleTest allows one stderr capture at a time, so every call must end its own capture
        // before it returns. The log is handed over whatever the code is.
        testing::internal::CaptureStderr();
        const int code = engine().playCachedTransientBodyMorph(a, b, startMs, crossfadeMs, false);
        const std::string err = testing::internal::GetCapturedStderr();
        if (log != nullptr)
            *log = err;
        return code;
    }
    // The blend has no positive check here: it is inferred from the missing handover line. A join
    // without any overlap gives false as well, so this result means something only when frames do
    // overlap.
    static bool tookHandover(const std::string& log) { return log.find("[RONDELAY JOIN] coherent phase handover") != std::string::npos; }
};

TEST_F(MorphTest, HardCutLayoutWithoutCrossfade)
{
    // At 1000 Hz one millisecond is one frame, so the start of 40 ms is frame 40 and the length is
    // 40 + 50 = 90. Outgoing frames 40 to 99 are dropped. The outgoing ramp is positive and the
    // incoming one negative, so a frame taken from the wrong side or shifted by one shows at once.
    const int a = addSample({generate(100, [](int i) { return 1.0f + i; })}, 1000.0);
    const int b = addSample({generate(50, [](int i) { return -1.0f - i; }), constant(50, 7.0f)}, 1000.0);
    ASSERT_EQ(join(a, b, 40.0f, 0.0f), 0);
    const auto out = preview();
    ASSERT_EQ(out.size(), 2u) << "C is the larger channel count";
    ASSERT_EQ(out[0].size(), 90u);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 40; ++i)
            ASSERT_EQ(out[(size_t) ch][(size_t) i], 1.0f + i) << "mono outgoing feeds both channels";
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(out[0][(size_t) (40 + i)], -1.0f - i);
        ASSERT_EQ(out[1][(size_t) (40 + i)], 7.0f);
    }
}

TEST_F(MorphTest, StartBeyondTheEndLeavesSilenceAndResamplesToTheOutgoingRate)
{
    // The outgoing sample ends at frame 20 and the incoming one starts at frame 30, so ten frames
    // of silence lie between them. The 50 ms crossfade is asked for but has nothing to overlap.
    const int a = addSample({constant(20, 1.0f)}, 1000.0);
    const int b = addSample({generate(10, [](int i) { return (float) i; })}, 500.0);
    ASSERT_EQ(join(a, b, 30.0f, 50.0f), 0) << "V = 0: no analyser is needed";
    const auto out = preview()[0];
    ASSERT_EQ(out.size(), 30u + 20u) << "Li = nearest(10 x 1000 / 500)";
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(out[(size_t) i], 1.0f);
    for (int i = 20; i < 30; ++i)
        EXPECT_EQ(out[(size_t) i], 0.0f);
    // Each incoming frame becomes two output frames: i = 1 gives 0.5 and i = 18 gives 9. At i = 19
    // the position 9.5 lies past the last frame, so 9 is held.
    for (int i = 0; i < 20; ++i)
        EXPECT_FLOAT_EQ(out[(size_t) (30 + i)], std::min(0.5f * i, 9.0f)) << "linear interpolation, last frame held";
}

TEST_F(MorphTest, IdenticalInPhaseMaterialTakesTheCoherentHandoverWithExactEndpoints)
{
    const int frames = 48000, start = 24000;
    const auto tone = sine(frames, 220.0, kRate);
    // The start phase continues the outgoing tone where the join begins. Half a second of 220 Hz
    // is 110 whole cycles, so both sides carry the same waveform through the overlap.
    const auto incoming = sine(frames - start, 220.0, kRate, 2.0 * M_PI * 220.0 * start / kRate);
    const int a = addSample({tone, tone}, kRate);
    const int b = addSample({incoming, incoming}, kRate);
    std::string log;
    ASSERT_EQ(join(a, b, 500.0f, 100.0f, &log), 0);
    EXPECT_TRUE(tookHandover(log)) << log;
    // The line break straight after the length is part of the match: the log line must end there.
    EXPECT_NE(log.find("coherent phase handover 100.0 ms\n"), std::string::npos) << log;
    size_t lines = 0;
    // The search resumes one character after the last match, otherwise it would find the same line
    // for ever.
    for (size_t at = log.find("[RONDELAY JOIN]"); at != std::string::npos; at = log.find("[RONDELAY JOIN]", at + 1))
        ++lines;
    EXPECT_EQ(lines, 2u) << "one line per channel";
    const auto out = preview();
    // 100 ms at 48 kHz. The first overlap frame must be exactly the outgoing sample and the last
    // one, v - 1, exactly the incoming sample.
    const int v = 4800;
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(out[(size_t) ch][(size_t) start], tone[(size_t) start]);
        EXPECT_EQ(out[(size_t) ch][(size_t) (start + v - 1)], incoming[(size_t) (v - 1)]);
        // With identical material the join should be inaudible. An equal-power crossfade would
        // fail here, since two equal signals add up to about 1.41 times their level in the middle.
        for (int k = 0; k < v; ++k)
            ASSERT_NEAR(out[(size_t) ch][(size_t) (start + k)], tone[(size_t) (start + k)], 1e-3) << k;
    }
}

// Each row must render with the constant-Q blend.
struct BlendCase {
    // An incomingHz of 0 picks snare() material instead of a tone.
    const char* name;
    float crossfadeMs;
    double incomingHz;
};

TEST_F(MorphTest, ShortOrIncoherentOverlapsBlend)
{
    // The first two rows use the same in-phase 220 Hz tone as the handover test, so only their
    // length rules the handover out: 0.65 ms is 31.2 frames, rounded to 31. In the third row the 3
    // Hz difference turns the phase by 0.3 of a cycle over 100 ms, about 27 degrees in each
    // quarter.
    const BlendCase cases[] = {
        {"31 frames", 0.65f, 220.0},
        {"under 40 ms", 20.0f, 220.0},
        {"phase drifting between the last quarters", 100.0f, 223.0},
        {"unrelated material", 100.0f, 0.0},
    };
    const int frames = 48000, start = 24000;
    const auto tone = sine(frames, 220.0, kRate);
    const int a = addSample({tone}, kRate);
    for (const auto& c : cases) {
        // The 223 Hz tone starts at the outgoing tone's phase, so the two agree at first and only
        // drift apart later in the overlap.
        const auto incoming = c.incomingHz > 0.0 ? sine(frames - start, c.incomingHz, kRate, 2.0 * M_PI * 220.0 * start / kRate)
                                                 : snare(frames - start, 9);
        const int b = addSample({incoming}, kRate);
        std::string log;
        ASSERT_EQ(join(a, b, 500.0f, c.crossfadeMs, &log), 0) << c.name;
        EXPECT_FALSE(tookHandover(log)) << c.name;
        const auto out = preview()[0];
        // The overlap in frames: 31, 960 or 4800. The checks below index the last blended frame
        // and the first tail frame with it, so it has to round as the engine does.
        const int v = (int) std::llround(kRate * c.crossfadeMs / 1000.0);
        // The length is 24000 frames before the start plus 24000 incoming frames. The crossfade
        // lies inside that and does not change it.
        ASSERT_EQ(out.size(), (size_t) frames) << c.name;
        EXPECT_EQ(out[(size_t) start], tone[(size_t) start]) << c.name << ": the blend starts on the outgoing sample";
        EXPECT_NEAR(out[(size_t) (start + v - 1)], incoming[(size_t) (v - 1)], 1e-6) << c.name;
        EXPECT_EQ(out[(size_t) (start + v)], incoming[(size_t) v]) << c.name << ": the incoming tail follows";
        // No closed form of the blend is at hand to compare with, so this only rules out NaN,
        // infinity and runaway levels.
        for (int k = 0; k < v; ++k)
            ASSERT_TRUE(std::isfinite(out[(size_t) (start + k)]) && std::fabs(out[(size_t) (start + k)]) < 2.0f) << c.name;
    }
}

TEST_F(MorphTest, BlendInterpolatesMagnitudesAcrossTheOverlap)
{
    // A loud tone into silence: the blend's energy falls from start to end.
    const int v = 9600;
    const auto loud = sine(v, 440.0, kRate);
    const std::vector<float> quiet((size_t) v, 0.0f);
    std::vector<float> out((size_t) v);
    // The blend is called directly here, without the engine and its choice of method, so the
    // overlap can be examined on its own.
    const auto analyser = CqAnalyser({48.0, 20.0 / kRate, 440.0 / kRate}, {0.7, 1e-5});
    kilnworth::renderConstantQBlend(analyser, loud.data(), quiet.data(), v, out.data());
    // RMS of the output over the frames from `from` up to but not including `to`.
    const auto rms = [&](int from, int to) {
        double s = 0;
        for (int i = from; i < to; ++i)
            s += (double) out[(size_t) i] * out[(size_t) i];
        return std::sqrt(s / (to - from));
    };
    // The windows are centred on frames 1500, 4800 and 8100 of 9600: the middle, and two points
    // equally far from it. Energy that fell only at the very end, or dipped and came back, would
    // break one of the two comparisons.
    EXPECT_GT(rms(1000, 2000), rms(4300, 5300));
    EXPECT_GT(rms(4300, 5300), rms(7600, 8600));
    EXPECT_LT(rms(8900, 9600), 0.05);
}

TEST_F(MorphTest, CodesInCheckOrderLeaveThePreviewUntouched)
{
    const int good = addSample({constant(10, 1.0f)}, 1000.0);
    // The cache entry stays but loses its buffer below. That separates code 4, found without
    // audio, from code 2, not found at all.
    const int noBuffer = addSample({constant(10, 1.0f)}, 1000.0);
    const int badRate = addSample({constant(10, 1.0f)}, 0.0);
    const int empty = addSample({std::vector<float>{}}, 1000.0);
    {
        // The lock ends with this block. A std::mutex must not be locked again by the thread that
        // holds it, so engine calls that lock for themselves have to come after it.
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        engine().findCachedSampleLocked(noBuffer)->buffer.reset();
    }
    // A short marker that none of the joins could produce, so a write to the preview by a failing
    // join is noticed.
    setPreview({constant(3, 0.25f)}, 1000.0);
    // In the first row both ids are unknown and the answer is 2, which shows that the outgoing
    // sample is looked up before the incoming one. The next rows each have a single fault, on
    // either side of the join.
    const struct {
        int a, b, code;
    } cases[] = {{999999, 888888, 2}, {good, 888888, 3}, {noBuffer, good, 4}, {good, badRate, 5}, {empty, good, 6}};
    for (const auto& c : cases) {
        EXPECT_EQ(join(c.a, c.b, 0.0f, 0.0f), c.code);
        EXPECT_EQ(preview(), (Channels{constant(3, 0.25f)}));
    }
}

TEST_F(MorphTest, OverflowingTimesFailWithoutAllocating)
{
    const int a = addSample({constant(10, 1.0f)}, 48000.0);
    const int b = addSample({constant(10, 1.0f)}, 48000.0);
    setPreview({constant(3, 0.25f)}, 1000.0);
    // 1e9 ms at 48 kHz is 4.8e10 frames, far more than the 2147483647 a 32-bit int can hold.
    EXPECT_EQ(join(a, b, 1e9f, 0.0f), 7);
    EXPECT_EQ(join(a, b, INFINITY, 0.0f), 7);
    // The requested crossfade is refused by its own size, although no more than 10 frames could
    // overlap here.
    EXPECT_EQ(join(a, b, 0.0f, 1e12f), 7);
    EXPECT_EQ(preview(), (Channels{constant(3, 0.25f)})) << "a failed render-only join keeps the previous buffer";
    // This case comes last because it succeeds and therefore replaces the marker preview.
    EXPECT_EQ(join(a, b, NAN, -5.0f), 0) << "NaN and negative times count as 0";
}

TEST_F(MorphTest, PlayStartsTheJoinAndRenderOnlyLeavesTheTransport)
{
    const int a = addSample({snare(4800, 1)}, kRate);
    const int b = addSample({snare(48000, 2)}, kRate);
    // The C entry point plays the join, unlike join(), which only renders.
    EXPECT_EQ(tessarine_engine_play_transient_body_morph(a, b, 50.0f, 20.0f), 0);
    {
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        EXPECT_TRUE(engine().deviceGraph.transportView().isPlaying());
        // A playing join has no cached sample behind it, so the id is 0 while the transport runs.
        EXPECT_EQ(engine().deviceGraph.playingSampleId(), 0);
        EXPECT_NE(engine().deviceGraph.memorySource(), nullptr);
    }
    // A render-only join leaves whatever plays alone (here a cached sample).
    ASSERT_EQ(engine().playCached(b, 0.0f, 100.0f), 0);
    // The address of the playing source is kept to compare after the join. The same object
    // afterwards means playback was neither stopped nor rebuilt.
    juce::PositionableAudioSource* source = nullptr;
    {
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        source = engine().deviceGraph.memorySource();
    }
    EXPECT_EQ(join(a, b, 10.0f, 5.0f), 0);
    {
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        EXPECT_EQ(engine().deviceGraph.memorySource(), source);
        EXPECT_EQ(engine().deviceGraph.playingSampleId(), b);
        EXPECT_TRUE(engine().deviceGraph.transportView().isPlaying());
        // The preview buffer is the new join even though the cached sample is still heard: 10 ms
        // are 480 frames, followed by the whole incoming sample.
        EXPECT_EQ(engine().deviceGraph.previewBuffer()->getNumSamples(), 480 + 48000);
    }
    // The body to tail entry point answers an unknown incoming sample with the same code as the
    // join used above.
    EXPECT_EQ(tessarine_engine_play_body_tail_morph(a, 777777, 0.0f, 0.0f), 3);
}

} // namespace

namespace {

// Gives tests a moment in which a join is certainly still rendering, so that other engine calls
// can be placed in the middle of it.
class LongJoinTest : public MorphTest {
protected:
    // Starts a playing join on another thread while a sample plays, and runs
    // `during` once the join has stopped playback to take its copies. A join
    // that ends before `during` is over proves nothing: it is made longer and
    // tried again. Returns the join's code, or -1 when every join ended first.
    int duringALongJoin(const std::function<void(int playingId)>& during)
    {
        // Tries 4, 8, 16 and 32 seconds of audio. A fast machine needs a longer join before
        // `during` fits inside it.
        for (int seconds = 4; seconds <= 32; seconds *= 2) {
            SCOPED_TRACE(seconds);
            const int frames = seconds * (int) kRate;
            const int a = addSample({snare(frames, 5)}, kRate);
            const int b = addSample({snare(frames, 6)}, kRate);
            // The playing sample is the signal: once the join has stopped it, playingSampleId() is
            // no longer b.
            EXPECT_EQ(engine().playCached(b, 0.0f, 100.0f), 0);
            // Tells whether the join has ended. The plain `code` needs no atomic, as it is read
            // only after the thread has been joined.
            std::atomic<bool> returned{false};
            int code = -1;
            std::thread join([&] {
                // Starts at once and overlaps for all but the last second: a
                // constant-Q blend of a long overlap.
                code = tessarine_engine_play_transient_body_morph(a, b, 0.0f, 1000.0f * (float) (seconds - 1));
                returned = true;
            });
            // Limits the wait. When it runs out, `during` is run all the same and the checks of
            // the test decide.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            for (bool playing = true; playing && std::chrono::steady_clock::now() < deadline;) {
                // The sleep comes before the lock and the lock ends with each round, so the join
                // can take the mutex between two polls.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                std::lock_guard<std::mutex> lock(engine().mainMutex);
                playing = engine().deviceGraph.playingSampleId() == b;
            }
            during(b);
            // This must be read before join.join(), after which the flag is true in every case.
            const bool renderingStill = !returned;
            // The thread refers to locals of this round and a joinable std::thread must not be
            // destroyed, so it is joined on the failing path too.
            join.join();
            if (renderingStill)
                return code;
        }
        // A non-fatal failure, because the fatal kind cannot be used in a function that returns a
        // value.
        ADD_FAILURE() << "every join ended first";
        return -1;
    }
};

// A shutdown and a new start while a long join renders outside the lock: the
// new engine gets nothing of the stale join (no playback, no preview buffer),
// and the join says the engine it was asked of is gone.
TEST_F(LongJoinTest, AShutdownAndANewStartDuringAJoinGetNothingOfIt)
{
    const int code = duringALongJoin([&](int) {
        // A failing ASSERT leaves only this lambda. The helper still joins its thread, and the
        // checks after it still run.
        ASSERT_EQ(engine().shutdown(), 0);
        ASSERT_EQ(engine().initialise(), 0);
    });
    // Code 1 belongs to the engine that was shut down. The new one has to look freshly started,
    // with no source and no preview buffer.
    EXPECT_EQ(code, 1);
    std::lock_guard<std::mutex> lock(engine().mainMutex);
    EXPECT_FALSE(engine().deviceGraph.transportView().isPlaying());
    EXPECT_EQ(engine().deviceGraph.previewBuffer(), nullptr);
    EXPECT_EQ(engine().deviceGraph.memorySource(), nullptr);
}

// A processed, looping preview started while a playing join renders is
// replaced like any playback the join replaces: the join is then heard dry,
// once, with no rack and no loop left over.
TEST_F(LongJoinTest, APreviewStartedDuringAPlayingJoinIsStoppedBeforeTheJoinPlays)
{
    const int code = duringALongJoin([&](int playingId) {
        // The processing and the loop are there to leave traces: if the join inherited anything
        // from this preview, the rack or one of the loop flags checked below would still be on.
        ASSERT_EQ(tessarine_engine_play_cached_with_processing(
                      playingId, R"({"deEssEnabled": true, "filterMode": "LP", "filterFreq": 20})", 100.0f, 1),
                  0);
    });
    EXPECT_EQ(code, 0);
    std::lock_guard<std::mutex> lock(engine().mainMutex);
    EXPECT_TRUE(engine().deviceGraph.transportView().isPlaying());
    EXPECT_EQ(engine().deviceGraph.playingSampleId(), 0);
    EXPECT_FALSE(engine().rack.stage().isEnabled()) << "a join is heard dry";
    EXPECT_FALSE(engine().deviceGraph.playsProcessed());
    // The device graph and the transport each report a loop of their own, so both are checked.
    EXPECT_FALSE(engine().deviceGraph.playsLooping());
    EXPECT_FALSE(engine().deviceGraph.transportView().isLooping());
}

} // namespace
