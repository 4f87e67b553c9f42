// The constant-Q spectrogram, painted edit and roundtrip through the real
// engine, with no output device.
#include "SpectralTestSupport.h"
#include "support/EngineFixture.h"
#include "TessarineAudioEngine.h"
#include "cq/CqAnalyser.h"
#include "tessarine_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace {

using spectraltest::cacheChannels;
using spectraltest::kPi;
using spectraltest::noise;

// One channel of a cached sample; empty when the id holds no audio.
std::vector<float> copyCached(int id, int channel)
{
    // The cast turns a negative channel into a huge index, so it also takes the empty branch.
    // Moving out is fine because `channels` is a local that ends here.
    auto channels = spectraltest::cachedChannels(id);
    return (size_t) channel < channels.size() ? std::move(channels[(size_t) channel]) : std::vector<float>{};
}

// One painted point is five floats: centre in time, centre across the bands, radius in time,
// radius across the bands, strength. Positions and radii are fractions of the whole, so this point
// covers the entire sample at full strength.
const float kCentreErase[5] = {0.5f, 0.5f, 1.0f, 1.0f, 1.0f};
// Mode 0 erases. Modes travel in a separate array with one entry per point, next to five floats
// per point.
const int kEraseMode[1] = {0};

} // namespace

// Declared first: these run before the engine starts.
TEST(CqtViewsBeforeStart, NeedAReadyEngine)
{
    // An assertion, since the codes below mean nothing once the engine is up. Any test that starts
    // the engine has to run after this one.
    ASSERT_FALSE(tessarine_engine_is_ready());
    std::vector<float> image(64 * 64);
    float duration = -1;
    // Nothing has been cached by this test, yet the result is -3 and not the -4 of an unknown id,
    // so readiness is checked before the sample is looked up.
    EXPECT_EQ(tessarine_engine_get_cqt_spectrogram(1, image.data(), 64, 64, &duration), -3);
    EXPECT_EQ(tessarine_engine_create_cqt_spectral_edit(1, kCentreErase, kEraseMode, 1), -3);
    // The roundtrip reports refusals as positive codes, unlike the two calls above: 1 for not
    // ready, then 2 to 5 for problems with the sample.
    EXPECT_EQ(tessarine_engine_play_cached_gaborator_roundtrip(1), 1);
    // Argument checks come first, ready or not.
    EXPECT_EQ(tessarine_engine_get_cqt_spectrogram(1, image.data(), 31, 64, &duration), -2);
    EXPECT_EQ(tessarine_engine_create_cqt_spectral_edit(1, nullptr, kEraseMode, 1), -1);
    // Neither refused call wrote its output, so a caller's duration keeps its old value on
    // failure.
    EXPECT_EQ(duration, -1.0f);
}

// One engine serves the whole suite, so samples cached by one test are still there in the next.
// Tests must use the ids they are given and not expect particular numbers.
class CqtViews : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tessarine::testing::initWithoutDevice(), 0); }
    static void TearDownTestSuite() { tessarine_engine_shutdown(); }
};

TEST_F(CqtViews, SpectrogramChecksSizesBeforeTheSample)
{
    // Large enough for the biggest width and height tried below, and filled with a value outside
    // the 0 to 1 range of an image, so that a stray write shows up.
    std::vector<float> image(2049 * 1025, -5.0f);
    float duration = -1;
    // Each pair breaks one limit and keeps the other side valid. The id is unknown as well, so -2
    // instead of -4 shows that sizes are checked first.
    for (auto [w, h] : {std::pair{31, 64}, {2049, 64}, {64, 31}, {64, 1025}})
        EXPECT_EQ(tessarine_engine_get_cqt_spectrogram(999999, image.data(), w, h, &duration), -2) << w << "x" << h;
    EXPECT_EQ(tessarine_engine_get_cqt_spectrogram(999999, nullptr, 64, 64, &duration), -1);
    EXPECT_EQ(tessarine_engine_get_cqt_spectrogram(999999, image.data(), 64, 64, nullptr), -1);
    EXPECT_EQ(tessarine_engine_get_cqt_spectrogram(999999, image.data(), 64, 64, &duration), -4);
    EXPECT_EQ(image[0], -5.0f);
    EXPECT_EQ(duration, -1.0f);

    int empty, noRate;
    {
        // Insertion happens under the engine's mutex. The block ends before the engine calls
        // below, since a std::mutex must not be locked again by the thread that holds it.
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        empty = gAudioEngine.insertCachedSampleLocked(std::make_unique<juce::AudioBuffer<float>>(1, 0), 44100, "e");
        noRate = gAudioEngine.insertCachedSampleLocked(std::make_unique<juce::AudioBuffer<float>>(1, 10), 0, "r");
    }
    EXPECT_EQ(tessarine_engine_get_cqt_spectrogram(empty, image.data(), 64, 64, &duration), -6);
    EXPECT_EQ(tessarine_engine_get_cqt_spectrogram(noRate, image.data(), 64, 64, &duration), -5);
    // The edit reports the same two sample faults with the same codes as the spectrogram: -6 for
    // no frames, -5 for a rate of 0.
    EXPECT_EQ(tessarine_engine_create_cqt_spectral_edit(empty, kCentreErase, kEraseMode, 1), -6);
    EXPECT_EQ(tessarine_engine_create_cqt_spectral_edit(noRate, kCentreErase, kEraseMode, 1), -5);
    EXPECT_EQ(duration, -1.0f);
}

TEST_F(CqtViews, SpectrogramOfIdenticalChannelsIsTheMonoImage)
{
    const double rate = 44100;
    // The cast binds before the division: 44100 / 2 gives 22050 samples, half a second. The tone's
    // first third is ten times quieter than the rest, a step of 20 dB.
    std::vector<float> x((size_t) rate / 2);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5f * (float) std::sin(2 * kPi * 1000.0 * (double) i / rate) * (i > x.size() / 3 ? 1.0f : 0.1f);
    const int mono = cacheChannels({x}, rate);
    const int stereo = cacheChannels({x, x}, rate);
    const int W = 200, H = 300;
    std::vector<float> a((size_t) W * H), b((size_t) W * H);
    float da = 0, db = 0;
    ASSERT_EQ(tessarine_engine_get_cqt_spectrogram(mono, a.data(), W, H, &da), 0);
    ASSERT_EQ(tessarine_engine_get_cqt_spectrogram(stereo, b.data(), W, H, &db), 0);
    EXPECT_FLOAT_EQ(da, (float) (x.size() / rate));
    EXPECT_FLOAT_EQ(db, da);
    float top = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        ASSERT_GE(a[i], 0.0f);
        ASSERT_LE(a[i], 1.0f);
        // Compared on the dB scale of the display law (1e-4 is 0.01 dB).
        ASSERT_NEAR(std::pow(a[i], 1 / 0.78), std::pow(b[i], 1 / 0.78), 1e-4) << "cell " << i;
        top = std::max(top, a[i]);
    }
    // Brightness is relative to the image's own level: the tone peaks at only 0.5, yet some cell
    // must reach exactly 1.
    EXPECT_EQ(top, 1.0f);

    // The tone's row is bright where it is loud: the row of the band
    // nearest 1 kHz, in the louder last two thirds.
    CqAnalyser analyser({48, 20 / rate, 440 / rate}, {0.85, 1e-5});
    // Band frequencies are in cycles per sample, hence the factor `rate` to compare them with 1000
    // Hz. The strict comparison keeps the lower index on a tie.
    int band = 0;
    for (int k = 0; k < analyser.bandpassBands(); ++k)
        if (std::fabs(analyser.bandFrequency(k) * rate - 1000) < std::fabs(analyser.bandFrequency(band) * rate - 1000))
            band = k;
    // Bands are spread evenly over the rows, end to end: band 0 falls on row 0 and the last band
    // on row 299. Frequency falls as the row number grows.
    const int row = (int) ((double) band / (analyser.bandpassBands() - 1) * (H - 1));
    // Cells are stored row by row. Column 150 of 200 lies in the loud part, which starts near
    // column 67, and column 25 in the quiet part.
    EXPECT_GT(a[(size_t) row * W + W * 3 / 4], 0.95f);
    EXPECT_LT(a[(size_t) row * W + W * 3 / 4], 1.0f + 1e-6f);
    // By the display law, 20 dB below full brightness is 0.8 to the power 0.78, about 0.84. The
    // expected gap is therefore near 0.16, and 0.1 leaves room for the analysis to smear.
    EXPECT_LT(a[(size_t) row * W + W / 8], a[(size_t) row * W + W * 3 / 4] - 0.1f);
    EXPECT_LT(a[(size_t) (H - 1) * W + W * 3 / 4], 0.5f); // far below the tone
}

TEST_F(CqtViews, SilenceGivesAnAllZeroImage)
{
    const int id = cacheChannels({std::vector<float>(30000, 0.0f)}, 48000);
    // The 0.5 fill proves that silence writes every cell; an early return that left the buffer
    // alone would fail. Silence has no level to scale against, so it needs to succeed without
    // dividing by zero.
    std::vector<float> image(64 * 1024, 0.5f);
    float duration = 0;
    ASSERT_EQ(tessarine_engine_get_cqt_spectrogram(id, image.data(), 64, 1024, &duration), 0);
    for (float v : image)
        ASSERT_EQ(v, 0.0f);
    EXPECT_FLOAT_EQ(duration, 30000.0f / 48000.0f);
}

// More rows than bands and more columns than low-band coefficients: the
// gap fill along time and the blur across rows leave no cell of a noise
// image empty.
TEST_F(CqtViews, NoiseImageHasNoHolesAtTheLargestSize)
{
    const int id = cacheChannels({noise(22050, 0.5f, 31)}, 22050);
    std::vector<float> image((size_t) 2048 * 1024);
    float duration = 0;
    ASSERT_EQ(tessarine_engine_get_cqt_spectrogram(id, image.data(), 2048, 1024, &duration), 0);
    // Counts saturated cells. Of 2097152 cells about 6291 are expected, and the bounds below
    // accept roughly 2097 to 20971.
    size_t top = 0;
    for (size_t i = 0; i < image.size(); ++i) {
        ASSERT_GT(image[i], 0.0f) << "row " << i / 2048 << " column " << i % 2048;
        ASSERT_LE(image[i], 1.0f);
        top += image[i] == 1.0f;
    }
    // 0 dB against the 99.7th percentile and above maps to 1: about 0.3 % of the cells.
    EXPECT_GT(top, image.size() / 1000);
    EXPECT_LT(top, image.size() / 100);
}

// A laser line along one band dims that band's coefficients by 99.8 %.
TEST_F(CqtViews, LaserDimsTheToneOnItsBand)
{
    const double rate = 48000;
    // The bands must be laid out as the engine lays them out, or the position computed from `band`
    // would put the laser on a different one.
    CqAnalyser analyser({48, 20 / rate, 440 / rate}, {0.85, 1e-5});
    const int nb = analyser.bandpassBands();
    const int band = 200;
    std::vector<float> x(48000);
    // No division by the rate here: the band frequency is already in cycles per sample.
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.5f * (float) std::cos(2 * kPi * analyser.bandFrequency(band) * (double) i);
    const int id = cacheChannels({x}, rate);
    // The band index is scaled by the last index to give a position from 0 to 1. The radius in
    // time spans the sample, while the one across bands is a fraction of a band step.
    const float laser[5] = {0.5f, (float) band / (float) (nb - 1), 1.0f, 0.0005f, 1.0f};
    const int modes[1] = {1};
    const int edited = tessarine_engine_create_cqt_spectral_edit(id, laser, modes, 1);
    ASSERT_GE(edited, 1);
    const auto out = copyCached(edited, 0);
    double e = 0, ein = 0;
    // Only the middle half is measured, leaving a quarter of a second at each end out of the
    // comparison.
    for (size_t i = 12000; i < 36000; ++i) {
        e += (double) out[i] * out[i];
        ein += (double) x[i] * x[i];
    }
    // The tone lives mostly in its own band; its neighbours keep the rest.
    EXPECT_LT(e, 0.6 * ein);
    // If the tone lived in one band alone, 0.002 of its amplitude would leave 4e-6 of its energy.
    // More than 1 % left shows that the neighbouring bands were not dimmed with it.
    EXPECT_GT(e, 0.01 * ein);
}

TEST_F(CqtViews, EraseAtTheCentreRemovesEnergyThereAndKeepsTheEnds)
{
    const double rate = 48000;
    const size_t n = 48000;
    // The channels carry different noise, so swapping them or writing one into both would fail the
    // checks below.
    const auto left = noise(n, 0.3f, 1), right = noise(n, 0.3f, 2);
    const int id = cacheChannels({left, right}, rate);
    // A full-height ellipse over the middle tenth of the sample next to the
    // whole-sample one of radii 1.
    const float narrow[5] = {0.5f, 0.5f, 0.05f, 1.0f, 1.0f};
    const int narrowId = tessarine_engine_create_cqt_spectral_edit(id, narrow, kEraseMode, 1);
    const int wideId = tessarine_engine_create_cqt_spectral_edit(id, kCentreErase, kEraseMode, 1);
    ASSERT_GE(narrowId, 1);
    // Consecutive ids show that an edit adds exactly one cached sample.
    ASSERT_EQ(wideId, narrowId + 1);

    auto energy = [](const std::vector<float>& v, size_t from, size_t to) {
        double e = 0;
        for (size_t i = from; i < to; ++i)
            e += (double) v[i] * v[i];
        return e;
    };
    for (int c = 0; c < 2; ++c) {
        const auto& in = c == 0 ? left : right;
        for (int edited : {narrowId, wideId}) {
            // The narrow ellipse spans samples 21600 to 26400, so the window of 23000 to 25000
            // measured below lies inside both erases.
            const auto out = copyCached(edited, c);
            ASSERT_EQ(out.size(), n);
            // The first and last samples must match the source exactly, even for the erase that
            // reaches across the whole sample.
            EXPECT_EQ(out.front(), in.front());
            EXPECT_EQ(out.back(), in.back());
            // Only the lowpass band (below 20 Hz) is left in the middle.
            EXPECT_LT(energy(out, n / 2 - 1000, n / 2 + 1000), 1e-2 * energy(in, n / 2 - 1000, n / 2 + 1000));
        }
        // The narrow erase leaves the first fifth alone.
        const auto out = copyCached(narrowId, c);
        // The window ends at sample 9600, 12000 samples before the narrow ellipse begins, so its
        // energy may differ by no more than a thousandth.
        EXPECT_NEAR(energy(out, 500, n / 5), energy(in, 500, n / 5), 1e-3 * energy(in, 500, n / 5));
    }
    // The source is unchanged.
    EXPECT_EQ(copyCached(id, 0), left);
}

TEST_F(CqtViews, PaintedEditLimitsThePeakAndClampsItsFields)
{
    const double rate = 44100;
    const int id = cacheChannels({noise(20000, 0.97f, 9)}, rate);
    // Harmonic boosts everywhere push the peak above 0.98; mode 9 reads as 4, -1 as 0, strength 2 as 1.
    const float fields[15] = {0.5f, 1.0f, 1.0f, 1.0f, 2.0f,   0.5f, 0.9f, 1.0f, 1.0f, 1.0f,
                              0.2f, 0.1f, 0.01f, 0.01f, 1.0f};
    const int modes[3] = {3, 9, -1};
    const int edited = tessarine_engine_create_cqt_spectral_edit(id, fields, modes, 3);
    ASSERT_GE(edited, 1);
    const auto out = copyCached(edited, 0);
    float peak = 0;
    for (float v : out)
        peak = std::max(peak, std::fabs(v));
    // Reaching 0.98, and not just staying below it, shows that the boosts did overshoot and the
    // limit took effect.
    EXPECT_NEAR(peak, 0.98f, 1e-6);

    // The arrays really hold 20001 points, so the refusal comes from the count and the pointers
    // stay valid for their full length.
    std::vector<float> many(20001 * 5, 0.5f);
    std::vector<int> manyModes(20001, 0);
    EXPECT_EQ(tessarine_engine_create_cqt_spectral_edit(id, many.data(), manyModes.data(), 20001), -2);
    // A count of zero shares -1 with a null array, while too many points have their own code, -2.
    EXPECT_EQ(tessarine_engine_create_cqt_spectral_edit(id, many.data(), manyModes.data(), 0), -1);
    EXPECT_EQ(tessarine_engine_create_cqt_spectral_edit(id, many.data(), nullptr, 1), -1);
    EXPECT_EQ(tessarine_engine_create_cqt_spectral_edit(999999, many.data(), manyModes.data(), 1), -4);
}

TEST_F(CqtViews, EditOutsideTheAudioKeepsTheSourceAndSpectrogramsRunSideBySide)
{
    const double rate = 48000;
    const auto x = noise(24000, 0.5f, 4);
    const int id = cacheChannels({x}, rate);
    // A zero-strength erase changes no coefficient: the output is the resynthesis.
    const float none[5] = {0.5f, 0.5f, 1.0f, 1.0f, 0.0f};
    const int edited = tessarine_engine_create_cqt_spectral_edit(id, none, kEraseMode, 1);
    ASSERT_GE(edited, 1);
    const auto out = copyCached(edited, 0);
    // 100 dB means the error energy is below 1e-10 of the signal's. An error of exactly zero gives
    // infinity, which passes too.
    double err = 0, sig = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        err += ((double) out[i] - x[i]) * ((double) out[i] - x[i]);
        sig += (double) x[i] * x[i];
    }
    EXPECT_GT(10 * std::log10(sig / err), 100.0);

    // Two calls at once work without the engine lock and agree.
    std::vector<float> a(128 * 128), b(128 * 128);
    float da = 0, db = 0;
    // -99 is not a result expected anywhere here, so a call that never stored its result cannot
    // pass for one that did.
    int ra = -99, rb = -99;
    std::thread t([&] { ra = tessarine_engine_get_cqt_spectrogram(id, a.data(), 128, 128, &da); });
    rb = tessarine_engine_get_cqt_spectrogram(id, b.data(), 128, 128, &db);
    // The thread writes to this function's locals by reference, so it must be joined before they
    // are read or go out of scope.
    t.join();
    EXPECT_EQ(ra, 0);
    EXPECT_EQ(rb, 0);
    EXPECT_EQ(a, b);
}

TEST_F(CqtViews, RoundtripPlaysTheResynthesisAsThePreview)
{
    const double rate = 44100;
    // The two channels differ in content and level, so a preview with its channels swapped would
    // miss the 100 dB below.
    const auto x = noise(30000, 0.5f, 12), y = noise(30000, 0.25f, 13);
    const int id = cacheChannels({x, y}, rate);
    // A cached sample is playing first, so the playing id has to change from `id` to 0 when the
    // preview takes over.
    ASSERT_EQ(tessarine_engine_play_cached(id, 0.0f, 100.0f), 0);
    EXPECT_EQ(gAudioEngine.deviceGraph.playingSampleId(), id);

    ASSERT_EQ(tessarine_engine_play_cached_gaborator_roundtrip(id), 0);
    // Read at once: the 0.7 s preview ends by itself while the checks below
    // run, sooner on a loaded machine.
    double position = 0, duration = 0;
    int playing = 0;
    ASSERT_EQ(tessarine_engine_get_playback_telemetry(&position, &duration, &playing), 0);
    EXPECT_EQ(playing, 1);
    EXPECT_NEAR(duration, 30000 / rate, 1e-3);
    {
        // The lock is held for as long as `preview` refers to the engine's buffer, which another
        // playback call could replace.
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        EXPECT_EQ(gAudioEngine.deviceGraph.playingSampleId(), 0);
        // An assertion, because the next line dereferences the pointer.
        ASSERT_NE(gAudioEngine.deviceGraph.previewBuffer(), nullptr);
        const auto& preview = *gAudioEngine.deviceGraph.previewBuffer();
        ASSERT_EQ(preview.getNumChannels(), 2);
        ASSERT_EQ(preview.getNumSamples(), 30000);
        for (int c = 0; c < 2; ++c) {
            const auto& in = c == 0 ? x : y;
            double err = 0, sig = 0;
            for (int i = 0; i < 30000; ++i) {
                const double d = (double) preview.getSample(c, i) - in[(size_t) i];
                err += d * d;
                sig += (double) in[(size_t) i] * in[(size_t) i];
            }
            EXPECT_GT(10 * std::log10(sig / err), 100.0) << "channel " << c;
        }
    }
    // The cached sample itself is untouched and no sample was added.
    EXPECT_EQ(copyCached(id, 0), x);

    // The shortest sample with audio: a single frame must come back as a single frame, with no
    // padding from the analysis.
    const int one = cacheChannels({{0.25f}}, rate);
    ASSERT_EQ(tessarine_engine_play_cached_gaborator_roundtrip(one), 0);
    {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        ASSERT_EQ(gAudioEngine.deviceGraph.previewBuffer()->getNumSamples(), 1);
        EXPECT_NEAR(gAudioEngine.deviceGraph.previewBuffer()->getSample(0, 0), 0.25f, 1e-5);
    }
    EXPECT_EQ(tessarine_engine_play_cached_gaborator_roundtrip(999999), 2);
    tessarine_engine_stop();
}

TEST_F(CqtViews, RoundtripRefusesUnusableSamplesWithoutStoppingPlayback)
{
    const int id = cacheChannels({noise(4410, 0.2f, 3)}, 44100);
    ASSERT_EQ(tessarine_engine_play_cached(id, 0.0f, 100.0f), 0);
    int noBuffer, noRate, empty;
    {
        std::lock_guard<std::mutex> lock(gAudioEngine.mainMutex);
        noBuffer = gAudioEngine.insertCachedSampleLocked(std::make_unique<juce::AudioBuffer<float>>(1, 10), 44100, "b");
        // The entry is inserted with a buffer and then loses it, all under one lock, which yields
        // a known id that has no audio behind it.
        gAudioEngine.findCachedSampleLocked(noBuffer)->buffer.reset();
        noRate = gAudioEngine.insertCachedSampleLocked(std::make_unique<juce::AudioBuffer<float>>(1, 10), -1, "r");
        empty = gAudioEngine.insertCachedSampleLocked(std::make_unique<juce::AudioBuffer<float>>(0, 0), 44100, "e");
    }
    // Each sample is unusable in its own way, which ties each code to one check: no buffer gives
    // 3, a rate of -1 gives 4, no channels or frames gives 5.
    EXPECT_EQ(tessarine_engine_play_cached_gaborator_roundtrip(noBuffer), 3);
    EXPECT_EQ(tessarine_engine_play_cached_gaborator_roundtrip(noRate), 4);
    EXPECT_EQ(tessarine_engine_play_cached_gaborator_roundtrip(empty), 5);
    // The sample must still be the one playing, so a refusal has to be decided before the current
    // playback is replaced.
    EXPECT_EQ(gAudioEngine.deviceGraph.playingSampleId(), id);
    tessarine_engine_stop();
}
