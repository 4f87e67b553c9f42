// What reaches the device when a sample's rate or pitch differs from the
// device's: pure tones from sox, played with play_cached on the JACK dummy
// device, recorded by a second JACK client of this process and measured with
// a Kaiser-windowed DFT (FFTW, double precision). Runs at whatever rate the
// server runs (48 kHz in the test run; 44.1 kHz on a second server by hand).
#include "support/EngineFixture.h"
#include "support/JackSampleCapture.h"
#include "support/SanitizedBuild.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

using namespace tessarine::testing;

namespace {

// -50 dBFS: the audition character source's soft clip (always in the path)
// makes a third harmonic 121 dB below such a tone, 101 dB at -40 dBFS.
constexpr double kAmplitude = 0.00316227766;
// Its small-signal gain, tanh(1.035 x) / tanh(1.035) near 0.
const double kPathGain = 1.035 / std::tanh(1.035);
constexpr int kWindow = 16384;
constexpr double kKaiserBeta = 22.0; // side lobes about 170 dB down
constexpr int kLobeBins = 12;        // the main lobe is about 7 bins wide each side

juce::File folder()
{
    auto dir = juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("device-rate-conversion");
    dir.createDirectory();
    return dir;
}

// A stereo float WAV of one tone, written by sox; `then` are more sox effects.
juce::File soxTone(int rate, double hz, double seconds, double amplitude = kAmplitude, juce::StringArray then = {})
{
    const auto name = juce::String(rate) + "-" + juce::String(hz, 1) + "-" + juce::String(seconds, 2) + "-"
                      + juce::String(amplitude, 6) + "-" + then.joinIntoString("-") + ".wav";
    const auto file = folder().getChildFile(name);
    if (file.existsAsFile())
        return file;
    juce::ChildProcess sox;
    // The format goes before -n: sox synthesises at the input's rate.
    juce::StringArray command{"sox", "-D", "-r", juce::String(rate), "-c", "2", "-e", "floating-point", "-b", "32", "-n",
                              file.getFullPathName(), "synth", juce::String(seconds, 3), "sine", juce::String(hz, 3),
                              "vol", juce::String(amplitude, 12)};
    command.addArray(then);
    EXPECT_TRUE(sox.start(command, juce::ChildProcess::wantStdErr));
    const auto errors = sox.readAllProcessOutput();
    EXPECT_EQ(sox.getExitCode(), 0u) << errors.toStdString();
    return file;
}

struct Spectrum {
    double toneDb = -400;    // the tone's level against what the path should give it
    double worstDb = -400;   // the strongest other bin against the tone (or the nominal level)
    double worstHz = 0;
};

// The magnitudes of the Kaiser-windowed DFT of n frames (n a power of two),
// with the window's sums for levels.
struct Dft {
    std::vector<double> magnitude; // bins 0..n/2
    double windowSum = 0.0, windowSquares = 0.0;
    double binHz = 0.0;
};

Dft dft(const float* x, int n, double rate)
{
    std::vector<double> windowed((size_t) n);
    Dft d;
    for (int i = 0; i < n; ++i) {
        const double r = 2.0 * i / (n - 1) - 1.0;
        const double w = std::cyl_bessel_i(0.0, kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r)))
                         / std::cyl_bessel_i(0.0, kKaiserBeta);
        d.windowSquares += w * w;
        d.windowSum += w;
        windowed[(size_t) i] = w * (double) x[i];
    }
    std::vector<fftw_complex> bins((size_t) n / 2 + 1);
    const fftw_plan plan = fftw_plan_dft_r2c_1d(n, windowed.data(), bins.data(), FFTW_ESTIMATE);
    fftw_execute(plan);
    fftw_destroy_plan(plan);
    d.magnitude.resize((size_t) n / 2 + 1);
    for (int k = 0; k <= n / 2; ++k)
        d.magnitude[(size_t) k] = std::hypot(bins[(size_t) k][0], bins[(size_t) k][1]);
    d.binHz = rate / n;
    return d;
}

// The tone near `hz` (none when hz is above Nyquist) and every other component.
Spectrum measure(const float* x, double rate, double hz)
{
    const Dft d = dft(x, kWindow, rate);
    const bool heard = hz < rate / 2;
    const int toneBin = (int) std::lround(hz / d.binHz);
    double lobeEnergy = 0.0, lobePeak = 0.0;
    Spectrum s;
    double worst = 0.0;
    for (int k = 1; k < kWindow / 2; ++k) {
        const double m = d.magnitude[(size_t) k];
        if (heard && std::abs(k - toneBin) <= kLobeBins) {
            lobeEnergy += m * m;
            lobePeak = std::max(lobePeak, m);
        } else if (m > worst) {
            worst = m;
            s.worstHz = k * d.binHz;
        }
    }
    const double nominal = kAmplitude * kPathGain;
    // A sinusoid of amplitude A puts A^2 N sum(w^2) / 4 into its positive lobe,
    // and A sum(w) / 2 into its peak bin.
    const double amplitude = std::sqrt(4.0 * lobeEnergy / (kWindow * d.windowSquares));
    s.toneDb = heard ? 20.0 * std::log10(amplitude / nominal) : -400;
    const double reference = heard ? lobePeak : nominal * d.windowSum / 2.0;
    s.worstDb = 20.0 * std::log10(std::max(worst, 1e-300) / reference);
    return s;
}

// The frequency of each period, from the upward zero crossings (linearly
// placed between samples), with the frame where the period ends.
std::vector<std::pair<size_t, double>> periods(const std::vector<float>& x, size_t from, size_t to, double rate)
{
    std::vector<std::pair<size_t, double>> out;
    double last = -1.0;
    for (size_t i = std::max<size_t>(from, 1); i < to; ++i)
        if (x[i - 1] < 0.0f && x[i] >= 0.0f) {
            const double at = (double) (i - 1) + x[i - 1] / (double) (x[i - 1] - x[i]);
            if (last >= 0.0)
                out.emplace_back(i, rate / (at - last));
            last = at;
        }
    return out;
}

struct Row {
    int fileRate;
    double toneHz;
    float pitch;     // play_cached's pitch (a higher source rate)
    float livePitch; // the resampler's live pitch
};

class DeviceRateConversion : public ReadyEngine {
protected:
    void SetUp() override
    {
        ReadyEngine::SetUp();
        ASSERT_TRUE(capture.listen()) << capture.error();
    }
    void TearDown() override
    {
        tessarine_engine_set_kilnworth_main_preview_pitch(0.0f);
        ReadyEngine::TearDown();
    }

    // Plays `id` and records `frames` frames from the command on (empty when
    // the device stalled); `during` runs every 2 ms with the frames recorded
    // so far, from the first one. A take during which a client of the server
    // was late (it may have missed cycles) is taken again, after `before`.
    std::vector<float> record(int id, float pitch, size_t frames, const std::function<void(jack_nframes_t)>& during = {},
                              const std::function<void()>& before = {})
    {
        std::vector<float> left;
        for (int take = 0; take < 8; ++take) {
            if (before)
                before();
            const int64_t overruns = capture.settledOverruns();
            left = recordOnce(id, pitch, frames, during);
            overran = capture.settledOverruns() != overruns;
            if (!overran)
                break;
        }
        return left;
    }

    std::vector<float> recordOnce(int id, float pitch, size_t frames, const std::function<void(jack_nframes_t)>& during)
    {
        // The tail of the take before (the resampler's and the device's delay) dies away first.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const jack_nframes_t from = capture.now();
        EXPECT_EQ(tessarine_engine_play_cached(id, pitch, 100.0f), 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The clock first: a copy of the take on every poll would slow the polls.
        while ((size_t) (capture.now() - from) < frames && std::chrono::steady_clock::now() < deadline) {
            if (during)
                during(from);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        JackSampleCapture::Take take;
        while ((take = capture.since(from)).left.size() < frames && std::chrono::steady_clock::now() < deadline) {
            if (during)
                during(from);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        tessarine_engine_stop();
        if (take.left.size() < frames)
            return {};
        take.left.resize(frames);
        return take.left;
    }

    // One window from 0.45 s after the command.
    std::vector<float> heardWindow(int id, float pitch)
    {
        const auto start = (size_t) (0.45 * capture.rate());
        auto left = record(id, pitch, start + kWindow);
        if (left.empty())
            return left;
        return {left.begin() + (long) start, left.end()};
    }

    JackSampleCapture capture;
    bool overran = false; // the last take's server was late
};

} // namespace

// Every row is flat to the passband edge (20 kHz, or the same fraction of the
// lower of the device's rate and the source's played rate), everything else at least
// 100 dB below the tone, and a tone the conversion moves above the device's
// Nyquist frequency is removed, not folded back.
TEST_F(DeviceRateConversion, TonesAreFlatAndFreeOfImagesAndAliasesAtEveryRateAndPitch)
{
    // Sanitized DSP cannot keep up with the device for a clean take; the
    // release build measures these.
    if (kSanitizedBuild)
        GTEST_SKIP() << "a sanitized build does not keep real time";
    const double deviceRate = capture.rate();
    const Row rows[] = {
        {44100, 10000, 0, 0},  {44100, 17000, 0, 0},   {44100, 20000, 0, 0},  {48000, 10000, 0, 0},
        {96000, 30000, 0, 0},  {96000, 19000, 0, 0},   {48000, 15000, 12, 0}, {48000, 9000, 12, 0},
        {48000, 8000, -24, 0}, {44100, 17000, -12, 0}, {48000, 4000, 24, 0},  {96000, 20000, -12, 0},
        {44100, 9000, 0, 12},  {48000, 15000, 0, 12},  {44100, 18000, 0, -24},
        // Steps of 8 and 64: two and five half-band stages before the sinc.
        {96000, 2000, 24, 0},  {384000, 1000, 24, 12},
    };
    std::printf("device %.0f Hz | file Hz | tone Hz | pitch | live | heard Hz | tone dB | worst other dB @ Hz\n", deviceRate);
    for (const Row& row : rows) {
        const double ratio = std::exp2(row.pitch / 12.0) * std::exp2(row.livePitch / 12.0);
        const double heardHz = row.toneHz * ratio;
        const double seconds = std::max(1.0, ratio); // heard for at least a second
        const auto file = soxTone(row.fileRate, row.toneHz, seconds);
        const int id = tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8());
        ASSERT_GT(id, 0);
        ASSERT_EQ(tessarine_engine_set_kilnworth_main_preview_pitch(row.livePitch), 0);
        const auto window = heardWindow(id, row.pitch);
        ASSERT_EQ(window.size(), (size_t) kWindow) << "the device stopped running";
        const Spectrum s = measure(window.data(), deviceRate, heardHz);
        std::printf("%17d | %7.0f | %5.0f | %4.0f | %8.0f | %7.2f | %7.1f @ %.0f\n", row.fileRate, row.toneHz,
                    row.pitch, row.livePitch, heardHz, s.toneDb, s.worstDb, s.worstHz);
        // The source's rate as played (in device time) or the device's, the lower.
        const double lower = std::min(deviceRate, row.fileRate * ratio);
        const double passband = std::min(20000.0, 20000.0 / 44100.0 * lower);
        SCOPED_TRACE(std::to_string(row.fileRate) + " Hz file, " + std::to_string(row.toneHz) + " Hz, pitch "
                     + std::to_string(row.pitch) + ", live " + std::to_string(row.livePitch));
        if (heardHz <= passband)
            EXPECT_NEAR(s.toneDb, 0.0, 0.1) << "flat in the passband";
        EXPECT_LT(s.worstDb, -100.0) << "at " << s.worstHz << " Hz" << (overran ? " (the server over-ran in every take)" : "");
        EXPECT_EQ(tessarine_engine_unload_cached(id), 0);
    }
}

// The master pitch moved while a tone plays, once by a fifth and then back
// as a knob turns (a call every 10 ms): the pitch glides over a few
// milliseconds instead of jumping at a block edge, and neither move leaves a
// click or a zipper above the tone (nothing from 5 to 20 kHz within 100 dB).
TEST_F(DeviceRateConversion, APitchChangeWhilePlayingGlidesWithoutClickOrZipper)
{
    // Sanitized DSP cannot keep up with the device for a clean take; the
    // release build measures these.
    if (kSanitizedBuild)
        GTEST_SKIP() << "a sanitized build does not keep real time";
    const double rate = capture.rate();
    const auto file = soxTone(48000, 1000.0, 2.0);
    const int id = tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8());
    ASSERT_GT(id, 0);
    const auto jumpAt = (jack_nframes_t) (0.4 * rate), sweepAt = (jack_nframes_t) (0.8 * rate);
    int sweepStep = 0;
    const auto startAtUnison = [&] {
        sweepStep = 0;
        tessarine_engine_set_kilnworth_main_preview_pitch(0.0f);
    };
    const auto left = record(id, 0.0f, (size_t) (1.3 * rate), [&](jack_nframes_t from) {
        const jack_nframes_t now = capture.now() - from;
        if (now >= jumpAt && now < sweepAt)
            tessarine_engine_set_kilnworth_main_preview_pitch(7.0f);
        while (now >= sweepAt + (jack_nframes_t) (sweepStep * 0.01 * rate) && sweepStep <= 28) {
            tessarine_engine_set_kilnworth_audition_character(7.0f - 0.25f * (float) sweepStep, 100.0f, -1, 0, 0, 0, 0, 0, 0);
            ++sweepStep;
        }
    }, startAtUnison);
    ASSERT_FALSE(left.empty()) << "the device stopped running";

    const double high = 1000.0 * std::exp2(7.0 / 12.0);
    int between = 0;
    for (const auto& [end, hz] : periods(left, (size_t) (0.3 * rate), (size_t) (0.75 * rate), rate))
        if (hz > 1050.0 && hz < high - 50.0)
            ++between;
    EXPECT_GE(between, 3) << "periods between the two pitches: the jump glides";
    const auto settled = periods(left, (size_t) (0.7 * rate), (size_t) (0.78 * rate), rate);
    ASSERT_FALSE(settled.empty());
    EXPECT_NEAR(settled.back().second, high, 1.0);

    constexpr int kFrame = 2048;
    double worst = -400.0, worstAt = 0.0;
    for (size_t at = (size_t) (0.3 * rate); at + kFrame < left.size(); at += kFrame / 4) {
        const Dft d = dft(left.data() + at, kFrame, rate);
        const double tone = *std::max_element(d.magnitude.begin(), d.magnitude.end());
        double splatter = 0.0;
        for (int k = (int) (5000.0 / d.binHz); k <= (int) (20000.0 / d.binHz); ++k)
            splatter = std::max(splatter, d.magnitude[(size_t) k]);
        const double db = 20.0 * std::log10(std::max(splatter, 1e-300) / tone);
        if (db > worst) {
            worst = db;
            worstAt = (double) at / rate;
        }
    }
    std::printf("glide: %d periods between the pitches; worst 5-20 kHz %.1f dB at %.3f s\n", between, worst, worstAt);
    EXPECT_LT(worst, -100.0) << "at " << worstAt << " s";
}

// The play head the telemetry reports follows what the device plays: the
// recorded onset of a tone after 0.3 s of silence against the positions
// polled while it plays, at unison and two octaves down, where the
// resampler's delay is largest (7 ms against 1.7 ms). The telemetry counts
// the device's latency, which the capture does not hear; a poll sees the
// position as of the last block the device pulled, so it leads by up to a
// block, or by one more when the capture's client runs before the engine's
// in the server's cycle: the lead, whatever it is, must not depend on the pitch.
// On a busy machine that order flips now and then for a whole take, which
// only ever adds a block; so each pitch is taken three times, alternating,
// every take within the bounds, and the pitches are compared by their least
// lead, the takes in which the engine ran first.
TEST_F(DeviceRateConversion, TheTelemetryIsInStepWithTheHeardOnset)
{
    const double rate = capture.rate();
    const double block = 256.0 / rate;
    const auto file = soxTone(44100, 1000.0, 1.0, 0.1, {"pad", "0.3"});
    const int id = tessarine_engine_cache_wav(file.getFullPathName().toRawUTF8());
    ASSERT_GT(id, 0);
    const auto medianLead = [&](float pitch) {
        const double slower = std::exp2(-pitch / 12.0);
        const double onsetAt = 0.3 * slower; // played seconds
        std::vector<std::pair<jack_nframes_t, double>> polls;
        const auto left = record(id, pitch, (size_t) ((onsetAt + 1.2) * rate), [&](jack_nframes_t from) {
            double position = 0, duration = 0;
            int playing = 0;
            const jack_nframes_t before = capture.now();
            tessarine_engine_get_playback_telemetry(&position, &duration, &playing);
            const jack_nframes_t after = capture.now();
            if (after - before < (jack_nframes_t) (0.0005 * rate)) // not preempted meanwhile
                polls.emplace_back((before - from) + (after - before) / 2, position);
        }, [&] { polls.clear(); });
        EXPECT_FALSE(left.empty()) << "the device stopped running";
        size_t onset = 0;
        while (onset < left.size() && std::abs(left[onset]) < 0.01f)
            ++onset;
        EXPECT_LT(onset, left.size()) << "no onset heard";
        // What the device plays at recorded frame f, in played seconds.
        const double latencyFrames = gAudioEngine.deviceGraph.outputLatencySeconds() * rate;
        std::vector<double> leads;
        for (const auto& [frame, position] : polls) {
            const double heard = onsetAt + ((double) frame - latencyFrames - (double) onset) / rate;
            if (heard > onsetAt + 0.1 && heard < onsetAt + 0.8) // the tone lasts 1 s at unison
                leads.push_back(position - heard);
        }
        // A sanitized poll is slower, so fewer pass the preemption check.
        EXPECT_GT(leads.size(), kSanitizedBuild ? 20u : 100u);
        if (leads.empty())
            return 0.0;
        // The median: a poll the scheduler delayed does not move it.
        std::sort(leads.begin(), leads.end());
        const double median = leads[leads.size() / 2];
        std::printf("pitch %.0f: telemetry lead over the heard position: median %.2f ms, %.2f..%.2f ms (%zu polls%s)\n",
                    pitch, median * 1e3, leads.front() * 1e3, leads.back() * 1e3, leads.size(), overran ? ", over-ran" : "");
        // Sanitized code does not keep real time: there the takes run for the
        // sanitizers' sake and the lead is not checked.
        if (!kSanitizedBuild) {
            EXPECT_GT(median, -0.25 * block) << (overran ? "the server over-ran in every take" : "");
            EXPECT_LT(median, 2.25 * block) << (overran ? "the server over-ran in every take" : "");
        }
        return median;
    };
    double unison = HUGE_VAL, down = HUGE_VAL;
    for (int round = 0; round < 3; ++round) {
        unison = std::min(unison, medianLead(0.0f));
        down = std::min(down, medianLead(-24.0f));
    }
    if (!kSanitizedBuild)
        EXPECT_NEAR(down, unison, 0.4 * block) << "the resampler's delay at each pitch is counted";
}
