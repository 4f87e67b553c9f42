// Each effect of the rack on signals whose result is known.
#include "RackTestSupport.h"

#include <vector>

using namespace racktest;

namespace {

// The tone generator and runEffect's default share this rate, so a tone made for 632 Hz meets a
// filter prepared for the same rate. A test that passes another rate to runEffect must not take
// its input from sine().
constexpr double kRate = 48000.0;
// The prepared block size and the step of runEffect's loop. A 24000-sample input is 46 whole
// blocks and a last one of 448, so results also cover block boundaries and a short block.
constexpr int kBlock = 512;

// Runs `input` through one effect kind with a fresh, started processor.
juce::AudioBuffer<float> runEffect(const std::string& json, int kind, const juce::AudioBuffer<float>& input,
                                   double rate = kRate)
{
    // The processor is new on each call, so no filter memory, envelope or noise state passes from
    // one case to the next. prepare() has to come before the audio: without it the rack leaves the
    // signal untouched, as UnpreparedProcessorLeavesAudioUntouched checks.
    const auto settings = parse(json);
    Processor processor(false);
    processor.prepare(rate, kBlock);
    processor.startTimeline(1 << 30, false, settings, 0, -1, false);
    // Processing is in place, so it works on a copy and the caller can still compare the result
    // with its input.
    auto output = input;
    for (int start = 0; start < output.getNumSamples(); start += kBlock) {
        const int count = std::min(kBlock, output.getNumSamples() - start);
        // Runs a single effect instead of the whole chain that process() runs. The tests use kind
        // 0 for heat, 1 for the filter, 2 for edge, 4 for stylus and 6 for width; the JSON must
        // also switch that effect on.
        processor.processEffect(output, start, count, kind, *settings);
        // Moves the timeline to the end of the block just done, where the next one starts: 512
        // after the first block, 1024 after the second.
        processor.setTimelinePosition(start + count);
    }
    return output;
}

// A held level turns an effect with memory into a plain formula once it has settled. The default
// length is half a second at kRate.
juce::AudioBuffer<float> constant(float value, int samples = 24000, int channels = 2)
{
    juce::AudioBuffer<float> buffer(channels, samples);
    // The AudioBuffer constructor does not clear its memory, so each channel has to be filled,
    // also when the value is 0.
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(c), value, samples);
    return buffer;
}

// One second by default: the gain tests skip the first half, where filters and envelopes still
// settle, and measure the second.
juce::AudioBuffer<float> sine(double hz, float amplitude, int samples = 48000)
{
    juce::AudioBuffer<float> buffer(2, samples);
    fillSine(buffer, 0, hz, kRate, amplitude);
    fillSine(buffer, 1, hz, kRate, amplitude);
    return buffer;
}

// The last sample, which stands for the steady result only if the input was held long enough. The
// buffer must not be empty, or the index would be -1.
float settled(const juce::AudioBuffer<float>& buffer, int channel = 0) { return buffer.getSample(channel, buffer.getNumSamples() - 1); }

// The largest absolute value in the range, so negative excursions count too.
float peak(const juce::AudioBuffer<float>& buffer, int channel, int start, int count)
{
    return buffer.getMagnitude(channel, start, count);
}

// About 0.778. The expected values end in tanh(1.04 y) / kNorm, which maps a full-scale 1 back to
// 1 but lifts lower levels: 0.5 becomes 0.478 / 0.778 = 0.614.
const float kNorm = std::tanh(1.04f);

} // namespace

TEST(RackHeat, ModesOnASteadyLevel)
{
    const float x = 0.5f;
    struct Case {
        const char* json;
        float expected;
    };
    // Each expected value is the mode's curve, blended with the dry x by the mix, then put through
    // the tanh(1.04 y) / kNorm stage. For tube at drive 40 the curve gives tanh(1.5) = 0.905; at
    // mix 50 the blend with 0.5 is 0.703, and the final stage makes it 0.801. Console passes that
    // stage twice, once inside its own curve.
    const Case cases[] = {
        {R"({"heatEnabled": true, "heatMode": "tube", "heatDrive": 0, "heatMix": 100})", std::tanh(std::tanh(x) * 1.04f) / kNorm},
        {R"({"heatEnabled": true, "heatMode": "warm", "heatDrive": 0, "heatMix": 100})",
         std::tanh(std::atan(x) * 0.63661975f * 1.04f) / kNorm},
        {R"({"heatEnabled": true, "heatMode": "console", "heatDrive": 0, "heatMix": 100})",
         std::tanh(std::tanh((x - x * x * x / 3.0f) * 1.04f) / kNorm * 1.04f) / kNorm},
        {R"({"heatEnabled": true, "heatMode": "broken", "heatDrive": 0, "heatMix": 100})",
         std::tanh((std::tanh(6.0f * x) + 0.04f * std::sin(10.0f * x)) * 1.04f) / kNorm},
        {R"({"heatEnabled": true, "heatMode": "tube", "heatDrive": 40, "heatMix": 100})", std::tanh(std::tanh(3.0f * x) * 1.04f) / kNorm},
        {R"({"heatEnabled": true, "heatMode": "tube", "heatDrive": 40, "heatMix": 50})",
         std::tanh((0.5f * std::tanh(3.0f * x) + 0.5f * x) * 1.04f) / kNorm},
        // Mix 0 is a gentle clip of the dry signal in every mode, not identity.
        {R"({"heatEnabled": true, "heatMode": "broken", "heatDrive": 90, "heatMix": 0})", std::tanh(1.04f * x) / kNorm},
        {R"({"heatEnabled": true, "heatMode": "bleed", "heatDrive": 90, "heatMix": 0})", std::tanh(1.04f * x) / kNorm},
    };
    for (const auto& c : cases) {
        const auto out = runEffect(c.json, 0, constant(x));
        EXPECT_NEAR(settled(out, 0), c.expected, 2e-4) << c.json;
        EXPECT_NEAR(settled(out, 1), c.expected, 2e-4) << c.json;
    }
}

TEST(RackHeat, BleedKeepsANoiseFloorOnSilenceThatFollowsTheLevel)
{
    const auto json = R"({"heatEnabled": true, "heatMode": "bleed", "heatDrive": 50, "heatMix": 100})";
    const auto quiet = runEffect(json, 0, constant(0.0f));
    // The floor is measured from a quarter second in, so a settling start does not count.
    const double floor = rms(quiet, 0, 12000, 12000);
    // The lower bound fails on exact silence, the upper one on noise that reaches 0.01, or -40
    // dBFS.
    EXPECT_GT(floor, 1e-6);
    EXPECT_LT(peak(quiet, 0, 0, 24000), 0.01f);

    auto loud = sine(200.0, 0.5f, 24000);
    const auto driven = runEffect(json, 0, loud);
    // Tone and noise together must lie at least 40 dB above the floor heard on silence.
    EXPECT_GT(rms(driven, 0, 12000, 12000), 100 * floor);
}

TEST(RackHeat, FrameWritesOnlyTheFirstTwoChannels)
{
    juce::AudioBuffer<float> three(3, 4096);
    fillNoise(three, 0.5f);
    const auto out = runEffect(R"({"heatEnabled": true, "heatMode": "tube", "heatDrive": 70})", 0, three);
    EXPECT_TRUE(sameSamples(three, out, 2, 0, 4096));
    // Shows that heat really ran; otherwise the unchanged third channel would prove nothing.
    EXPECT_FALSE(sameSamples(three, out, 0, 0, 4096));

    // A mono buffer goes through the two-channel frame as equal channels.
    juce::AudioBuffer<float> mono(1, 4096);
    // The noise is drawn once and copied to both channels of the pair below, so both runs get the
    // same samples whatever the generator yields on a second call.
    fillNoise(mono, 0.5f);
    const auto monoOut = runEffect(R"({"heatEnabled": true, "heatMode": "tube", "heatDrive": 70})", 0, mono);
    juce::AudioBuffer<float> pair(2, 4096);
    pair.copyFrom(0, 0, mono, 0, 0, 4096);
    pair.copyFrom(1, 0, mono, 0, 0, 4096);
    const auto pairOut = runEffect(R"({"heatEnabled": true, "heatMode": "tube", "heatDrive": 70})", 0, pair);
    EXPECT_TRUE(sameSamples(monoOut, pairOut, 0, 0, 4096));
}

TEST(RackEdge, SteadyTonesAndOnsets)
{
    const float x = 0.1f;
    // With attack and sustain left out the gain is 1, and only the 0.97 trim and the tanh remain:
    // 0.1 becomes 0.0967. No envelope has to settle here, hence the tighter tolerance.
    EXPECT_NEAR(settled(runEffect(R"({"transientEnabled": true})", 2, constant(x))), std::tanh(0.97f * x), 2e-5);
    // On a held level the transient share falls to 0 and the gain tends to 1 + 0.6 u.
    EXPECT_NEAR(settled(runEffect(R"({"transientEnabled": true, "transientSustain": 10})", 2, constant(x))),
                std::tanh(1.6f * 0.97f * x), 2e-4);
    // Sustain -10 means u = -1 and a gain of 0.4. Attack 10 is set as well to show that it has no
    // part in the settled value.
    EXPECT_NEAR(settled(runEffect(R"({"transientEnabled": true, "transientSustain": -10, "transientAttack": 10})", 2, constant(x))),
                std::tanh(0.4f * 0.97f * x), 2e-4);

    // A sudden onset after silence: the gain approaches 1.9 at the attack.
    auto onset = constant(0.0f);
    // The level starts after 4800 samples, a tenth of a second of silence, so the envelopes are at
    // rest when the onset arrives.
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill(onset.getWritePointer(c, 4800), x, 24000 - 4800);
    const auto shaped = runEffect(R"({"transientEnabled": true, "transientAttack": 10})", 2, onset);
    // Looks at the first 20 ms after the onset. The peak must match a gain between 1.8 and 1.95,
    // that is 0.173 to 0.187 at the output; a finite attack time keeps it from being exact.
    EXPECT_GT(peak(shaped, 0, 4800, 960), std::tanh(1.8f * 0.97f * x));
    EXPECT_LT(peak(shaped, 0, 4800, 960), std::tanh(1.95f * 0.97f * x));
    // Once the onset has passed, the boost must be gone: without a sustain setting the gain
    // returns to 1.
    EXPECT_NEAR(settled(shaped), std::tanh(0.97f * x), 2e-4);
}

TEST(RackFilter, ModesShapeSinesAroundTheCutoff)
{
    // filterFreq 50 puts the cutoff at 20 * 1000^0.5 = 632.46 Hz.
    const double cutoff = 20.0 * std::sqrt(1000.0);
    // lowGain and highGain are the lower and upper bound of the allowed output-to-input ratio at
    // hz, not gains of two bands.
    struct Case {
        const char* json;
        double hz;
        double lowGain;
        double highGain;
    };
    // 50 Hz and 8 kHz lie equally far from the cutoff on a logarithmic scale, since 50 * 8000 =
    // 632.46^2. A second-order slope leaves (50 / 632.46)^2 = 0.00625 there, which is why the
    // low-pass at 8 kHz and the high-pass at 50 Hz share the bound 0.01. The bell's +12 dB is a
    // factor of 3.98.
    const Case cases[] = {
        {R"({"deEssEnabled": true, "filterMode": "N", "filterFreq": 50, "filterRes": 0})", cutoff, 0.0, 0.03},
        {R"({"deEssEnabled": true, "filterMode": "N", "filterFreq": 50, "filterRes": 0})", 8000.0, 0.93, 1.01},
        {R"({"deEssEnabled": true, "filterMode": "N", "filterFreq": 50, "filterRes": 0})", 50.0, 0.99, 1.01},
        {R"({"deEssEnabled": true, "filterMode": "LP", "filterFreq": 50, "filterRes": 0})", 100.0, 0.97, 1.01},
        {R"({"deEssEnabled": true, "filterMode": "LP", "filterFreq": 50, "filterRes": 0})", 8000.0, 0.0, 0.01},
        {R"({"deEssEnabled": true, "filterMode": "HP", "filterFreq": 50, "filterRes": 0})", 8000.0, 0.99, 1.01},
        {R"({"deEssEnabled": true, "filterMode": "HP", "filterFreq": 50, "filterRes": 0})", 50.0, 0.0, 0.01},
        // The band output is not normalised: its gain at the cutoff is Q.
        {R"({"deEssEnabled": true, "filterMode": "BP", "filterFreq": 50, "filterRes": 0})", cutoff, 0.69, 0.72},
        // "RES" is a bell of +12 dB at the cutoff with filterRes 100, and flat with 0.
        {R"({"deEssEnabled": true, "filterMode": "RES", "filterFreq": 50, "filterRes": 100})", cutoff, 3.85, 4.1},
        {R"({"deEssEnabled": true, "filterMode": "RES", "filterFreq": 50, "filterRes": 100})", 8000.0, 0.98, 1.05},
        {R"({"deEssEnabled": true, "filterMode": "RES", "filterFreq": 50, "filterRes": 0})", cutoff, 0.99, 1.01},
        // Without the module switch the filter does nothing.
        {R"({"deEssEnabled": false, "filterMode": "LP", "filterFreq": 0})", 8000.0, 0.999, 1.001},
    };
    for (const auto& c : cases) {
        const auto input = sine(c.hz, 0.05f);
        const auto out = runEffect(c.json, 1, input);
        // Input and output are measured over the same half second, so the amplitude and the
        // incomplete last cycle of the 632.46 Hz tone cancel out.
        const double gain = rms(out, 0, 24000, 24000) / rms(input, 0, 24000, 24000);
        EXPECT_GE(gain, c.lowGain) << c.json << " at " << c.hz;
        EXPECT_LE(gain, c.highGain) << c.json << " at " << c.hz;
    }
}

TEST(RackFilter, LowPassResonancePeaksAtTheCutoff)
{
    // Q = 0.707 + 11 * 0.6^1.4 = 5.84 at filterRes 60, then the resonance saturation.
    const double cutoff = 20.0 * std::sqrt(1000.0);
    const auto input = sine(cutoff, 0.01f);
    const auto out = runEffect(R"({"deEssEnabled": true, "filterMode": "LP", "filterFreq": 50, "filterRes": 60})", 1, input);
    const double gain = rms(out, 0, 24000, 24000) / rms(input, 0, 24000, 24000);
    // 0.6^1.4 is 0.489, so q comes to 6.09 here. The saturation factor 1.84 then makes the
    // expected gain 11.2, with 0.61 allowed either way. The input of 0.01 leaves the output near
    // 0.11.
    const double q = 0.707 + 11.0 * std::pow(0.6, 1.4);
    EXPECT_NEAR(gain, q * (1.0 + 1.4 * 0.6), 0.1 * q);
}

TEST(RackFilter, EnvelopeTargetsMoveTheCutoff)
{
    // Cutoff 20 Hz; a full envelope at sustain 100 lifts it six octaves to 1280 Hz.
    const auto input = sine(500.0, 0.05f);
    // The object is left open on purpose: gainOf appends the case's own keys, which must start
    // with a comma, and then the closing brace.
    const std::string base = R"({"deEssEnabled": true, "filterMode": "LP", "filterFreq": 0, "filterRes": 0,
        "filterEnvAmount": 100, "filterEnvAttack": 0, "filterEnvDecay": 0, "filterEnvSustain": 100, "filterEnvRelease": 0)";
    const auto gainOf = [&](const std::string& extra) {
        const auto out = runEffect(base + extra + "}", 1, input);
        return rms(out, 0, 24000, 24000) / rms(input, 0, 24000, 24000);
    };
    // At a cutoff of 20 Hz the 500 Hz tone is down to about (20 / 500)^2 = 0.0016. The last two
    // cases must stay this closed as well: an inverted envelope does not open the filter, and one
    // that does not target the frequency leaves the cutoff alone.
    EXPECT_LT(gainOf(R"(, "filterEnvEnabled": false)"), 0.01);
    // At 1280 Hz the tone lies well inside the pass band, with a gain near 0.99.
    EXPECT_GT(gainOf(R"(, "filterEnvEnabled": true)"), 0.9);
    EXPECT_LT(gainOf(R"(, "filterEnvEnabled": true, "filterEnvInvert": true)"), 0.01);
    EXPECT_LT(gainOf(R"(, "filterEnvEnabled": true, "filterEnvTargetFreq": false)"), 0.01);
}

TEST(RackFilter, SootpanAddsAFaintNoiseOnSilence)
{
    const auto out = runEffect(R"({"deEssEnabled": true, "filterMode": "LP", "filterSootpanEnabled": true})", 1, constant(0.0f));
    EXPECT_GT(rms(out, 0, 12000, 12000), 1e-5);
    EXPECT_LT(peak(out, 0, 0, 24000), 0.01f);
    // Checked on its own so that noise present only on the left would fail.
    EXPECT_GT(rms(out, 1, 12000, 12000), 1e-5);
}

TEST(RackStylus, WearAndNoiseOnKnownSignals)
{
    // Silence with no noise stays exact silence.
    const auto silent = runEffect(R"({"spectralDelayEnabled": true, "spectralDelayTime": 100, "spectralDelayMix": 0})", 4, constant(0.0f));
    // Exact equality, although wear is at 100: the saturation and the delay must not add an offset
    // or a residue of their own.
    EXPECT_EQ(peak(silent, 0, 0, 24000), 0.0f);

    // Silence with full noise: crackle at the floor level 2 * 2 * 0.0065.
    const auto crackle = runEffect(R"({"spectralDelayEnabled": true, "spectralDelayTime": 0, "spectralDelayMix": 100})", 4, constant(0.0f));
    EXPECT_GT(rms(crackle, 0, 12000, 12000), 1e-4);
    // The floor level works out to 0.026, just under this bound.
    EXPECT_LT(peak(crackle, 0, 0, 24000), 0.03f);

    // Wear 0 on a steady level: the delayed copy at wet 0.35 over the dry signal.
    const float x = 0.3f;
    const auto steady = runEffect(R"({"spectralDelayEnabled": true, "spectralDelayTime": 0, "spectralDelayMix": 0})", 4, constant(x));
    // On a held level the delayed copy equals the current one, so the delay time drops out of the
    // formula. For 0.3 the wet part is 0.35 * 0.283 = 0.099, the sum 0.399, and the output 0.421.
    EXPECT_NEAR(settled(steady), std::tanh((0.35f * std::tanh(std::tanh(x)) + x) * 0.82f * 1.04f) / kNorm, 2e-4);
    const auto worn = runEffect(R"({"spectralDelayEnabled": true, "spectralDelayTime": 100, "spectralDelayMix": 0})", 4, constant(x));
    // Full wear drives both saturations by 1.4, raises the wet share from 0.35 to 1 and lowers the
    // dry share from 1 to 0.65, which gives 0.687.
    EXPECT_NEAR(settled(worn), std::tanh((std::tanh(1.4f * std::tanh(1.4f * x)) + 0.65f * x) * 0.82f * 1.04f) / kNorm, 2e-4);
}

TEST(RackStylus, UnpreparedProcessorLeavesAudioUntouched)
{
    // Four effects are switched on so that the missing prepare() is the only reason for the audio
    // to pass unchanged.
    const auto settings = parse(R"({"spectralDelayEnabled": true, "heatEnabled": true, "transientEnabled": true, "deEssEnabled": true})");
    Processor processor(false);
    processor.startTimeline(100000, false, settings, 0, -1, false);
    juce::AudioBuffer<float> input(2, 256);
    fillNoise(input, 0.5f);
    auto output = input;
    processor.process(output, 0, 256, *settings);
    EXPECT_TRUE(sameSamples(input, output, 0, 0, 256));
}

TEST(RackWidth, SideGainAboveOrBelowTheCrossover)
{
    // A stereo pair: low 60 Hz and high 6 kHz components, each with its own side signal.
    juce::AudioBuffer<float> input(2, 48000);
    for (int i = 0; i < 48000; ++i) {
        const double t = i / kRate;
        const float low = 0.2f * (float) std::sin(juce::MathConstants<double>::twoPi * 60.0 * t);
        const float high = 0.2f * (float) std::sin(juce::MathConstants<double>::twoPi * 6000.0 * t);
        input.setSample(0, i, low + high);
        // The right channel is the negative of the left, so the mid signal is zero and all the
        // sound is side. A side gain of 0 therefore silences a band completely.
        input.setSample(1, i, -low - high);
    }
    const auto sideBand = [](const juce::AudioBuffer<float>& b, bool lowBand) {
        // Side = (L - R) / 2, split by a crude moving average: 60 Hz survives an 8-sample mean, 6 kHz does not.
        double sum = 0.0;
        // Starting at half a second skips the settling of the crossover and keeps i - k inside the
        // buffer.
        for (int i = 24000; i < 48000; ++i) {
            double mean = 0.0;
            for (int k = 0; k < 8; ++k)
                mean += (b.getSample(0, i - k) - b.getSample(1, i - k)) / 2.0;
            // Eight samples are exactly one cycle of 6 kHz at 48 kHz, so the high tone averages to
            // zero. The 60 Hz tone keeps its level but is delayed by 3.5 samples, which leaves
            // about 3% of it in s - mean.
            mean /= 8.0;
            const double s = (b.getSample(0, i) - b.getSample(1, i)) / 2.0;
            const double v = lowBand ? mean : s - mean;
            sum += v * v;
        }
        return std::sqrt(sum / 24000.0);
    };
    const double lowIn = sideBand(input, true);
    const double highIn = sideBand(input, false);

    // Width -10 takes the side gain to 0 and width 10, further down, to 2. By default only the
    // band above the crossover is scaled.
    const auto narrowHigh = runEffect(R"({"stereoEnabled": true, "stereoWidth": -10, "stereoCrossover": 500})", 6, input);
    EXPECT_NEAR(sideBand(narrowHigh, true) / lowIn, 1.0, 0.05);
    // The one-pole split leaks about 500 / 6000 of the highs and 60 / 500 of the lows.
    EXPECT_LT(sideBand(narrowHigh, false) / highIn, 0.12);

    const auto narrowLow = runEffect(R"({"stereoEnabled": true, "stereoWidth": -10, "stereoCrossover": 500,
        "stereoWidthBelowCrossover": true})", 6, input);
    // The bound is looser than for the highs because 60 / 500 already leaves 0.12, against 0.083
    // for 500 / 6000.
    EXPECT_LT(sideBand(narrowLow, true) / lowIn, 0.15);
    EXPECT_NEAR(sideBand(narrowLow, false) / highIn, 1.0, 0.05);

    const auto wide = runEffect(R"({"stereoEnabled": true, "stereoWidth": 10, "stereoCrossover": 500})", 6, input);
    EXPECT_NEAR(sideBand(wide, false) / highIn, 2.0, 0.1);
    EXPECT_NEAR(sideBand(wide, true) / lowIn, 1.0, 0.05);
}

TEST(RackWidth, ZeroWidthIsIdentityOnEitherSide)
{
    juce::AudioBuffer<float> input(2, 8192);
    fillNoise(input, 0.7f);
    for (const char* json : {R"({"stereoEnabled": true, "stereoWidth": 0})",
                             R"({"stereoEnabled": true, "stereoWidth": 0, "stereoWidthBelowCrossover": true})"}) {
        // Noise reaches all frequencies, so a crossover whose two bands did not add up to the
        // input again would show. The tolerance of 1e-6 leaves room for rounding.
        const auto out = runEffect(json, 6, input);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 8192; ++i)
                ASSERT_NEAR(out.getSample(c, i), input.getSample(c, i), 1e-6) << json << " " << i;
    }
    // A mono buffer is left alone by both stages.
    juce::AudioBuffer<float> mono(1, 1024);
    fillNoise(mono, 0.7f);
    const auto monoOut = runEffect(R"({"stereoEnabled": true, "stereoWidth": 10, "stereoMono": true})", 6, mono);
    EXPECT_TRUE(sameSamples(mono, monoOut, 0, 0, 1024));
}

TEST(RackWidth, MonoFoldRampsWhenSwitchedWhilePlaying)
{
    // At this rate 5 ms is 220.5 samples, so the test also pins down that the ramp length is
    // rounded down.
    const double rate = 44100.0;
    const auto off = parse(R"({"stereoMono": false})");
    const auto on = parse(R"({"stereoMono": true})");
    Processor processor(false);
    processor.prepare(rate, 512);
    processor.startTimeline(1 << 20, false, off, 0, -1, false);

    juce::AudioBuffer<float> input(2, 1024);
    fillNoise(input, 0.5f);
    auto output = input;
    // A block with the fold off has to come first: only a change during playback ramps, as the
    // fresh processor below shows.
    processor.process(output, 0, 512, *off);
    EXPECT_TRUE(sameSamples(input, output, 0, 0, 512));
    processor.process(output, 512, 512, *on);

    // floor(0.005 * 44100) = 220 samples of ramp, then exact mono, with Width itself off.
    for (int i = 512; i < 512 + 219; ++i)
        ASSERT_NE(output.getSample(0, i), output.getSample(1, i)) << i;
    // Sample 512 + n of the ramp has the weight (n + 1) / 220. Sample 611 is n = 99, hence 100 /
    // 220 = 0.4545 of the way from left to mean. The weight reaches 1 at n = 219, so the loop
    // above stops one short of it.
    const float v = 100.0f / 220.0f;
    const float l = input.getSample(0, 611), r = input.getSample(1, 611), mean = (l + r) / 2.0f;
    EXPECT_NEAR(output.getSample(0, 611), l + (mean - l) * v, 1e-5);
    for (int i = 512 + 219; i < 1024; ++i) {
        ASSERT_EQ(output.getSample(0, i), output.getSample(1, i)) << i;
        // Equal channels alone could also be a copy of one side; this requires the plain mean,
        // without a level correction.
        ASSERT_EQ(output.getSample(0, i), (input.getSample(0, i) + input.getSample(1, i)) / 2.0f) << i;
    }

    // Mono from the first block after a start is immediate.
    Processor fresh(false);
    // A second processor is needed because the first one has already played with the fold off.
    fresh.prepare(rate, 512);
    fresh.startTimeline(1 << 20, false, on, 0, -1, false);
    auto immediate = input;
    fresh.process(immediate, 0, 512, *on);
    for (int i = 0; i < 512; ++i)
        ASSERT_EQ(immediate.getSample(0, i), immediate.getSample(1, i)) << i;
}
