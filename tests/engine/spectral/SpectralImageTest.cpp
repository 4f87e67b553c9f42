// The session images through the real engine: the display chosen by size,
// the reference locked from the untouched source, the laser overlay.
#include "SpectralTestSupport.h"
#include "support/EngineFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace spectraltest;

// Renders images of short synthetic samples and checks the cells, the captured log text and the
// session state behind them. The tests share one engine, started without an audio device and shut
// down after the last of them. Each test caches its samples, opens sessions on them, reads images
// through one helper and ends those sessions itself. Where the public calls show too little, the
// tests read or change the session directly through withSession.
class SpectralImage : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tessarine::testing::initWithoutDevice(), 0); }
    static void TearDownTestSuite() { tessarine_engine_shutdown(); }
};

namespace {

struct Image {
    int code = 0;
    std::vector<float> cells;
    std::string log;
};

// Cells start at -1, outside the 0 to 1 range of a drawn image, so a cell the engine leaves
// unwritten shows up in a range check. Standard output is captured around the call because the log
// line is how a test tells which display ran. Captures cannot nest, so don't call this while
// another one is open.
Image read(int sessionId, int w, int h)
{
    Image image;
    image.cells.assign((size_t) w * h, -1.0f);
    testing::internal::CaptureStdout();
    image.code = tessarine_engine_get_cqt_spectral_session_image(sessionId, image.cells.data(), w, h);
    image.log = testing::internal::GetCapturedStdout();
    return image;
}

float reference(int sessionId)
{
    return withSession(sessionId, [](CqtSpectralSession& s) { return s.displayReference; });
}

} // namespace

TEST_F(SpectralImage, SizeChoosesTheDisplay)
{
    const Session s = open(cacheChannels({plus(sine(24000, 880, 0.4f), noise(24000, 0.02f, 1))}));
    struct Case {
        int w, h;
        const char* line;
    };
    // The two constant-Q cases both have 385 rows and differ by one column, 960 against 961. More
    // rows alone don't select them: 2048 x 1024 still gets the STFT view, as does 960 x 384.
    for (const Case& c : {Case{961, 385, "fresh bounded-Q image (961 x 385"}, Case{960, 385, "CQT precision image rendered (960 x 385"},
                          Case{960, 384, nullptr}, Case{32, 32, nullptr}, Case{2048, 1024, nullptr}}) {
        const Image image = read(s.id, c.w, c.h);
        ASSERT_EQ(image.code, 0) << c.w << "x" << c.h;
        if (c.line != nullptr)
            EXPECT_NE(image.log.find(c.line), std::string::npos) << image.log;
        else
            EXPECT_EQ(image.log, "") << "the STFT view logs nothing";
        EXPECT_TRUE(std::all_of(image.cells.begin(), image.cells.end(), [](float v) { return v >= 0.0f && v <= 1.0f; }));
        // A blank image would pass the range check, so some cell must also be bright.
        EXPECT_GT(*std::max_element(image.cells.begin(), image.cells.end()), 0.5f) << c.w << "x" << c.h;
    }

    // Large enough for each size tried below, so a size accepted by mistake would not write past
    // the end.
    std::vector<float> out(2049 * 1025, -1.0f);
    // Each pair breaks one limit by one: 32 to 2048 columns, 32 to 1024 rows. The session id is
    // unknown too, yet the code is -2 and not the -3 of a valid size, which pins the size check
    // ahead of the session lookup.
    for (auto [w, h] : {std::pair{31, 64}, {2049, 64}, {64, 31}, {64, 1025}})
        EXPECT_EQ(tessarine_engine_get_cqt_spectral_session_image(999999, out.data(), w, h), -2) << w << "x" << h;
    EXPECT_EQ(tessarine_engine_get_cqt_spectral_session_image(s.id, nullptr, 64, 64), -1);
    EXPECT_EQ(tessarine_engine_get_cqt_spectral_session_image(999999, out.data(), 64, 64), -3);
    EXPECT_EQ(out[0], -1.0f) << "written only on success";
    tessarine_engine_end_cqt_spectral_session(s.id);
}

TEST_F(SpectralImage, StftViewPutsAToneOnItsRowAndRepeatsASingleFrame)
{
    const Session s = open(cacheChannels({sine(48000, 1000, 0.5f)}));
    const Image image = read(s.id, 200, 300);
    // The brightest row of a middle column lies at 1 kHz on the mel-like axis.
    int best = 0;
    for (int r = 0; r < 300; ++r)
        if (image.cells[(size_t) r * 200 + 100] > image.cells[(size_t) best * 200 + 100])
            best = r;
    // Linear up to 1 kHz and logarithmic above; both branches give 1111.1 at 1000, so the axis has
    // no jump there.
    auto mel = [](double f) { return f <= 1000 ? f * 10 / 9 : 1000 * (std::log10(f / 1000) + 10.0 / 9); };
    // Row 0 is 24 kHz and row 299 is 20 Hz. With mel values of about 2491.3, 1111.1 and 22.2, this
    // is 1380.2 / 2469.1 * 299, or about row 167.
    const double expected = (mel(24000) - mel(1000)) / (mel(24000) - mel(20)) * 299;
    EXPECT_NEAR(best, expected, 2.0);
    tessarine_engine_end_cqt_spectral_session(s.id);

    const Session shortOne = open(cacheChannels({noise(1024, 0.5f, 2)}));
    const Image single = read(shortOne.id, 64, 100);
    // Noise would differ from frame to frame, so columns that exactly equal the first can only
    // come from one repeated frame.
    for (int r = 0; r < 100; ++r)
        for (int c = 1; c < 64; ++c)
            ASSERT_EQ(single.cells[(size_t) r * 64 + c], single.cells[(size_t) r * 64]) << r << " " << c;
    tessarine_engine_end_cqt_spectral_session(shortOne.id);
}

TEST_F(SpectralImage, ReferenceIsLockedFromTheUntouchedSource)
{
    const auto x = plus(sine(24000, 440, 0.5f), noise(24000, 0.05f, 3));
    const int sourceId = cacheChannels({x});
    const Session fresh = open(sourceId);
    ASSERT_EQ(read(fresh.id, 300, 385).code, 0);
    const float untouched = reference(fresh.id);
    EXPECT_GT(untouched, 0.0f);

    // This session is stroked before its first image, so the reference is still unset when the
    // audio changes. Strokes on the tone's own band would shift a level measured on the working
    // copy, and the exact comparison with the unedited session would then fail.
    const Session edited = open(sourceId);
    const float y = bandPosition(440.0);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(strokeOne(edited.id, 0.2f + 0.3f * i, y, 0.3f, 0.2f, 1.0f, 2), edited.working);
    const Image first = read(edited.id, 300, 385);
    EXPECT_NE(first.log.find("locked CQT display reference"), std::string::npos);
    EXPECT_EQ(reference(edited.id), untouched) << "measured on the source, not the edited copy";
    // Locked once: later strokes and images keep it.
    ASSERT_EQ(strokeOne(edited.id, 0.5f, y, 0.3f, 0.2f, 1.0f, 3), edited.working);
    // The log line marks the moment of locking, so its absence here shows that the second image
    // reused the value instead of measuring the same one again.
    const Image second = read(edited.id, 300, 385);
    EXPECT_EQ(second.log.find("locked CQT display reference"), std::string::npos);
    EXPECT_EQ(reference(edited.id), untouched);

    // Silence has no level to measure: the image must still succeed, with the reference at exactly
    // 1.
    const Session silent = open(cacheChannels({std::vector<float>(4800, 0.0f)}));
    ASSERT_EQ(read(silent.id, 100, 385).code, 0);
    EXPECT_EQ(reference(silent.id), 1.0f);
    for (int id : {fresh.id, edited.id, silent.id})
        tessarine_engine_end_cqt_spectral_session(id);
}

TEST_F(SpectralImage, CommittedLaserStrokesDarkenOnlyLowBands)
{
    const Session s = open(cacheChannels({plus(sine(24000, 100, 0.4f), noise(24000, 0.1f, 4))}));
    const int W = 400, H = 385;
    const Image plain = read(s.id, W, H);
    // Marks store a band index, so the band count has to come from an analyser built with the
    // session's own rate and the morph overlap.
    const int nb = withSession(s.id, [](CqtSpectralSession& r) {
        return tessarine::tessarineMakeCqtAnalyser(r.sampleRate, tessarine::kCqtMorphOverlap).bandpassBands();
    });
    // A mark-only step (no audio change) shows exactly what the overlay does.
    auto withMark = [&](float y) {
        // The mark's step stays in the undo history only while the image is read and is popped
        // afterwards; left there, it would darken the next image as well. The position y runs from
        // 0 at the highest band to 1 at the lowest and is rounded to a whole band.
        withSession(s.id, [&](CqtSpectralSession& r) {
            SpectralStrokeHistory step;
            step.laserMarks.push_back({(int32_t) std::lround(y * (nb - 1)), 0.5f, 0.05f, 1.0f});
            r.undoHistory.push_back(std::move(step));
        });
        Image image = read(s.id, W, H);
        withSession(s.id, [](CqtSpectralSession& r) { r.undoHistory.pop_back(); });
        return image;
    };
    const Image high = withMark(0.1f);
    EXPECT_EQ(high.cells, plain.cells);
    EXPECT_EQ(high.log.find("committed laser"), std::string::npos);

    const Image low = withMark(0.9f);
    EXPECT_NE(low.log.find("rendered 1 committed laser stroke(s)"), std::string::npos);
    float darkest = 1.0f;
    // Nearly black cells are skipped, since dividing by them would give meaningless ratios.
    for (size_t i = 0; i < plain.cells.size(); ++i)
        if (plain.cells[i] > 0.01f)
            darkest = std::min(darkest, low.cells[i] / plain.cells[i]);
    // Full strength at the centre column, weighed by the nearest row's distance from the mark.
    const double y = std::lround(0.9f * (nb - 1)) / (double) (nb - 1) * (H - 1);
    const int row = (int) std::lround(y);
    // The darkening fades smoothly to nothing 1.4 rows from the mark. A mark exactly on a row
    // leaves 1 - 0.54 = 0.46 of the brightness; one halfway between two rows has u = 0.357 and
    // leaves about 0.62.
    const double u = std::fabs(row - y) / 1.4;
    EXPECT_NEAR(darkest, 1.0 - 0.54 * (1.0 - u * u * (3.0 - 2.0 * u)), 0.01);
    // The nearest row is at most half a row from the mark, so rows more than 2 away from it lie
    // beyond the 1.4-row reach and must match exactly.
    for (int r = 0; r < H; ++r)
        if (std::abs(r - row) > 2)
            for (int c = 0; c < W; ++c)
                ASSERT_EQ(low.cells[(size_t) r * W + c], plain.cells[(size_t) r * W + c]) << r;
    tessarine_engine_end_cqt_spectral_session(s.id);
}
