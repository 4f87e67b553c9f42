// Veerix and its fixed-block shifter: latency, block hand-over and pitch.
#include "RackTestSupport.h"

#include "rack/RackStageFrame.h"
#include "rack/effects/VeerixBlockShifter.h"

#include <random>

using namespace racktest;

namespace {

constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

struct VeerixRun {
    juce::AudioBuffer<float> output;
    int latency = 0;
};

VeerixRun runVeerix(const std::string& json, const juce::AudioBuffer<float>& input)
{
    const auto settings = parse(json);
    Processor processor(false);
    processor.prepare(kRate, kBlock);
    processor.startTimeline(1 << 30, false, settings, 0, -1, false);
    VeerixRun run{input, processor.getVeerixLatency()};
    processInBlocks(processor, run.output, *settings, kBlock);
    return run;
}

} // namespace

TEST(VeerixBlockShifter, ConstantDelayAndNoUnderrunUnderARandomPitchSweep)
{
    for (const auto window : {VeerixBlockShifter::Window::shortWindow, VeerixBlockShifter::Window::standardWindow}) {
        VeerixBlockShifter shifter(kRate, window);
        const int b = shifter.getBlockSize();
        const int delay = shifter.getStartDelay();
        ASSERT_GT(b, 0);
        std::vector<float> inL((size_t) b), inR((size_t) b), outL((size_t) b), outR((size_t) b);
        const float* in[2] = {inL.data(), inR.data()};
        float* out[2] = {outL.data(), outR.data()};

        // A click at unity pitch comes out `delay` frames later.
        const int blocks = delay / b + 4;
        int peakAt = -1;
        float peak = 0.0f;
        for (int k = 0; k < blocks; ++k) {
            std::fill(inL.begin(), inL.end(), 0.0f);
            std::fill(inR.begin(), inR.end(), 0.0f);
            if (k == 0)
                inL[0] = inR[0] = 1.0f;
            shifter.shift(in, out);
            for (int i = 0; i < b; ++i)
                if (std::abs(outL[(size_t) i]) > peak) {
                    peak = std::abs(outL[(size_t) i]);
                    peakAt = k * b + i;
                }
        }
        EXPECT_NEAR(peakAt, delay, 2);

        // Random pitch per block over a noisy signal: every call fills its block in time.
        std::mt19937 random(5);
        std::uniform_real_distribution<double> semitones(-12.0, 12.0);
        std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
        for (int k = 0; k < 1500; ++k) {
            shifter.setPitchScale(std::exp2(semitones(random) / 12.0));
            for (int i = 0; i < b; ++i)
                inL[(size_t) i] = inR[(size_t) i] = noise(random);
            shifter.shift(in, out);
        }
        EXPECT_EQ(shifter.underrunFramesForTesting(), 0);
    }
}

// The delay is what the stretcher needs from the pitch it starts at: its
// own start delay (larger below unity), the frames it holds back when fed
// in blocks (measured with Rubber Band 3.1.2: up to 1343 in the short
// window and 2111 in the standard one), and one block for pitch moves.
TEST(VeerixBlockShifter, TheDelayIsTheStretchersOwnPlusOneBlock)
{
    struct Case {
        VeerixBlockShifter::Window window;
        int heldBack;
    };
    for (const Case c : {Case{VeerixBlockShifter::Window::shortWindow, 1400},
                         Case{VeerixBlockShifter::Window::standardWindow, 2150}}) {
        VeerixBlockShifter shifter(kRate, c.window);
        for (const double semitones : {-12.0, -7.0, -3.0, 0.0, 3.0, 7.0, 12.0}) {
            shifter.prime(std::exp2(semitones / 12.0));
            const int own = shifter.stretcherStartDelayForTesting();
            SCOPED_TRACE(std::to_string(semitones) + " semitones, start delay " + std::to_string(own));
            EXPECT_GE(shifter.getStartDelay(), own + shifter.getBlockSize());
            EXPECT_LE(shifter.getStartDelay(), own + c.heldBack + shifter.getBlockSize());
        }
        // Below unity the stretcher starts later, so the delay grows with it.
        shifter.prime(0.5);
        const int octaveDown = shifter.getStartDelay();
        shifter.prime(1.0);
        EXPECT_GT(octaveDown, shifter.getStartDelay());
    }
}

TEST(RackVeerix, OctaveUpAfterTheLatencyWithADryHead)
{
    juce::AudioBuffer<float> input(2, (int) kRate * 2);
    fillSine(input, 0, 440.0, kRate, 0.3f);
    fillSine(input, 1, 440.0, kRate, 0.3f);
    const auto run = runVeerix(R"({"freqShiftEnabled": true, "freqShift": 12, "freqShiftMix": 9})", input);

    // The latency is the block, the shifter's delay (from the octave up) and the clip's oversampler.
    VeerixBlockShifter reference(kRate, VeerixBlockShifter::Window::shortWindow);
    reference.prime(2.0);
    EXPECT_GE(run.latency, reference.getBlockSize() + reference.getStartDelay() - 1);
    EXPECT_LE(run.latency, reference.getBlockSize() + reference.getStartDelay() + 16);

    // Silence during the pre-roll, then 9 ms of the dry signal, aligned.
    EXPECT_LT(run.output.getMagnitude(0, 0, run.latency - 256), 1e-3f);
    const int preserve = (int) (kRate * 9 / 1000);
    for (int i = 0; i < preserve; ++i)
        ASSERT_EQ(run.output.getSample(0, run.latency + i), input.getSample(0, i)) << i;

    const int settledFrom = run.latency + 8000;
    EXPECT_NEAR(toneFrequency(run.output, 0, settledFrom, 24000, kRate), 880.0, 8.0);
    EXPECT_NEAR(toneFrequency(run.output, 1, settledFrom, 24000, kRate), 880.0, 8.0);
}

TEST(RackVeerix, TheDryHeadLinesUpWithTheWetPathAtUnityPitch)
{
    // The clip's oversampler counts its integer delay only once prepared.
    OversampledStage clip;
    clip.prepare(kBlock);
    const auto expectedLatency = [&](double rate) {
        VeerixBlockShifter reference(rate, VeerixBlockShifter::Window::shortWindow);
        return reference.getBlockSize() + reference.getStartDelay() + (int) std::lround(clip.latencyInSamples()) - 1;
    };
    const std::string json = R"({"freqShiftEnabled": true, "freqShift": 0, "freqShiftMix": 9})";

    juce::AudioBuffer<float> input(2, (int) kRate);
    fillSine(input, 0, 1500.0, kRate, 0.3f);
    fillSine(input, 1, 1500.0, kRate, 0.3f, 1.0);
    const auto run = runVeerix(json, input);
    EXPECT_EQ(run.latency, expectedLatency(kRate));

    // A timeline planned before the first prepare (at the default rate) counts it too.
    Processor early(false);
    early.startTimeline(1 << 30, false, parse(json), 0, -1, false);
    EXPECT_EQ(early.getVeerixLatency(), expectedLatency(44100.0));

    // At unity pitch the wet path is the soft-clipped input `latency` samples
    // late, both settled and where the dry head hands over to it.
    const int preserve = (int) (kRate * 9 / 1000);
    const int crossfade = (int) (kRate * 0.00025);
    for (const int from : {preserve - 32, preserve + 8000}) {
        for (int ch = 0; ch < 2; ++ch) {
            int bestLag = -1;
            float bestError = 1.0f;
            for (int lag = run.latency - 4; lag <= run.latency + 4; ++lag) {
                float error = 0.0f;
                for (int i = from; i < from + crossfade + 64; ++i) {
                    const float wet = std::tanh(1.05f * input.getSample(ch, i));
                    error = std::max(error, std::abs(run.output.getSample(ch, lag + i) - wet));
                }
                if (error < bestError) {
                    bestError = error;
                    bestLag = lag;
                }
            }
            EXPECT_EQ(bestLag, run.latency) << "from " << from << ", channel " << ch;
            EXPECT_LT(bestError, 0.03f) << "from " << from << ", channel " << ch;
        }
    }
}

TEST(RackVeerix, ModesAndSwitches)
{
    juce::AudioBuffer<float> input(2, (int) kRate);
    fillSine(input, 0, 300.0, kRate, 0.3f);
    fillSine(input, 1, 300.0, kRate, 0.3f);

    // Synth (standard window) down a fifth.
    const auto synth = runVeerix(R"({"freqShiftEnabled": true, "freqShiftMode": "synth", "freqShift": -7})", input);
    EXPECT_NEAR(toneFrequency(synth.output, 0, synth.latency + 8000, 16000, kRate), 300.0 * std::exp2(-7.0 / 12.0), 4.0);

    // No preserve time: the wet signal from the first aligned sample (after the crossfade).
    const auto noHead = runVeerix(R"({"freqShiftEnabled": true, "freqShift": 5, "freqShiftMix": 0})", input);
    EXPECT_NE(noHead.output.getSample(0, noHead.latency + 30), input.getSample(0, 30));

    // The advanced (drone) mode leaves the live signal alone, and builds no shifter.
    const auto settings = parse(R"({"freqShiftEnabled": true, "freqShift": 5, "pitchAdvancedOpen": true})");
    Processor processor(false);
    processor.prepare(kRate, kBlock);
    processor.startTimeline(1 << 30, false, settings, 0, -1, false);
    EXPECT_FALSE(processor.hasVeerixShifter());
    auto untouched = input;
    processInBlocks(processor, untouched, *settings, kBlock);
    EXPECT_TRUE(sameSamples(input, untouched, 0, 0, input.getNumSamples()));

    // A mono buffer is shifted on its one channel.
    juce::AudioBuffer<float> mono(1, (int) kRate);
    fillSine(mono, 0, 440.0, kRate, 0.3f);
    const auto monoRun = runVeerix(R"({"freqShiftEnabled": true, "freqShift": 12})", mono);
    EXPECT_EQ(monoRun.output.getNumChannels(), 1);
    EXPECT_NEAR(toneFrequency(monoRun.output, 0, monoRun.latency + 8000, 16000, kRate), 880.0, 8.0);
}

// The same table as the device test, straight through a processor whose
// timeline starts one after the other (so shifters are primed again and
// reused): from the dry head to the sound's end nothing drops out. Each row
// runs with the settings at the top level and as the page sends them (the
// rack's module form).
TEST(RackVeerix, EveryPitchAndModeIsContinuousFromTheDryHeadToTheEnd)
{
    constexpr int kFrames = 24000;
    constexpr int kWindow = 480;
    juce::AudioBuffer<float> tone(2, kFrames);
    fillSine(tone, 0, 220.0, kRate, 0.4f);
    fillSine(tone, 1, 220.0, kRate, 0.4f);
    for (const bool page : {false, true}) {
        Processor processor(page);
        processor.prepare(kRate, kBlock);
        for (const char* mode : {"beat", "synth", "ambi"}) {
            for (const double semitones : {-12.0, -7.0, -3.0, 0.0, 3.0, 7.0, 12.0}) {
                SCOPED_TRACE(std::string(page ? "page modules " : "top level ") + mode + " "
                             + std::to_string(semitones));
                const std::string fields = std::string(R"("freqShiftEnabled": true, "freqShiftMix": 9, "freqShiftMode": ")")
                                           + mode + R"(", "freqShift": )" + std::to_string(semitones);
                const auto settings = parse(page ? pageRackJson(fields) : "{" + fields + "}");
                processor.prepareVeerix(settings);
                processor.startTimeline(kFrames, false, settings, 0, -1, false);
                const int latency = veerixLatency(processor, *settings);
                ASSERT_GT(latency, 0);
                juce::AudioBuffer<float> out(2, kFrames + latency + 4800);
                out.clear();
                for (int c = 0; c < 2; ++c)
                    out.copyFrom(c, 0, tone, c, 0, kFrames);
                processInBlocks(processor, out, *settings, kBlock);
                const double steady = rms(out, 0, latency + 7200, 9600);
                std::string envelope;
                int quiet = -1;
                for (int at = 0; at + kWindow <= kFrames && quiet < 0; at += kWindow / 4)
                    if (rms(out, 0, latency + at, kWindow) < steady / 3.0)
                        quiet = at;
                if (quiet >= 0)
                    for (int at = std::max(0, quiet - 2400); at < quiet + 2400; at += 240)
                        envelope += " " + std::to_string((int) (100 * rms(out, 0, latency + at, 240) / steady));
                EXPECT_EQ(quiet, -1) << "latency " << latency << ", around it:" << envelope;
            }
        }
    }
}

// What the live rack runs under the device's callback lock (applying a
// planned timeline start) builds and primes no shifter, whichever form the
// settings take before and after: the shifter being replaced is not
// restarted, nor one that the new settings leave unused.
TEST(RackVeerix, ApplyingATimelineStartPrimesNoShifter)
{
    const auto veerix = [](double semitones) {
        return R"("freqShiftEnabled": true, "freqShiftMix": 9, "freqShiftMode": "synth", "freqShift": )"
               + std::to_string(semitones);
    };
    const std::string flat = "{" + veerix(-7.0) + "}";
    const std::string page = pageRackJson(veerix(-7.0));
    struct Case {
        const char* name;
        std::string before;
        std::string after;
        bool shiftsAfter;
    };
    const Case cases[] = {
        {"page modules, another pitch", page, pageRackJson(veerix(5.0)), true},
        {"page modules, the same pitch", page, page, true},
        {"page modules, Veerix switched off", page, pageRackJson(R"("freqShiftEnabled": false)"), false},
        {"page modules, a chain without Veerix", page, pageRackJson(veerix(5.0), "{}", {"heat", "space"}), false},
        {"page modules to the top level", page, "{" + veerix(5.0) + "}", true},
        {"top level to page modules", flat, pageRackJson(veerix(5.0)), true},
        {"top level, another pitch", flat, "{" + veerix(5.0) + "}", true},
        {"top level to Veerix switched off", flat, R"({"freqShiftEnabled": false})", false},
    };
    juce::AudioBuffer<float> tone(2, 8192);
    fillSine(tone, 0, 220.0, kRate, 0.4f);
    fillSine(tone, 1, 220.0, kRate, 0.4f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Processor processor(true);
        processor.prepare(kRate, kBlock);
        const auto before = parse(c.before);
        const auto after = parse(c.after);
        processor.prepareVeerix(before);
        processor.startTimeline(1 << 20, false, before, 0, -1, false);
        auto played = tone;
        processInBlocks(processor, played, *before, kBlock); // the running shifters are no longer fresh
        processor.prepareVeerix(after);
        auto plan = processor.planTimelineStart(1 << 20, false, after, 0, -1, false);
        const int64_t restarts = VeerixBlockShifter::restartsForTesting();
        const int64_t constructions = VeerixBlockShifter::constructionsForTesting();
        ASSERT_TRUE(processor.applyTimelineStart(*plan));
        EXPECT_EQ(VeerixBlockShifter::restartsForTesting(), restarts);
        EXPECT_EQ(VeerixBlockShifter::constructionsForTesting(), constructions);
        // And the new start still shifts where the new settings ask for it.
        plan.reset();
        auto next = tone;
        processInBlocks(processor, next, *after, kBlock);
        EXPECT_EQ(veerixLatency(processor, *after) > 0, c.shiftsAfter);
    }
}
