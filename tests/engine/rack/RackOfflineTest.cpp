// The offline pitch and time stretch and the offline render of the chain.
#include "RackTestSupport.h"

#include "rack/RackOfflineStretch.h"

using namespace racktest;

namespace {

// Feeds generated sines to the offline pitch stage, the time stretch and the whole-chain render,
// then judges each result by its length, its measured frequency and exact sample comparison. The
// pitch stage and the chain render work in place and may change the buffer's length, so tests that
// need the input again render a copy of it. The settings go in as JSON text, which the pitch tests
// parse first and the chain render takes raw.
constexpr double kRate = 48000.0;

// Every channel gets the same sine, so a result can be checked on whichever channel suits the
// test.
juce::AudioBuffer<float> tone(double hz, int samples, int channels = 2, double rate = kRate, float amplitude = 0.3f)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    for (int c = 0; c < channels; ++c)
        fillSine(buffer, c, hz, rate, amplitude);
    return buffer;
}

// Signed distance in semitones, positive when hz lies above the reference: 880 against 440 gives
// 12, 220 against 440 gives -12.
double semitonesBetween(double hz, double reference) { return 12.0 * std::log2(hz / reference); }

// The parse result is dereferenced unchecked, so the JSON must be valid here; refusal of bad text
// is tested through renderOffline instead.
bool renderPitch(juce::AudioBuffer<float>& buffer, const std::string& json, double rate = kRate)
{
    return renderOfflinePitchStage(buffer, rate, *parse(json));
}

} // namespace

TEST(RackOfflinePitch, ConstantShiftInEachModeWithTheDryHead)
{
    const auto input = tone(440.0, (int) kRate);
    for (const char* mode : {"beat", "synth", "ambi"}) {
        // A fresh copy for each mode, since the stage overwrites its buffer and the input is still
        // needed for the dry comparison.
        auto buffer = input;
        ASSERT_TRUE(renderPitch(buffer, std::string(R"({"freqShiftEnabled": true, "freqShift": 12, "freqShiftMix": 9, "freqShiftMode": ")") + mode + "\"}"));
        EXPECT_NEAR(buffer.getNumSamples(), input.getNumSamples(), 64) << mode;
        // The window starts a quarter of a second in, well past the dry head, and stops before the
        // end. The allowed 0.2 semitones are about 10 Hz at 880 Hz.
        EXPECT_NEAR(semitonesBetween(toneFrequency(buffer, 0, 12000, 24000, kRate), 880.0), 0.0, 0.2) << mode;
        // The first 9 ms are the dry attack, then a 12-sample crossfade.
        const int head = (int) (kRate * 9 / 1000);
        // The head is 48000 * 9 / 1000 = 432 samples and must match the input exactly on both
        // channels.
        for (int c = 0; c < 2; ++c)
            EXPECT_TRUE(sameSamples(input, buffer, c, 0, head)) << mode;
        // From sample 444 on the crossfade is over, so equality here would mean that the shifted
        // sound never came in.
        EXPECT_FALSE(sameSamples(input, buffer, 0, head + 12, 64)) << mode;
    }

    // Unity pitch still runs the stretcher and the tanh(1.05 x) clip.
    auto unity = tone(440.0, (int) kRate, 2, kRate, 0.9f);
    ASSERT_TRUE(renderPitch(unity, R"({"freqShiftEnabled": true, "freqShift": 0, "freqShiftMix": 0})"));
    EXPECT_NEAR(toneFrequency(unity, 0, 12000, 24000, kRate), 440.0, 3.0);
    // tanh(1.05 * 0.9) is about 0.74, so even with the margin the bound stays below the input peak
    // of 0.9 and an unclipped result fails.
    EXPECT_LT(unity.getMagnitude(0, 12000, 24000), std::tanh(1.05f * 0.9f) + 0.05f);

    // Switched off: nothing changes.
    auto off = input;
    // The shift of 12 is left in the settings so that a stage ignoring the switch would be
    // noticed. Being switched off still counts as success.
    ASSERT_TRUE(renderPitch(off, R"({"freqShiftEnabled": false, "freqShift": 12})"));
    EXPECT_TRUE(sameSamples(input, off, 0, 0, input.getNumSamples()));
}

TEST(RackOfflinePitch, CurveSweepsFromMinusToPlusTwelveMeasuredPerQuarter)
{
    const int frames = (int) kRate * 4;
    auto buffer = tone(440.0, frames);
    ASSERT_TRUE(renderPitch(buffer, R"({"freqShiftEnabled": true, "freqShiftMode": "synth", "freqShiftMix": 0,
        "automation": {"freqShift": [{"x": 0, "y": 0}, {"x": 1, "y": 1}]}})"));
    EXPECT_EQ(buffer.getNumSamples(), frames); // length matched
    for (int quarter = 0; quarter < 4; ++quarter) {
        const double centre = (quarter + 0.5) / 4.0;
        // Curve values 0 to 1 span -12 to +12 semitones: the first quarter's centre is 0.125, and
        // 0.125 * 24 - 12 = -9.
        const double expected = centre * 24.0 - 12.0; // -9, -3, 3, 9
        // The 8000-sample window is centred on the quarter's middle, the first one starting at
        // 24000 - 4000 = 20000. The curve climbs one semitone within it, so the reading is an
        // average and needs the wide tolerance.
        const int from = (int) (frames * centre) - 4000;
        EXPECT_NEAR(semitonesBetween(toneFrequency(buffer, 0, from, 8000, kRate), 440.0), expected, 0.7) << quarter;
    }
}

TEST(RackOfflineStretch, DroneStretchLengths)
{
    // Factor 2 on one second: the whole sample, about two seconds.
    auto second = tone(220.0, (int) kRate, 1);
    ASSERT_TRUE(renderPitch(second, R"({"freqShiftEnabled": true, "pitchAdvancedOpen": true, "droneStretch": 2})"));
    EXPECT_NEAR(second.getNumSamples(), 2 * kRate, 0.03 * kRate);
    // Twice the length at an unchanged 220 Hz tells a stretch from a plain slowdown, which would
    // halve the frequency.
    EXPECT_NEAR(toneFrequency(second, 0, 20000, 40000, kRate), 220.0, 3.0);

    // Factor 20 on a minute: only the first 5.3 s are stretched, capped at 106 s.
    auto minute = tone(220.0, (int) kRate * 60, 1);
    ASSERT_TRUE(renderPitch(minute, R"({"freqShiftEnabled": true, "pitchAdvancedOpen": true, "droneStretch": 20,
        "freqShiftMode": "ambi"})"));
    // 106 s * 48000 = 5088000 samples is a hard ceiling, and 5088000 / 20 = 254400 input samples
    // are the 5.3 s used. The result may fall short by half a second but never exceed the cap.
    EXPECT_LE(minute.getNumSamples(), 5088000);
    EXPECT_GE(minute.getNumSamples(), 5088000 - 0.5 * kRate);

    // A drone pitch with the stretch: shifted, then stretched.
    auto shifted = tone(220.0, (int) kRate, 1);
    ASSERT_TRUE(renderPitch(shifted, R"({"freqShiftEnabled": true, "pitchAdvancedOpen": true, "droneStretch": 3,
        "dronePitch": 7, "freqShiftMode": "synth"})"));
    EXPECT_NEAR(shifted.getNumSamples(), 3 * kRate, 0.05 * kRate);
    // Seven semitones above 220 Hz is about 329.6 Hz, read well inside the roughly 144000 samples
    // of output.
    EXPECT_NEAR(semitonesBetween(toneFrequency(shifted, 0, 40000, 40000, kRate), 220.0), 7.0, 0.3);
}

TEST(RackOfflineStretch, PitchKeepingStretchAndRefusals)
{
    const auto input = tone(330.0, (int) kRate);
    juce::AudioBuffer<float> out;
    ASSERT_TRUE(tessarineTimeStretchPreservePitch(input, out, kRate, 1.5));
    EXPECT_NEAR(out.getNumSamples(), 1.5 * kRate, 0.02 * kRate);
    EXPECT_EQ(out.getNumChannels(), 2);
    // Measured on the second channel, so a stretch that handled just the first one would fail.
    EXPECT_NEAR(toneFrequency(out, 1, 20000, 24000, kRate), 330.0, 2.0);

    juce::AudioBuffer<float> empty(2, 0);
    juce::AudioBuffer<float> untouched(1, 5);
    // An empty input and a zero rate are both refused, and the output must keep its five samples:
    // a refusal may not resize it.
    EXPECT_FALSE(tessarineTimeStretchPreservePitch(empty, untouched, kRate, 2.0));
    EXPECT_FALSE(tessarineTimeStretchPreservePitch(input, untouched, 0.0, 2.0));
    EXPECT_EQ(untouched.getNumSamples(), 5);
}

TEST(RackOfflineRender, FreshProcessorPerEffectInChainOrderWithOneSpaceTail)
{
    // Supplies the response that Space convolves with, an echo 4800 samples after the sound.
    ImpulseResponseFolder irs;
    irs.addEcho("room.wav", 4800);
    const auto input = tone(440.0, (int) kRate / 2);

    // Two Space modules add one 10 s tail; spectroNoTail adds none.
    const std::pair<const char*, int> cases[] = {
        {R"({"spaceEnabled": true})", (int) kRate / 2 + (int) kRate * 10},
        {R"({"rackModules": [{"effect": "space", "settings": {"spaceEnabled": true}},
                             {"effect": "space", "settings": {"spaceEnabled": true}}]})", (int) kRate / 2 + (int) kRate * 10},
        {R"({"spaceEnabled": true, "spectroNoTail": true})", (int) kRate / 2},
        {R"({"spaceEnabled": false})", (int) kRate / 2},
    };
    for (const auto& [json, frames] : cases) {
        auto buffer = input;
        ASSERT_TRUE(TessarineProcessingRackSource::renderOffline(buffer, kRate, json)) << json;
        EXPECT_EQ(buffer.getNumSamples(), frames) << json;
    }

    // The tail carries the echo of the sound's end.
    auto ringing = input;
    ASSERT_TRUE(TessarineProcessingRackSource::renderOffline(ringing, kRate, R"({"spaceEnabled": true, "spaceWet": 100})"));
    // The input ends at sample 24000 and the window covers 26000 to 28000. Only the echo, running
    // 4800 samples late until 28800, can be heard there.
    EXPECT_GT(ringing.getMagnitude(0, (int) kRate / 2 + 2000, 2000), 0.01f);

    // Nothing enabled: unchanged. The same effect list gives the same result every time.
    auto plain = input;
    ASSERT_TRUE(TessarineProcessingRackSource::renderOffline(plain, kRate, "{}"));
    EXPECT_TRUE(sameSamples(input, plain, 0, 0, input.getNumSamples()));
    // The chain order names three effects while the filter and the spectral delay are set as well,
    // so the repeat check also covers effects outside that list.
    const char* chain = R"({"heatEnabled": true, "heatDrive": 80, "deEssEnabled": true, "filterMode": "CEPS",
        "filterCepsShift": 5, "filterCepsAmount": 70, "spectralDelayEnabled": true, "stereoEnabled": true,
        "stereoWidth": 5, "chainOrder": ["stereo", "deess", "heat"]})";
    auto once = input;
    auto twice = input;
    ASSERT_TRUE(TessarineProcessingRackSource::renderOffline(once, kRate, chain));
    ASSERT_TRUE(TessarineProcessingRackSource::renderOffline(twice, kRate, chain));
    // Equal samples from two separate calls mean that no filter, envelope or delay state leaks
    // from one render into the next.
    EXPECT_TRUE(sameSamples(once, twice, 0, 0, once.getNumSamples()));
    EXPECT_FALSE(sameSamples(once, input, 0, 0, once.getNumSamples()));

    EXPECT_FALSE(TessarineProcessingRackSource::renderOffline(plain, kRate, "{nope"));
    EXPECT_FALSE(TessarineProcessingRackSource::renderOffline(plain, kRate, nullptr));
    // A zero rate is refused even though these settings enable nothing.
    EXPECT_FALSE(TessarineProcessingRackSource::renderOffline(plain, 0.0, "{}"));
}
