// The overtone layer and the final buffer on the current preview buffer.
#include "ForgeTestSupport.h"

#include <cmath>

using namespace forgetest;

namespace {

class FinalBufferTest : public EngineTest {
protected:
    // Pins the arguments these tests do not vary. With them a source of constant 1 is mixed at
    // full gain, so the layer's fades can be read straight from the output. At the default 1000 Hz
    // one frame is one millisecond.
    int layer(int source, float startMs, float endMs, float fadeIn = 0, float fadeOut = 0, double compositeRate = 1000.0)
    {
        return engine().applyKilnworthOvertoneLayer(source, startMs, endMs, 0, 0, 100, 0, fadeIn, fadeOut, false, false,
                                                    false, 0, false, 0, compositeRate);
    }
    int finalise(double rate, float targetMs, float pitch, float shorten, bool play = false, bool loop = false,
                 const std::function<void()>& onFinal = {})
    {
        // The fade-out is fixed at 5 ms, so the last frames of a result are faded even when a test
        // asks for no other change.
        return engine().finaliseKilnworthBuffer(rate, targetMs, 5.0f, pitch, shorten, play, loop, onFinal);
    }
};

// The layer as the step builds it: cut, then 3 ms micro fades (3 frames at 1000 Hz).
float microFaded(int k, int frames)
{
    // Three frames ramp through 0, 0.5 and 1, mirrored at the end: a 10-frame layer has gains 0,
    // 0.5, six times 1, 0.5, 0.
    if (k == 0 || k == frames - 1)
        return 0.0f;
    if (k == 1 || k == frames - 2)
        return 0.5f;
    return 1.0f;
}

TEST_F(FinalBufferTest, OvertonePastTheEndGrowsTheComposite)
{
    const int source = addSample({constant(200, 1.0f)}, 1000.0);
    // The composite is silent, so the output is the layer alone. Its span of 50 to 250 ms runs 150
    // frames past the 100 that exist. The checks read the second channel, which the mono source
    // has to reach too.
    setPreview({constant(100, 0.0f), constant(100, 0.0f)}, 1000.0);
    ASSERT_EQ(layer(source, 50, 250), 0);
    const auto out = preview();
    ASSERT_EQ(out[0].size(), 250u);
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(out[1][(size_t) i], 0.0f);
    for (int k = 0; k < 200; ++k)
        ASSERT_EQ(out[1][(size_t) (50 + k)], microFaded(k, 200)) << k;
    EXPECT_FALSE(exists(KilnworthForge::kOvertoneSampleId)) << "the temporary is removed";
}

TEST_F(FinalBufferTest, OvertoneMixLowersTheCompositeUnderIt)
{
    const int source = addSample({constant(10, 1.0f)}, 1000.0);
    setPreview({constant(20, 1.0f)}, 1000.0);
    ASSERT_EQ(layer(source, 5, 15), 0);
    const auto out = preview()[0];
    EXPECT_EQ(out[4], 1.0f);
    // The layer covers frames 5 to 14, and the composite beneath it is scaled by 0.95 even where
    // the layer itself is silent. Frame 8 is past the micro fade: 0.95 + 1 = 1.95. Frames 4 and 15
    // lie just outside and keep their value.
    EXPECT_FLOAT_EQ(out[5], 0.95f) << "layer sample 0 is micro-faded to 0";
    EXPECT_FLOAT_EQ(out[8], 1.95f);
    EXPECT_EQ(out[15], 1.0f);
}

TEST_F(FinalBufferTest, OvertoneFadesAndEmptySpans)
{
    const int source = addSample({constant(1000, 1.0f)}, 1000.0);
    setPreview({constant(1000, 0.0f)}, 1000.0);
    ASSERT_EQ(layer(source, 0, 1000, 100, 100), 0);
    auto out = preview()[0];
    // Fades of 100 each span the whole layer: k / 1000 rising and (999 - k) / 1000 falling, hence
    // 0.5 and 0.499 at frame 500.
    EXPECT_FLOAT_EQ(out[500], 0.5f * 0.499f) << "two full ramps multiply";
    EXPECT_FLOAT_EQ(out[250], 0.25f * 0.749f);

    // The step mixes into the current preview, so each case starts from a new one.
    setPreview({constant(1000, 0.0f)}, 1000.0);
    ASSERT_EQ(layer(source, 0, 1000, 0, 0), 0);
    EXPECT_EQ(preview()[0][997], 1.0f) << "no fade-out: full gain up to the micro fade";

    setPreview({constant(100, 0.25f)}, 1000.0);
    ASSERT_EQ(layer(source, 60, 20), 0) << "an end before the start mixes nothing";
    EXPECT_EQ(preview()[0], constant(100, 0.25f));
}

TEST_F(FinalBufferTest, OvertoneIsResampledToTheCompositeRate)
{
    const int source = addSample({constant(480, 1.0f)}, 48000.0);
    setPreview({constant(2000, 1.0f)}, 44100.0);
    ASSERT_EQ(layer(source, 0, 1000, 0, 0, 44100.0), 0);
    const auto out = preview()[0];
    const int n = (int) std::llround(480.0 / (48000.0 / 44100.0));
    EXPECT_EQ(n, 441);
    // The last layer frame is micro-faded to 0 but the composite under it is still lowered, which
    // tells it apart from the untouched frame after it. The 480 source frames last 10 ms, so the
    // layer ends there despite the requested 1000 ms.
    EXPECT_NE(out[(size_t) n - 1], 1.0f);
    EXPECT_EQ(out[(size_t) n], 1.0f) << "the layer covers exactly n composite frames";
}

TEST_F(FinalBufferTest, OvertoneCodes)
{
    EXPECT_EQ(layer(0, 0, 100), 0) << "no overtone";
    EXPECT_EQ(layer(999999, 0, 100), 2);
    const int source = addSample({constant(10, 1.0f)}, 1000.0);
    {
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        engine().deviceGraph.replacePreviewBuffer(nullptr);
    }
    EXPECT_EQ(layer(source, 0, 100), 7);
    // There is still no preview, yet the answer is 5: this step checks the rate first. The final
    // buffer step does it the other way round and answers 7.
    EXPECT_EQ(layer(source, 0, 100, 0, 0, 0.0), 5);
    setPreview({constant(10, 1.0f)}, 1000.0);
    EXPECT_EQ(layer(source, 0, 1e12f), 6) << "a layer end that no buffer can hold";
    EXPECT_EQ(preview()[0], constant(10, 1.0f));
}

// Each value is its own frame index, so an output sample tells which source position was read.
std::vector<float> ramp(int frames) { return generate(frames, [](int i) { return (float) i; }); }

TEST_F(FinalBufferTest, FinalLengthsAndPitch)
{
    struct Case {
        const char* name;
        float targetMs, pitch, shorten;
        size_t frames;
    } cases[] = {
        {"natural length", 0, 0, 0, 1000},
        {"+12 halves", 0, 12, 0, 500},
        {"-12 doubles", 0, -12, 0, 2000},
        {"+40 clamps to +24", 0, 40, 0, 250},
        {"target 2000 ms", 2000, 0, 0, 2000},
        {"target below 1 ms is 1 ms", 0.2f, 0, 0, 1},
        {"shorten 30 keeps the length", 0, 0, 30, 1000},
        {"shorten 100 keeps 30 %", 0, 0, 100, 300},
        {"shorten 65", 0, 0, 65, (size_t) std::llround(1000 * (1 - 0.7 * std::pow(0.5, 1.35)))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setPreview({ramp(1000)}, 1000.0);
        ASSERT_EQ(finalise(1000.0, c.targetMs, c.pitch, c.shorten), 0);
        EXPECT_EQ(preview()[0].size(), c.frames);
    }

    setPreview({ramp(1000)}, 1000.0);
    ASSERT_EQ(finalise(1000.0, 0, 12, 0), 0);
    // An octave up reads every second source frame, so frame 10 holds source frame 20. An octave
    // down reads half a frame per step, so frame 11 falls between 5 and 6.
    EXPECT_EQ(preview()[0][10], 20.0f);
    setPreview({ramp(1000)}, 1000.0);
    ASSERT_EQ(finalise(1000.0, 0, -12, 0), 0);
    EXPECT_EQ(preview()[0][11], 5.5f) << "slowed by interpolation";
    setPreview({ramp(1000)}, 1000.0);
    ASSERT_EQ(finalise(1000.0, 2000, 0, 0), 0);
    const auto padded = preview()[0];
    // The fade-out belongs to the end of the padded length, inside the silence, so the last
    // original frame keeps its full value.
    EXPECT_EQ(padded[999], 999.0f);
    EXPECT_EQ(padded[1000], 0.0f) << "the second half is silent";
}

TEST_F(FinalBufferTest, FadeOutCurveAndShortenFade)
{
    setPreview({constant(1000, 1.0f)}, 1000.0);
    ASSERT_EQ(finalise(1000.0, 0, 0, 0), 0);
    auto out = preview()[0];
    // 5 ms at 1000 Hz: 5 frames from 1 to 0, 0.076 halfway.
    EXPECT_EQ(out[994], 1.0f);
    EXPECT_FLOAT_EQ(out[995], 1.0f);
    // The gain at position t of the fade is (e^(5(1 - t)) - 1) / (e^5 - 1). Frame 997 is the
    // middle of 995 to 999, so t is 0.5, and 147.41316 is e^5 - 1.
    EXPECT_NEAR(out[997], (std::exp(2.5) - 1) / 147.41316, 1e-6);
    EXPECT_NEAR(out[997], 0.076, 5e-4);
    EXPECT_EQ(out[999], 0.0f);

    const auto fadeStart = [&](float shorten) {
        setPreview({constant(1000, 1.0f)}, 1000.0);
        // EXPECT and not ASSERT, because ASSERT returns void and this lambda returns a value.
        EXPECT_EQ(finalise(1000.0, 0, 0, shorten), 0);
        const auto x = preview()[0];
        size_t i = 0;
        while (i < x.size() && x[i] == 1.0f)
            ++i;
        return std::pair<size_t, size_t>(x.size(), x.size() - i + 1); // length, fade frames (first one has gain 1)
    };
    const auto [len30, fade30] = fadeStart(30);
    EXPECT_EQ(len30, 1000u);
    // A shorten of 30 cuts nothing yet but already stretches the fade from 5 to 105 frames:
    // 0.3^1.6 is about 0.1457, times 720.
    EXPECT_EQ(fade30, (size_t) std::llround(std::pow(0.3, 1.6) * 0.72 * 1000));
    const auto [len100, fade100] = fadeStart(100);
    EXPECT_EQ(len100, 300u);
    EXPECT_EQ(fade100, 216u) << "72 % of the final length";

    // One frame of fade: the last frame becomes 0.
    setPreview({constant(10, 1.0f)}, 100.0);
    ASSERT_EQ(finalise(100.0, 0, 0, 0), 0);
    EXPECT_EQ(preview()[0], (std::vector<float>{1, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
}

TEST_F(FinalBufferTest, CodesAndBounds)
{
    {
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        engine().deviceGraph.replacePreviewBuffer(nullptr);
    }
    // Both the preview and the rate are unusable here, so the code returned shows which check runs
    // first.
    EXPECT_EQ(finalise(0.0, 0, 0, 0), 7) << "no preview comes before the rate";
    setPreview({{}}, 1000.0);
    EXPECT_EQ(finalise(1000.0, 0, 0, 0), 7);
    setPreview({constant(10, 0.5f)}, 1000.0);
    EXPECT_EQ(finalise(-1.0, 0, 0, 0), 5);
    EXPECT_EQ(finalise(1000.0, 1e12f, 0, 0), 6) << "a target that no buffer can hold";
    EXPECT_EQ(finalise(1000.0, INFINITY, 0, 0), 6);
    EXPECT_EQ(preview()[0], constant(10, 0.5f)) << "failures leave the preview as it was";
}

TEST_F(FinalBufferTest, CallableRateAndPlaybackStart)
{
    setPreview({constant(4800, 0.1f), constant(4800, 0.1f)}, 44100.0);
    // A ratio beyond the accepted range, to show that the region filter receives the clamped
    // value.
    engine().deviceGraph.setPreviewRatio(8.0);
    bool called = false;
    ASSERT_EQ(finalise(48000.0, 0, 0, 0, true, true, [&] { called = true; }), 0);
    EXPECT_TRUE(called);
    std::lock_guard<std::mutex> lock(engine().mainMutex);
    // The rate passed to the step replaces the preview's earlier 44100 Hz, and the duration
    // follows from it: 4800 / 48000 = 0.1 s.
    EXPECT_EQ(engine().deviceGraph.previewRate(), 48000.0);
    EXPECT_TRUE(engine().deviceGraph.transportView().isPlaying());
    EXPECT_EQ(engine().deviceGraph.playingSampleId(), 0);
    EXPECT_TRUE(engine().deviceGraph.previewLoops());
    EXPECT_NE(engine().deviceGraph.memorySource(), nullptr);
    EXPECT_TRUE(engine().deviceGraph.memorySource()->isLooping());
    EXPECT_EQ(engine().forge.regionFilter().playbackRatio.load(), 4.0) << "clamped to 0.25..4";
    EXPECT_DOUBLE_EQ(engine().forge.regionFilter().previewDuration.load(), 0.1);
    EXPECT_TRUE(engine().forge.regionFilter().loop.load());
    engine().deviceGraph.setPreviewRatio(1.0);
}

TEST_F(FinalBufferTest, ReplacingTheBufferThatPlaysDetachesItFirst)
{
    setPreview({constant(48000, 0.1f)}, 48000.0);
    {
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        // Starts playback straight from the preview buffer, so the next step replaces a buffer
        // that is in use.
        engine().deviceGraph.playBufferLocked(*engine().deviceGraph.previewBuffer(), 48000.0, true, std::nullopt);
    }
    // Play is false, so nothing is attached again afterwards and a null memory source shows that
    // the old one was let go.
    ASSERT_EQ(finalise(48000.0, 0, 0, 0, false), 0);
    {
        std::lock_guard<std::mutex> lock(engine().mainMutex);
        EXPECT_EQ(engine().deviceGraph.memorySource(), nullptr);
        EXPECT_FALSE(engine().deviceGraph.transportView().isPlaying());
        engine().deviceGraph.playBufferLocked(*engine().deviceGraph.previewBuffer(), 48000.0, true, std::nullopt);
    }
    const int source = addSample({constant(10, 1.0f)}, 48000.0);
    // An end of 3000 ms needs 144000 frames where the preview has 48000, so the layer step cannot
    // mix in place and has to swap the buffer that is playing.
    ASSERT_EQ(layer(source, 0, 3000, 0, 0, 48000.0), 0) << "growing the composite";
    std::lock_guard<std::mutex> lock(engine().mainMutex);
    EXPECT_EQ(engine().deviceGraph.memorySource(), nullptr);
}

} // namespace
