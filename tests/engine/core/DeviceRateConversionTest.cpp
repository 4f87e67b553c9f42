// What reaches the device when a sample's rate or pitch differs from the
// device's: pure tones from sox, played with play_cached on the JACK dummy
// device, recorded by a second JACK client of this process and measured with
// a Kaiser-windowed DFT in double precision. Runs at whatever rate the
// server runs (48 kHz in the test run; 44.1 kHz on a second server by hand).
#include "support/EngineFixture.h"
#include "support/JackSampleCapture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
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

// A stereo float WAV of one tone at kAmplitude, written by sox.
juce::File soxTone(int rate, double hz, double seconds)
{
    const auto file = folder().getChildFile(juce::String(rate) + "-" + juce::String(hz, 1) + "-" + juce::String(seconds, 2) + ".wav");
    if (file.existsAsFile())
        return file;
    juce::ChildProcess sox;
    // The format goes before -n: sox synthesises at the input's rate.
    const juce::StringArray command{"sox", "-D", "-r", juce::String(rate), "-c", "2", "-e", "floating-point", "-b", "32", "-n",
                                    file.getFullPathName(), "synth", juce::String(seconds, 3), "sine", juce::String(hz, 3),
                                    "vol", juce::String(kAmplitude, 12)};
    EXPECT_TRUE(sox.start(command, juce::ChildProcess::wantStdErr));
    const auto errors = sox.readAllProcessOutput();
    EXPECT_EQ(sox.getExitCode(), 0u) << errors.toStdString();
    return file;
}

double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 200 && term > 1e-20 * sum; ++k) {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}

void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const double angle = -2.0 * M_PI / (double) len;
        for (size_t i = 0; i < n; i += len)
            for (size_t k = 0; k < len / 2; ++k) {
                const std::complex<double> w = std::polar(1.0, angle * (double) k);
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
            }
    }
}

struct Spectrum {
    double toneDb = -400;    // the tone's level against what the path should give it
    double worstDb = -400;   // the strongest other bin against the tone (or the nominal level)
    double worstHz = 0;
};

// The tone near `hz` (none when hz is above Nyquist) and every other component.
Spectrum measure(const float* x, double rate, double hz)
{
    std::vector<std::complex<double>> bins(kWindow);
    double windowSquares = 0.0, windowSum = 0.0;
    for (int n = 0; n < kWindow; ++n) {
        const double r = 2.0 * n / (kWindow - 1) - 1.0;
        const double w = besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1.0 - r * r))) / besselI0(kKaiserBeta);
        windowSquares += w * w;
        windowSum += w;
        bins[(size_t) n] = w * (double) x[n];
    }
    fft(bins);
    const double binHz = rate / kWindow;
    const bool heard = hz < rate / 2;
    const int toneBin = (int) std::lround(hz / binHz);
    double lobeEnergy = 0.0, lobePeak = 0.0;
    Spectrum s;
    double worst = 0.0;
    for (int k = 1; k < kWindow / 2; ++k) {
        const double m = std::abs(bins[(size_t) k]);
        if (heard && std::abs(k - toneBin) <= kLobeBins) {
            lobeEnergy += m * m;
            lobePeak = std::max(lobePeak, m);
        } else if (m > worst) {
            worst = m;
            s.worstHz = k * binHz;
        }
    }
    const double nominal = kAmplitude * kPathGain;
    // A sinusoid of amplitude A puts A^2 N sum(w^2) / 4 into its positive lobe,
    // and A sum(w) / 2 into its peak bin.
    const double amplitude = std::sqrt(4.0 * lobeEnergy / (kWindow * windowSquares));
    s.toneDb = heard ? 20.0 * std::log10(amplitude / nominal) : -400;
    const double reference = heard ? lobePeak : nominal * windowSum / 2.0;
    s.worstDb = 20.0 * std::log10(std::max(worst, 1e-300) / reference);
    return s;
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

    // The capture from 0.45 s after the command for one window; empty when
    // the device stalled. A take during which a client of the server was late
    // (it may have missed cycles) is taken again.
    std::vector<float> heardWindow(int id, float pitch)
    {
        std::vector<float> window;
        for (int take = 0; take < 5; ++take) {
            const int64_t overruns = capture.overruns();
            window = takeWindow(id, pitch);
            if (capture.overruns() == overruns)
                break;
        }
        return window;
    }

    std::vector<float> takeWindow(int id, float pitch)
    {
        const jack_nframes_t from = capture.now();
        EXPECT_EQ(tessarine_engine_play_cached(id, pitch, 100.0f), 0);
        const auto start = (size_t) (0.45 * capture.rate());
        const size_t wanted = start + kWindow;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        JackSampleCapture::Take take;
        while ((take = capture.since(from)).left.size() < wanted && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tessarine_engine_stop();
        if (take.left.size() < wanted)
            return {};
        return {take.left.begin() + (long) start, take.left.begin() + (long) wanted};
    }

    JackSampleCapture capture;
};

} // namespace

// Every row is flat to the passband edge (20 kHz, or the same fraction of the
// lower of the device's rate and the source's played rate), everything else at least
// 100 dB below the tone, and a tone the conversion moves above the device's
// Nyquist frequency is removed, not folded back.
TEST_F(DeviceRateConversion, TonesAreFlatAndFreeOfImagesAndAliasesAtEveryRateAndPitch)
{
    const double deviceRate = capture.rate();
    const Row rows[] = {
        {44100, 10000, 0, 0},  {44100, 17000, 0, 0},   {44100, 20000, 0, 0},  {48000, 10000, 0, 0},
        {96000, 30000, 0, 0},  {96000, 19000, 0, 0},   {48000, 15000, 12, 0}, {48000, 9000, 12, 0},
        {48000, 8000, -24, 0}, {44100, 17000, -12, 0}, {48000, 4000, 24, 0},  {96000, 20000, -12, 0},
        {44100, 9000, 0, 12},  {48000, 15000, 0, 12},  {44100, 18000, 0, -24},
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
        EXPECT_LT(s.worstDb, -100.0) << "at " << s.worstHz << " Hz";
        EXPECT_EQ(tessarine_engine_unload_cached(id), 0);
    }
}
