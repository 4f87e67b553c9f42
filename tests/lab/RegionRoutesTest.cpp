// The sound-lab routes with supplied audio, against the real helper: region
// preparation, the draw route's bit-exact re-encoding, errors and limits.
#include "RouteCalls.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <regex>
#include <sndfile.h>

using namespace tessarine::tests;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// One step of a 24-bit sample on a scale where full level is 1.0, that is 1 / 2^23. The level
// checks below allow two such steps, which leaves room for rounding to 24 bits but not for a wrong
// gain or curve.
constexpr double kLsb = 1.0 / 8388608.0;

// The helper is started with this folder as its data folder, and ReadOnlyRoutes creates its artist
// files under the same path, so both must keep using this function. TMPDIR has to be set before
// the suite runs.
fs::path dataRoot() { return fs::path(std::getenv("TMPDIR")) / "helper-data"; }

// One helper process serves the whole suite: it starts before the first test and is deleted after
// the last. Its data folder and its printed output are therefore shared between tests, so a test
// that writes files or reads the output has to allow for what others did.
class SnareLabRoutes : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        helper = new HelperProcess({{"TESSARINE_DESKTOP_DATA_DIR", dataRoot().string()}});
        ASSERT_TRUE(helper->start());
    }
    static void TearDownTestSuite()
    {
        delete helper;
        helper = nullptr;
    }
    static HelperProcess* helper;
};

HelperProcess* SnareLabRoutes::helper = nullptr;

// A complete, valid load-region record, so a test varies just the fields it is about. The fixed
// sample_id 77 is what RegionTableAt48k expects to get back unchanged.
json loadRequest(const std::string& region, const std::string& audioBase64, const std::string& artist = "Test Artist",
                 const std::string& category = "snare", const std::string& source = "artist")
{
    return {{"artist", artist}, {"category", category}, {"region", region}, {"source", source},
            {"audio_base64", audioBase64}, {"sample_id", 77}};
}

// Goertzel's method: a two-term recurrence gives the squared magnitude of a single DFT frequency
// without a full transform. For a sine of amplitude A that fits whole cycles into the window, the
// result is (A * count / 2)^2, and the caller inverts that to get the amplitude back. The window
// must lie inside the samples, as nothing here checks it.
double goertzelPower(const std::vector<float>& samples, size_t begin, size_t count, double frequency, int rate)
{
    const double w = 2 * std::numbers::pi * frequency / rate;
    double s1 = 0, s2 = 0;
    for (size_t i = begin; i < begin + count; ++i) {
        double s = samples[i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}

TEST_F(SnareLabRoutes, RegionTableAt48k)
{
    // A DC level shows the cut and the fade curve sample by sample.
    const std::string audio = wavBase64(constantAudio(48000, 48000, 2, 0.5f), SF_FORMAT_PCM_24);
    // Expected result per region at 48 kHz: frames left after the cut, fade-in length in frames,
    // and the exponent of the fade curve. A fade of 0 means the region is passed on from its very
    // first frame.
    struct Case {
        std::string region;
        size_t frames;
        size_t fade;
        double power;
    };
    // The cuts are in frames at 48 per millisecond: body loses 40 ms (1920) and fades in over 6 ms
    // (288), tail loses 45 ms (2160) and fades in over 14 ms (672). These are the same figures
    // that ReadOnlyRoutes expects from the health route, so a change to one needs the other.
    for (const Case& c : std::vector<Case>{{"transient", 48000, 0, 0}, {"overtone", 48000, 0, 0},
                                           {"body", 48000 - 1920, 288, 1.15}, {"tail", 48000 - 2160, 672, 0.85}}) {
        RouteAnswer answer = postJson("/snare-lab/load-region", loadRequest(c.region, audio));
        ASSERT_EQ(answer.status, 200) << c.region << answer.body.substr(0, 300);
        // The order is read from the raw text because nlohmann's default json type sorts its keys,
        // so the parsed answer could not show it.
        EXPECT_EQ(keyOrder(answer.body),
                  (std::vector<std::string>{"success", "artist", "category", "region", "name", "sample_rate", "frames",
                                            "duration_ms", "waveform", "sample_id", "audio_base64"}));
        EXPECT_EQ(answer.json["region"], c.region);
        EXPECT_EQ(answer.json["sample_rate"], 48000);
        EXPECT_EQ(answer.json["frames"], c.frames);
        EXPECT_EQ(answer.json["sample_id"], 77);
        EXPECT_EQ(answer.json["artist"], "Test Artist");
        // The waveform has 420 points whatever the region's length;
        // ShortBodyKeepsItsLastFrameAndWaveformPads covers the case with fewer frames than points.
        EXPECT_EQ(answer.json["waveform"].size(), 420u);
        // Milliseconds rounded to two decimals: 46080 frames of body / 48 gives 960.0, and 45840
        // frames of tail give 955.0.
        EXPECT_DOUBLE_EQ(answer.json["duration_ms"].get<double>(), std::round(c.frames / 48.0 * 100) / 100);
        // The region and artist appear in the name in upper case, with the space in "Test Artist"
        // dropped. The nine hex digits at the end differ by request or content as far as this test
        // cares, so just their form is matched.
        std::string upper = c.region;
        for (char& ch : upper)
            ch = static_cast<char>(std::toupper(ch));
        EXPECT_TRUE(std::regex_match(answer.json["name"].get<std::string>(),
                                     std::regex("TESSRN_SNARELAB_" + upper + "_TESTARTIST_[0-9a-f]{9}")))
            << answer.json["name"];

        int subtype = 0, rate = 0;
        answerPcm(answer, &subtype, &rate);
        EXPECT_EQ(subtype, SF_FORMAT_PCM_24);
        TestAudio out = answerAudio(answer);
        ASSERT_EQ(out.channels.size(), 2u);
        ASSERT_EQ(out.frames(), c.frames);
        // Regions without a fade must start at the full level. Leaving the loop here also matters
        // for the probes below, where c.fade - 2 would wrap around to a huge index if fade were 0.
        if (c.fade == 0) {
            EXPECT_NEAR(out.channels[0][0], 0.5, 2 * kLsb);
            continue;
        }
        EXPECT_EQ(out.channels[0][0], 0.0f) << c.region;
        // Probes both ends of the fade, two points within it and two after it. The curve divides
        // by fade - 1, so the last fade frame already has full level: for body, frame 287 gives
        // (287/287)^1.15 = 1, while frame 144 gives about 0.452 of the 0.5 level. Channel 1 is
        // read here and channel 0 for the first frame, so both channels have to be faded.
        for (size_t i : {size_t(1), c.fade / 3, c.fade / 2, c.fade - 2, c.fade - 1, c.fade, c.fade + 100}) {
            double expected = i < c.fade ? 0.5 * std::pow(double(i) / double(c.fade - 1), c.power) : 0.5;
            EXPECT_NEAR(out.channels[1][i], expected, 2 * kLsb) << c.region << " frame " << i;
        }
    }
}

// The 480 frames are only 10 ms, less than the 45 ms tail cut, and the request must still succeed
// and be logged. The dot in the pattern does not match a newline, so the artist, category, region
// and total all have to stand on one line.
TEST_F(SnareLabRoutes, LoadRegionWritesATimingLine)
{
    const std::string audio = wavBase64(constantAudio(48000, 480, 2, 0.5f), SF_FORMAT_PCM_16);
    ASSERT_EQ(postJson("/snare-lab/load-region", loadRequest("tail", audio, "Timer", "kick")).status, 200);
    const std::string out = helper->standardOutput();
    std::smatch match;
    ASSERT_TRUE(std::regex_search(out, match, std::regex(R"(\[KILNWORTH TIMING\] load-region artist=Timer category=kick region=tail .*total=\d+\.\d{3}s)")))
        << out;
}

TEST_F(SnareLabRoutes, MonoAt44100IsResampledByTheLengthRuleAndKeepsItsTone)
{
    RouteAnswer answer = postJson("/snare-lab/load-region",
                                  loadRequest("body", wavBase64(sineAudio(44100, 44100, 1, 1000.0, 0.5), SF_FORMAT_PCM_16)));
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    // One second at 44.1 kHz becomes 48000 frames, and the body cut of 1920 is then taken at the
    // new rate: 48000 - 1920 = 46080. Cutting 1920 frames before the resampling would give a
    // different count.
    EXPECT_EQ(answer.json["frames"], 46080);
    // Compared as text so that a whole number of milliseconds is still written as a decimal,
    // "960.0" and not "960".
    EXPECT_EQ(answer.json["duration_ms"].dump(), "960.0");
    TestAudio out = answerAudio(answer);
    ASSERT_EQ(out.channels.size(), 2u);
    ASSERT_EQ(out.frames(), 46080u);
    EXPECT_EQ(out.sampleRate, 48000);
    // Mono input is answered as stereo with two identical channels, so measuring one of them below
    // is enough.
    EXPECT_EQ(out.channels[0], out.channels[1]);
    // The 1 kHz tone stays at 1 kHz with its level: nothing at 1.088 kHz (the
    // pitch a rate mix-up gives) and an amplitude near 0.5.
    const size_t begin = 4800, count = 38400;
    double at1k = goertzelPower(out.channels[0], begin, count, 1000.0, 48000);
    double atWrong = goertzelPower(out.channels[0], begin, count, 1000.0 * 48000 / 44100, 48000);
    EXPECT_GT(at1k, 1000 * atWrong);
    double amplitude = 2 * std::sqrt(at1k) / count;
    EXPECT_NEAR(amplitude, 0.5, 0.01);

    // The length rule at a rate that does not divide evenly: ceil(1000 * 48000 / 22050) = 2177.
    RouteAnswer odd = postJson("/snare-lab/load-region",
                               loadRequest("transient", wavBase64(sineAudio(22050, 1000, 2, 440.0, 0.3), SF_FORMAT_PCM_16)));
    ASSERT_EQ(odd.status, 200);
    EXPECT_EQ(odd.json["frames"], 2177);
}

// A ramp gives each frame its own value, so the answer reveals which frame was kept. The 100
// frames are far fewer than the 1920 that body cuts; the cut then stops at the last frame, 99 *
// 0.004 = 0.396, and that single frame is not faded to silence.
TEST_F(SnareLabRoutes, ShortBodyKeepsItsLastFrameAndWaveformPads)
{
    TestAudio ramp = constantAudio(48000, 100, 2, 0.0f);
    for (size_t i = 0; i < 100; ++i)
        ramp.channels[0][i] = ramp.channels[1][i] = 0.004f * static_cast<float>(i);
    const std::string audio = wavBase64(ramp, SF_FORMAT_FLOAT);

    RouteAnswer body = postJson("/snare-lab/load-region", loadRequest("body", audio));
    ASSERT_EQ(body.status, 200);
    EXPECT_EQ(body.json["frames"], 1);
    EXPECT_NEAR(answerAudio(body).channels[0][0], 0.396, 2 * kLsb);

    // With 100 frames for 420 points each frame gets its own point, and the rest are padded with
    // zeros. Points are scaled to the loudest frame, so 0.396 becomes 1.0, then raised to the
    // power 0.82 and rounded to five decimals: frame 50 gives (50/99)^0.82, about 0.571.
    RouteAnswer transient = postJson("/snare-lab/load-region", loadRequest("transient", audio));
    ASSERT_EQ(transient.status, 200);
    const json& waveform = transient.json["waveform"];
    ASSERT_EQ(waveform.size(), 420u);
    EXPECT_EQ(waveform[99].get<double>(), 1.0);
    EXPECT_EQ(waveform[0].get<double>(), 0.0);
    EXPECT_NEAR(waveform[50].get<double>(), std::round(std::pow(50.0 / 99.0, 0.82) * 1e5) / 1e5, 1e-9);
    for (size_t i = 100; i < 420; ++i)
        EXPECT_EQ(waveform[i].get<double>(), 0.0) << i;
}

// Two adjustments the load route makes to the level: a peak above 0.97 is scaled down to it, while
// quieter audio is left alone, and some utility files are faded at both ends. The transient region
// is used because it adds no cut or fade of its own that could hide these.
TEST_F(SnareLabRoutes, SafePeakAndClickEdgeFade)
{
    struct Case {
        const char* what;
        float level;
        std::string category;
        std::string source;
        double expectedLevel;
        bool faded;
    };
    // The levels sit on both sides of 0.97 and beyond full scale, which needs float input since
    // PCM could not hold 1.7. In the utility rows the edge fade depends on the file name, in upper
    // or lower case, and the 50Hz row shows that being a utility file is not enough.
    const std::vector<Case> cases = {
        {"exactly 0.97 stays", 0.97f, "snare", "artist", 0.97, false},
        {"0.98 comes down to 0.97", 0.98f, "snare", "artist", 0.97, false},
        {"above full scale comes down", 1.7f, "snare", "artist", 0.97, false},
        {"60Hz utility file gets the edge fade", 0.5f, "60Hz_Sub Tone.wav", "utility", 0.5, true},
        {"60hz in any case", 0.5f, "60HZ-low.wav", "utility", 0.5, true},
        {"50Hz utility file does not", 0.5f, "50Hz_hum.wav", "utility", 0.5, false},
        {"60hz from an artist source does not", 0.5f, "snare", "artist", 0.5, false},
    };
    for (const Case& c : cases) {
        const std::string audio = wavBase64(constantAudio(48000, 4800, 2, c.level), SF_FORMAT_FLOAT);
        RouteAnswer answer = postJson("/snare-lab/load-region", loadRequest("transient", audio, "Peak", c.category, c.source));
        ASSERT_EQ(answer.status, 200) << c.what << answer.body.substr(0, 300);
        // A utility category is a file name, so its capitals and spaces have to come back as sent,
        // unlike artist categories, which are lower-cased.
        EXPECT_EQ(answer.json["category"], c.category) << c.what;
        TestAudio out = answerAudio(answer);
        float peak = 0;
        for (const auto& channel : out.channels)
            for (float v : channel)
                peak = std::max(peak, std::fabs(v));
        EXPECT_LE(peak, 0.97f + kLsb) << c.what;
        // Frame 2400 is the middle of 4800, far from the 144-frame edges, so it shows the level
        // after any scaling with no fade in it.
        EXPECT_NEAR(out.channels[0][2400], c.expectedLevel, 2 * kLsb) << c.what;
        if (c.faded) {
            // 144 frames of raised cosine at each end; the outermost frames silent.
            EXPECT_EQ(out.channels[0].front(), 0.0f) << c.what;
            EXPECT_EQ(out.channels[1].back(), 0.0f) << c.what;
            // Frame 71 of the curve that runs from 0 to 143 lies just before its halfway point:
            // the cosine there is about 0.011, so the gain is about 0.4945 and the level about
            // 0.247. The same value is expected 71 frames in from the end, since the two fades
            // mirror each other, and frame 144 is the first one back at full level.
            double mid = 0.5 * (0.5 - 0.5 * std::cos(std::numbers::pi * 71.0 / 143.0));
            EXPECT_NEAR(out.channels[0][71], mid, 2 * kLsb) << c.what;
            EXPECT_NEAR(out.channels[0][4800 - 1 - 71], mid, 2 * kLsb) << c.what;
            EXPECT_NEAR(out.channels[0][144], 0.5, 2 * kLsb) << c.what;
        } else {
            EXPECT_NEAR(out.channels[0].front(), c.expectedLevel, 2 * kLsb) << c.what;
            EXPECT_NEAR(out.channels[0].back(), c.expectedLevel, 2 * kLsb) << c.what;
        }
    }
}

// Both fields are trimmed, but only the category is lower-cased; the artist keeps its spelling in
// the answer. The two routes then build names differently: load-region drops everything except
// letters and digits and upper-cases them, while the draw route keeps the case and puts an
// underscore where a space or slash stood.
TEST_F(SnareLabRoutes, CategoryCaseAndUnicodeNames)
{
    const std::string audio = wavBase64(constantAudio(48000, 4800, 1, 0.2f), SF_FORMAT_PCM_16);
    RouteAnswer answer = postJson("/snare-lab/load-region", loadRequest("tail", audio, "  Ünï côde — Bänd 9 with a long name  ", " SNARE "));
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    EXPECT_EQ(answer.json["category"], "snare");
    EXPECT_EQ(answer.json["artist"], "Ünï côde — Bänd 9 with a long name");
    // The first 18 letters and digits, upper-cased in full Unicode.
    EXPECT_TRUE(std::regex_match(answer.json["name"].get<std::string>(),
                                 std::regex("TESSRN_SNARELAB_TAIL_ÜNÏCÔDEBÄND9WITHAL_[0-9a-f]{9}")))
        << answer.json["name"];

    json draw = {{"artist", " Ünï côde/Bänd "}, {"category", "SNARE"}, {"audio_base64", audio}};
    RouteAnswer drawn = postJson("/snare-lab/draw-library-sample", draw);
    ASSERT_EQ(drawn.status, 200) << drawn.body.substr(0, 300);
    EXPECT_TRUE(std::regex_match(drawn.json["name"].get<std::string>(),
                                 std::regex("TSSRN_Ünï_côde_Bänd_snare_[0-9a-f]{12}\\.wav")))
        << drawn.json["name"];
}

// The draw route must not resample, scale or dither: each input value has to come back as the same
// number in 24 bits, at the input's 44.1 kHz.
TEST_F(SnareLabRoutes, DrawRouteReencodesBitExactAtItsOwnRate)
{
    std::vector<std::vector<int32_t>> values16(2), values24(2);
    // Frame 0 holds the lowest value in channel 0 and the highest in channel 1, for both widths,
    // so the extremes are covered along with 1999 spread-out values. The channels differ, so
    // swapping or mixing them would fail. The products stay below 2^31, so the int arithmetic
    // cannot overflow.
    for (int i = 0; i < 2000; ++i) {
        values16[0].push_back((i * 37) % 65536 - 32768);
        values16[1].push_back(32767 - (i * 91) % 65536);
        values24[0].push_back((i * 4099) % 16777216 - 8388608);
        values24[1].push_back(8388607 - (i * 7919) % 16777216);
    }
    struct Case {
        const char* what;
        std::vector<std::vector<int32_t>> values;
        int subtype;
        // Bits by which a sample moves up to fill 24 bits: a 16-bit -32768 must come back as
        // -32768 * 256 = -8388608, and 24-bit values come back as they are.
        int shift;
    };
    for (const Case& c : {Case{"16-bit", values16, SF_FORMAT_PCM_16, 8}, Case{"24-bit", values24, SF_FORMAT_PCM_24, 0}}) {
        json request = {{"category", "kick"}, {"artist", "Exact"}, {"audio_base64", base64(makeIntegerWav(c.values, 44100, c.subtype))}};
        RouteAnswer answer = postJson("/snare-lab/draw-library-sample", request);
        ASSERT_EQ(answer.status, 200) << c.what << answer.body.substr(0, 300);
        EXPECT_EQ(keyOrder(answer.body), (std::vector<std::string>{"success", "source", "artist", "category", "name",
                                                                   "sample_rate", "frames", "audio_base64"}));
        EXPECT_EQ(answer.json["sample_rate"], 44100);
        EXPECT_EQ(answer.json["frames"], 2000);
        int subtype = 0, rate = 0;
        auto out = answerPcm(answer, &subtype, &rate);
        EXPECT_EQ(subtype, SF_FORMAT_PCM_24);
        EXPECT_EQ(rate, 44100);
        ASSERT_EQ(out.size(), 2u);
        for (size_t ch = 0; ch < 2; ++ch)
            for (size_t i = 0; i < 2000; ++i)
                ASSERT_EQ(out[ch][i], c.values[ch][i] * (1 << c.shift)) << c.what << " ch " << ch << " frame " << i;
    }
}

// Unlike load-region, the draw route does not scale loud audio down to 0.97; it clips each sample
// by itself. The 0.25 next to values beyond full scale proves it, as it would shrink if a common
// gain were applied.
TEST_F(SnareLabRoutes, DrawRouteSaturatesAndCleansFloatInput)
{
    TestAudio wild = constantAudio(48000, 6, 1, 0.0f);
    wild.channels[0] = {1.5f, -2.0f, NAN, INFINITY, -INFINITY, 0.25f};
    json request = {{"category", "washy"}, {"source", "foley"}, {"audio_base64", wavBase64(wild, SF_FORMAT_FLOAT)}};
    RouteAnswer answer = postJson("/snare-lab/draw-library-sample", request);
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    // No artist was sent. For foley and utility requests the source takes its place, both in the
    // answer and in the name, whereas an artist request without one is refused in ErrorTable.
    EXPECT_EQ(answer.json["artist"], "foley");
    EXPECT_EQ(answer.json["source"], "foley");
    EXPECT_TRUE(std::regex_match(answer.json["name"].get<std::string>(), std::regex("TSSRN_foley_washy_[0-9a-f]{12}\\.wav")));
    auto out = answerPcm(answer);
    ASSERT_EQ(out.size(), 2u); // mono became stereo
    // Overshoots and infinities stop at the 24-bit limits, NaN becomes silence, and 0.25 * 8388608
    // gives 2097152.
    EXPECT_EQ(out[0], (std::vector<int32_t>{8388607, -8388608, 0, 8388607, -8388608, 2097152}));
    EXPECT_EQ(out[0], out[1]);

    // The utility name is trimmed but keeps its capitals in the answer, while the space and the
    // dot become underscores in the generated name.
    json utility = {{"category", " 60Hz Tone.WAV "}, {"source", "utility"}, {"audio_base64", wavBase64(wild, SF_FORMAT_FLOAT)}};
    RouteAnswer kept = postJson("/snare-lab/draw-library-sample", utility);
    ASSERT_EQ(kept.status, 200);
    EXPECT_EQ(kept.json["artist"], "utility");
    EXPECT_EQ(kept.json["category"], "60Hz Tone.WAV");
    EXPECT_TRUE(std::regex_match(kept.json["name"].get<std::string>(), std::regex("TSSRN_utility_60Hz_Tone_WAV_[0-9a-f]{12}\\.wav")));
}

TEST_F(SnareLabRoutes, ErrorTable)
{
    const std::string good = wavBase64(constantAudio(48000, 480, 2, 0.1f), SF_FORMAT_PCM_16);
    const std::string empty = wavBase64(constantAudio(48000, 0, 2, 0.1f), SF_FORMAT_PCM_16);
    const std::string garbage = base64(std::vector<unsigned char>{'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '!', '!', '!'});
    // A few KB that grow into more audio than any answer may carry: a 1 Hz WAV
    // (48000 times longer once resampled) and a FLAC of silence already at 48 kHz.
    const std::string oneHertz = wavBase64(constantAudio(1, 4000, 1, 0.1f), SF_FORMAT_PCM_16);
    // 12 million frames in stereo at 3 bytes a sample make 72,000,000 bytes, a little above the
    // 67,108,864 allowed. The size therefore has to be judged on the audio that would be sent
    // back, not on the upload.
    const std::string silentFlac = base64(makeSoundFile(constantAudio(48000, 12'000'000, 1, 0.0f), SF_FORMAT_PCM_16, SF_FORMAT_FLAC));
    // The break falls between two groups of four characters, where a lenient decoder would skip
    // it. The helper must refuse it.
    std::string lineBroken = good;
    lineBroken.insert(8, "\n");
    // One bad request and its expected answer. The detail is compared as a prefix because a decode
    // failure goes on with a reason that the table leaves open.
    struct Case {
        const char* what;
        std::string path;
        std::string body;
        int status;
        std::string detailPrefix; // empty: a 422 list
    };
    auto load = [](json body) { return body.dump(); };
    // Rows carry one defect each, so the status shows which check fired. Bad values in well-formed
    // requests give 400 or 404, audio that cannot be used gives 500, and a missing field or wrong
    // type gives 422 with a list. A blank artist is 400 when loading but 404 when drawing. The NUL
    // row passes its length explicitly, since the text would otherwise end at the NUL.
    const std::vector<Case> cases = {
        {"blank artist, foley", "/snare-lab/load-region", load({{"artist", "   "}, {"region", "body"}, {"source", "foley"}, {"category", "washy"}, {"audio_base64", good}}), 400, "Artist is required"},
        {"unknown artist category", "/snare-lab/load-region", load({{"artist", "A"}, {"region", "body"}, {"category", "Claps"}, {"audio_base64", good}}), 404, "Unsupported artist category: claps"},
        {"unknown foley category", "/snare-lab/load-region", load({{"artist", "A"}, {"region", "body"}, {"source", "foley"}, {"category", "snare"}, {"audio_base64", good}}), 404, "Unsupported Foley category: snare"},
        {"empty utility name", "/snare-lab/load-region", load({{"artist", "A"}, {"region", "body"}, {"source", "utility"}, {"category", "  "}, {"audio_base64", good}}), 404, "Utility filename is required"},
        {"utility dot-dot", "/snare-lab/draw-library-sample", load({{"source", "utility"}, {"category", ".."}, {"audio_base64", good}}), 404, "Invalid Utility filename"},
        {"utility with a slash", "/snare-lab/draw-library-sample", load({{"source", "utility"}, {"category", "a/b.wav"}, {"audio_base64", good}}), 404, "Invalid Utility filename"},
        {"utility with a backslash", "/snare-lab/draw-library-sample", load({{"source", "utility"}, {"category", "a\\b.wav"}, {"audio_base64", good}}), 404, "Invalid Utility filename"},
        {"utility with a NUL", "/snare-lab/draw-library-sample", load({{"source", "utility"}, {"category", std::string("a\0b.wav", 7)}, {"audio_base64", good}}), 404, "Invalid Utility filename"},
        {"draw without artist", "/snare-lab/draw-library-sample", load({{"category", "snare"}, {"audio_base64", good}}), 404, "Artist is required"},
        {"bad Base64", "/snare-lab/load-region", load({{"artist", "A"}, {"region", "body"}, {"audio_base64", "abc$"}}), 500, "Snare Lab load failed: Library audio payload is not valid base64"},
        {"Base64 with a line break", "/snare-lab/draw-library-sample", load({{"artist", "A"}, {"category", "fx"}, {"audio_base64", lineBroken}}), 500, "Desktop library draw failed: Library audio payload is not valid base64"},
        {"garbage bytes", "/snare-lab/load-region", load({{"artist", "A"}, {"region", "body"}, {"audio_base64", garbage}}), 500, "Snare Lab load failed: Library audio decode failed: "},
        {"1 Hz WAV", "/snare-lab/load-region", load({{"artist", "A"}, {"region", "body"}, {"audio_base64", oneHertz}}), 500, "Snare Lab load failed: The prepared audio exceeds the 64 MiB desktop limit"},
        {"FLAC of silence", "/snare-lab/load-region", load({{"artist", "A"}, {"region", "transient"}, {"audio_base64", silentFlac}}), 500, "Snare Lab load failed: The prepared audio exceeds the 64 MiB desktop limit"},
        // The desktop reports this refusal by its status, in the same words.
        {"FLAC of silence, drawn", "/snare-lab/draw-library-sample", load({{"artist", "A"}, {"category", "fx"}, {"audio_base64", silentFlac}}), 413, "Desktop library audio exceeds the 64 MiB limit"},
        {"no frames", "/snare-lab/load-region", load({{"artist", "A"}, {"region", "body"}, {"audio_base64", empty}}), 500, "Snare Lab load failed: Library sample contains no audio"},
        {"driftle without audio", "/snare-lab/prepare-driftle-candidate", load({{"audio_base64", ""}, {"sample_id", 1}, {"artist", "A"}, {"category", "snare"}}), 500, "DRIFTLE candidate preparation failed: DRIFTLE candidate audio is required"},
        {"driftle bad Base64", "/snare-lab/prepare-driftle-candidate", load({{"audio_base64", "@@@@"}, {"sample_id", 1}, {"artist", "A"}, {"category", "snare"}}), 500, "DRIFTLE candidate preparation failed: DRIFTLE candidate audio is invalid base64"},
        {"driftle garbage", "/snare-lab/prepare-driftle-candidate", load({{"audio_base64", garbage}, {"sample_id", 1}, {"artist", "A"}, {"category", "snare"}}), 500, "DRIFTLE candidate preparation failed: DRIFTLE candidate audio decode failed: "},
        {"driftle no frames", "/snare-lab/prepare-driftle-candidate", load({{"audio_base64", empty}, {"sample_id", 1}, {"artist", "A"}, {"category", "snare"}}), 500, "DRIFTLE candidate preparation failed: DRIFTLE candidate contains no audio"},
        {"missing region", "/snare-lab/load-region", load({{"artist", "A"}, {"audio_base64", good}}), 422, ""},
        {"unknown region", "/snare-lab/load-region", load({{"artist", "A"}, {"region", "middle"}, {"audio_base64", good}}), 422, ""},
        {"unknown source", "/snare-lab/load-region", load({{"artist", "A"}, {"region", "body"}, {"source", "remote"}, {"audio_base64", good}}), 422, ""},
        {"sample id as text", "/snare-lab/load-region", load({{"artist", "A"}, {"region", "body"}, {"sample_id", "5"}, {"audio_base64", good}}), 422, ""},
        {"sample id with a fraction", "/snare-lab/load-region", R"({"artist":"A","region":"body","sample_id":12.5})", 422, ""},
        {"sample id true", "/snare-lab/load-region", R"({"artist":"A","region":"body","sample_id":true})", 422, ""},
        {"artist as a number", "/snare-lab/load-region", R"({"artist":7,"region":"body"})", 422, ""},
        {"artist null", "/snare-lab/load-region", R"({"artist":null,"region":"body"})", 422, ""},
        {"draw without category", "/snare-lab/draw-library-sample", load({{"artist", "A"}, {"audio_base64", good}}), 422, ""},
        {"driftle without sample id", "/snare-lab/prepare-driftle-candidate", load({{"audio_base64", good}, {"artist", "A"}, {"category", "snare"}}), 422, ""},
        {"driftle null audio", "/snare-lab/prepare-driftle-candidate", R"({"audio_base64":null,"sample_id":1,"artist":"A","category":"x"})", 422, ""},
        {"body not JSON", "/snare-lab/load-region", "{artist:", 422, ""},
        {"body an array", "/snare-lab/load-region", "[]", 422, ""},
    };
    for (const Case& c : cases) {
        RouteAnswer answer = postJson(c.path, c.body);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body.substr(0, 300);
        // Each error is an object with the single key "detail". The shape is asserted first,
        // because the non-const lookup below would add a missing key instead of reporting it.
        ASSERT_TRUE(answer.json.is_object()) << c.what;
        ASSERT_EQ(answer.json.size(), 1u) << c.what;
        if (c.detailPrefix.empty()) {
            EXPECT_TRUE(answer.json["detail"].is_array()) << c.what;
        } else {
            ASSERT_TRUE(answer.json["detail"].is_string()) << c.what;
            EXPECT_EQ(answer.json["detail"].get<std::string>().substr(0, c.detailPrefix.size()), c.detailPrefix) << c.what;
        }
    }
}

// This route shares the body preparation: 44100 mono frames become 48000 and lose 1920, leaving
// 46080 that start from silence. A blank artist falls back to DRIFTLE, and the filename sent along
// does not show up in the name.
TEST_F(SnareLabRoutes, DriftleCandidateIsABodyRegion)
{
    TestAudio source = constantAudio(44100, 44100, 1, 0.5f);
    // A NaN has to be replaced before resampling, or the filter would spread it over the
    // neighbouring frames. The loop below looks through a whole channel, since its place shifts
    // with the rate.
    source.channels[0][30000] = NAN;
    json request = {{"audio_base64", wavBase64(source, SF_FORMAT_FLOAT)}, {"sample_id", 912345}, {"artist", "  "},
                    {"category", " PERC "}, {"filename", "ignored.wav"}};
    RouteAnswer answer = postJson("/snare-lab/prepare-driftle-candidate", request);
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    EXPECT_EQ(answer.json["artist"], "DRIFTLE");
    EXPECT_EQ(answer.json["category"], "perc");
    EXPECT_EQ(answer.json["region"], "body");
    EXPECT_EQ(answer.json["sample_id"], 912345);
    EXPECT_EQ(answer.json["frames"], 46080);
    EXPECT_TRUE(std::regex_match(answer.json["name"].get<std::string>(), std::regex("TESSRN_SNARELAB_BODY_DRIFTLE_[0-9a-f]{9}")));
    TestAudio out = answerAudio(answer);
    ASSERT_EQ(out.channels.size(), 2u);
    for (float v : out.channels[0])
        ASSERT_TRUE(std::isfinite(v));
    EXPECT_EQ(out.channels[0][0], 0.0f);
    EXPECT_NE(helper->standardOutput().find("[DRIFTLE TIMING]"), std::string::npos);
}

TEST_F(SnareLabRoutes, SuppliedAudioLimitIsExactly64MiB)
{
    // A small WAV padded with a JUNK chunk to an exact byte size.
    auto paddedWav = [](size_t totalBytes) {
        std::vector<unsigned char> wav = makeIntegerWav({{1000, -1000, 2000, -2000}}, 48000, SF_FORMAT_PCM_16);
        // Canonical layout: RIFF header (12) + fmt chunk (24) + data chunk; the JUNK goes before data.
        std::vector<unsigned char> head(wav.begin(), wav.begin() + 36), data(wav.begin() + 36, wav.end());
        size_t junk = totalBytes - wav.size() - 8;
        std::vector<unsigned char> out = head;
        // RIFF sizes are little-endian, so the lowest byte goes first.
        auto put32 = [&](uint32_t v) {
            for (int i = 0; i < 4; ++i)
                out.push_back(static_cast<unsigned char>(v >> (8 * i)));
        };
        for (char c : std::string("JUNK"))
            out.push_back(static_cast<unsigned char>(c));
        put32(static_cast<uint32_t>(junk));
        out.resize(out.size() + junk, 0);
        out.insert(out.end(), data.begin(), data.end());
        // The size field at offset 4 counts everything after itself, so it has to be rewritten
        // once the filler is in. Left alone, it would still describe the 52-byte file.
        uint32_t riff = static_cast<uint32_t>(out.size() - 8);
        for (int i = 0; i < 4; ++i)
            out[4 + i] = static_cast<unsigned char>(riff >> (8 * i));
        return out;
    };
    // 64 * 1024 * 1024. The limit counts decoded bytes, as the Base64 text of an accepted file is
    // a third longer.
    const size_t limit = 67108864;
    std::vector<unsigned char> atLimit = paddedWav(limit);
    ASSERT_EQ(atLimit.size(), limit);
    // Written by hand: the JSON writer would spend seconds on 90 MB of Base64.
    auto drawBody = [](const std::vector<unsigned char>& bytes) {
        return R"({"artist":"Big","category":"fx","audio_base64":")" + base64(bytes) + "\"}";
    };
    RouteAnswer accepted = postJson("/snare-lab/draw-library-sample", drawBody(atLimit));
    ASSERT_EQ(accepted.status, 200) << accepted.transportError << accepted.body.substr(0, 300);
    EXPECT_EQ(accepted.json["frames"], 4);

    // Asking for limit + 1 directly would make the filler odd and move the data chunk off its even
    // offset. Going two over and dropping a byte keeps the chunk layout intact.
    std::vector<unsigned char> over = paddedWav(limit + 2);
    over.pop_back(); // one byte over, at the end where it harms nothing
    ASSERT_EQ(over.size(), limit + 1);
    RouteAnswer refused = postJson("/snare-lab/draw-library-sample", drawBody(over));
    // An upload that is too large is a 500 here, while ErrorTable expects 413 when a small upload
    // grows too large for the answer. The two refusals also differ in wording.
    EXPECT_EQ(refused.status, 500) << refused.transportError;
    EXPECT_EQ(refused.json["detail"], "Desktop library draw failed: Library audio exceeds the 64 MiB desktop limit");
}

TEST_F(SnareLabRoutes, MangledRequestsGetErrorsAndTheHelperStaysUp)
{
    // Valid records with bytes flipped, cut or repeated, and mangled audio inside valid records.
    const std::string audio = wavBase64(sineAudio(44100, 2000, 2, 300.0, 0.5), SF_FORMAT_PCM_16);
    const std::vector<std::pair<std::string, json>> seeds = {
        {"/snare-lab/load-region", loadRequest("body", audio)},
        {"/snare-lab/draw-library-sample", json{{"artist", "A"}, {"category", "fx"}, {"audio_base64", audio}}},
        {"/snare-lab/prepare-driftle-candidate", json{{"audio_base64", audio}, {"sample_id", 3}, {"artist", "A"}, {"category", "fx"}}},
    };
    // The standard fixes the output of mt19937 for a given seed, so each run sends the same 60
    // bodies and a failing round number can be repeated.
    std::mt19937 random(20261215);
    for (int round = 0; round < 60; ++round) {
        // Three seeds against four kinds of damage: since 3 and 4 share no factor, 12 rounds reach
        // each pairing once and 60 rounds reach it five times.
        const auto& [path, seed] = seeds[static_cast<size_t>(round) % seeds.size()];
        std::string body = seed.dump();
        json mangledAudio = seed;
        std::vector<unsigned char> bytes = unbase64(audio);
        switch (round % 4) {
        case 0: // flip bytes of the text
            for (int i = 0; i < 5; ++i)
                body[random() % body.size()] = static_cast<char>(random());
            break;
        case 1: // cut it short
            // The remainder is below the size, so at least one character is lost and the body may
            // even be empty.
            body.resize(random() % body.size());
            break;
        // The damage stays within the first 80 bytes, which hold the WAV headers and the first
        // samples, so sizes, rates and channel counts get random values.
        case 2: // damage the audio itself, keeping valid Base64
            for (int i = 0; i < 40; ++i)
                bytes[random() % std::min<size_t>(bytes.size(), 80)] = static_cast<unsigned char>(random());
            mangledAudio["audio_base64"] = base64(bytes);
            body = mangledAudio.dump();
            break;
        case 3: // truncate the audio
            bytes.resize(random() % bytes.size());
            mangledAudio["audio_base64"] = base64(bytes);
            body = mangledAudio.dump();
            break;
        }
        RouteAnswer answer = postJson(path, body);
        // Some damage is harmless, so a 200 is accepted too. What counts is that an answer
        // arrives, that it is JSON, and that a refusal carries a detail.
        ASSERT_NE(answer.status, 0) << "round " << round << ": the helper did not answer";
        ASSERT_TRUE(answer.json.is_object()) << "round " << round << ": " << answer.body.substr(0, 200);
        if (answer.status != 200)
            EXPECT_TRUE(answer.json.contains("detail")) << "round " << round;
    }
    EXPECT_EQ(getJson("/health").status, 200);
}

TEST_F(SnareLabRoutes, ReadOnlyRoutes)
{
    RouteAnswer health = getJson("/snare-lab/health");
    // Compared as raw text, so key order and spacing are part of what is checked.
    EXPECT_EQ(health.body, R"({"status":"ok","body_cut_ms":40,"body_fade_ms":6,"tail_cut_ms":45,"tail_fade_ms":14})");
    RouteAnswer categories = getJson("/snare-lab/categories");
    EXPECT_EQ(categories.body, R"({"categories":["atmosphere","bass","beat","fx","kick","mid","perc","snare"],)"
                               R"("foley_categories":["clicky","washy"]})");

    // Has to run before the files are created. The same route is asked again afterwards, so it
    // must read the folder anew and not keep this first, empty result.
    EXPECT_EQ(getJson("/snare-lab/library").body, R"({"artists":[]})");
    const fs::path artists = dataRoot() / "calix-data" / "artists";
    auto touch = [&](const fs::path& relative) { tessarine::tests::touchFile(artists, relative); };
    // Two artists that should be listed: one with a file directly in its category, one with a file
    // two folders deeper and an upper-case extension.
    touch("Zed/snare/a.wav");
    touch("alpha/kick/deep/deeper/x.FLAC");
    // Entries that must not appear: a category holding just a text file, a folder name that is no
    // known category, and an artist whose one file is an mp3. Beta and Empty end up with no
    // category and drop out altogether.
    touch("alpha/bass/readme.txt");
    touch("alpha/claps/c.wav");
    touch("Beta/fx/not-audio.mp3");
    fs::create_directories(artists / "Empty");
    touch("mid/mid/m.aif");
    // Artists are sorted without regard to case: comparing bytes would put "Zed" before "alpha".
    EXPECT_EQ(getJson("/snare-lab/library").body,
              R"({"artists":[{"name":"alpha","categories":["kick"]},{"name":"mid","categories":["mid"]},)"
              R"({"name":"Zed","categories":["snare"]}]})");
}

} // namespace
