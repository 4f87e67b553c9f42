// The snare forge route against the real helper, with master files on disk:
// the transient-only limit and fade, the splice rules, master lookup and its
// refusals, the spectral morph heard in the result, and the written files.
#include "RouteCalls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <numbers>
#include <regex>
#include <set>
#include <sndfile.h>
#include <sys/stat.h>

using namespace tessarine::tests;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// One step of a 24-bit sample, 2^-23, with full scale at 1.0. Tolerances for the forged masters
// are given in these steps.
constexpr double kLsb24 = 1.0 / 8388608.0;

fs::path dataRoot(const std::string& name) { return fs::path(std::getenv("TMPDIR")) / name; }

// A file that cannot be opened gives an empty vector, not an error.
std::vector<unsigned char> readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Masters are written as 32-bit float so that levels above 1.0 and a NaN reach the helper as they
// are; integer samples could not carry them.
void writeMaster(const fs::path& masters, const std::string& fileName, const TestAudio& audio)
{
    fs::create_directories(masters);
    const std::vector<unsigned char> bytes = makeSoundFile(audio, SF_FORMAT_FLOAT);
    std::ofstream(masters / fileName, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             static_cast<std::streamsize>(bytes.size()));
}

double goertzelAmplitude(const std::vector<float>& samples, size_t begin, size_t count, double frequency)
{
    const double w = 2 * std::numbers::pi * frequency / 48000.0;
    double s1 = 0, s2 = 0;
    for (size_t i = begin; i < begin + count; ++i) {
        const double s = samples[i] + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Rounding can push the power just below 0 when the tone is absent, and the square root would
    // then be NaN.
    return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2)) / static_cast<double>(count);
}

// The output fade: the last min(frames, 16800) frames follow a quarter cosine, the last frame is 0.
double fadeGain(size_t i, size_t frames)
{
    const size_t n = std::min<size_t>(frames, 16800);
    // Tested first, so an output of one frame is silent too.
    if (i == frames - 1)
        return 0.0;
    if (i < frames - n)
        return 1.0;
    // For 48000 frames the fade starts at frame 31200 with gain 1 and passes 0.707 about 8400
    // frames later. Outputs of 16800 frames or fewer are inside the fade from their first frame.
    return n > 1 ? std::cos(std::numbers::pi / 2 * static_cast<double>(i - (frames - n)) / static_cast<double>(n - 1))
                 : 1.0;
}

// One helper process and one set of masters serve all tests of this fixture. Forged files pile up
// in the same folders, so tests find theirs by the name in the answer and never by listing a
// folder.
class Reforge : public ::testing::Test {
protected:
    static fs::path masters() { return dataRoot("reforge-data") / "calix-data" / "masters"; }
    static fs::path previews() { return dataRoot("reforge-data") / "calix-data" / "previews"; }

    static void SetUpTestSuite()
    {
        // Most masters are constant, each layer at its own level, so the value of an output frame
        // tells which layer it came from. The sines are for the tests that measure frequencies.
        writeMaster(masters(), "dc_3s.wav", constantAudio(48000, 144000, 2, 0.5f));
        writeMaster(masters(), "dc_1s.wav", constantAudio(48000, 48000, 2, 0.5f));
        writeMaster(masters(), "dc_200ms.wav", constantAudio(48000, 9600, 1, 0.5f));
        writeMaster(masters(), "one_frame.wav", constantAudio(48000, 1, 2, 0.5f));
        // Above full scale, to bring out the 0.97 peak limit.
        writeMaster(masters(), "loud_1s.wav", constantAudio(48000, 48000, 2, 1.5f));
        writeMaster(masters(), "transient.wav", constantAudio(48000, 48000, 2, 0.3f));
        writeMaster(masters(), "body.wav", constantAudio(48000, 24000, 2, 0.6f));
        writeMaster(masters(), "short_body.wav", constantAudio(48000, 4800, 2, 0.6f));
        writeMaster(masters(), "tail.wav", constantAudio(48000, 14400, 2, 0.45f));
        // Half a second at 44.1 kHz, which becomes 24000 frames at 48 kHz, the same length as
        // body.wav.
        writeMaster(masters(), "body_44k.wav", constantAudio(44100, 22050, 2, 0.6f));
        writeMaster(masters(), "sine200.wav", sineAudio(48000, 48000, 2, 200.0, 0.5));
        writeMaster(masters(), "sine400.wav", sineAudio(48000, 72000, 2, 400.0, 0.5));
        writeMaster(masters(), "sine500.wav", sineAudio(48000, 48000, 2, 500.0, 0.4));
        writeMaster(masters(), "overtone3k.wav", sineAudio(48000, 24000, 2, 3000.0, 0.4));
        writeMaster(masters(), "Upper.WAV", constantAudio(48000, 4800, 2, 0.25f));
        // Four channels and a NaN: the load keeps the first two and cleans the value.
        TestAudio wide = constantAudio(48000, 4800, 4, 0.2f);
        wide.channels[1].assign(4800, 0.4f);
        wide.channels[2].assign(4800, 0.9f);
        wide.channels[3].assign(4800, -0.9f);
        wide.channels[0][100] = std::numeric_limits<float>::quiet_NaN();
        writeMaster(masters(), "wide.wav", wide);
        // A folder and a named pipe with wav names: both exist, but neither is a regular file.
        // Opening a pipe for reading normally waits for a writer.
        fs::create_directories(masters() / "folder.wav");
        ::mkfifo((masters() / "pipe.wav").c_str(), 0644);

        // Started only after the masters are in place. The address is kept in a static member so
        // that the process outlives each single test and ends in TearDownTestSuite.
        helper = new HelperProcess({{"TESSARINE_DESKTOP_DATA_DIR", dataRoot("reforge-data").string()}});
        ASSERT_TRUE(helper->start());
    }
    static void TearDownTestSuite()
    {
        delete helper;
        helper = nullptr;
    }

    // The forged master as floats, checked against the answer and its preview.
    static TestAudio forgedMaster(const RouteAnswer& answer)
    {
        // at() throws when the member is missing, so a refused request ends the test here even if
        // the caller did not check the status.
        const fs::path master = answer.json.at("native_path").get<std::string>();
        EXPECT_EQ(master.parent_path(), fs::absolute(masters()));
        int subtype = 0, rate = 0;
        // Called for the subtype and rate only; the samples are read as floats further down.
        readPcmIntegers(readFile(master), &subtype, &rate);
        EXPECT_EQ(subtype, SF_FORMAT_PCM_24);
        EXPECT_EQ(rate, 48000);
        const std::string name = answer.json.at("name").get<std::string>();
        EXPECT_EQ(master.filename(), name + ".wav");
        const fs::path preview = previews() / (name + "_preview.wav");
        EXPECT_EQ(answer.json.at("url"), "/samples/previews/" + name + "_preview.wav");
        readPcmIntegers(readFile(preview), &subtype, &rate);
        EXPECT_EQ(subtype, SF_FORMAT_PCM_16);
        TestAudio out = readSoundFile(readFile(master));
        const TestAudio quick = readSoundFile(readFile(preview));
        EXPECT_EQ(quick.frames(), out.frames());
        // Sampled frames are enough to tie the preview to its master. 997 is prime, so the picks
        // do not keep hitting the same phase of a tone; 200 Hz, for example, repeats each 240
        // frames. The tolerance is two 16-bit steps.
        for (size_t i = 0; i < out.frames() && i < quick.frames(); i += 997)
            EXPECT_NEAR(quick.channels[0][i], out.channels[0][i], 2.0 / 32768) << i;
        EXPECT_EQ(answer.json.at("frames"), out.frames());
        return out;
    }

    static HelperProcess* helper;
};

HelperProcess* Reforge::helper = nullptr;

TEST_F(Reforge, TransientOnlyIsCutToTwoSecondsAndFadedToSilence)
{
    struct Case {
        std::string master;
        size_t frames;
        double level;
    };
    // Three seconds are 144000 frames and come back as 96000; anything shorter keeps its length.
    // The loud master's 1.5 has to come down to 0.97, while 0.5 is not raised.
    for (const Case& c : std::vector<Case>{{"dc_3s", 96000, 0.5},
                                           {"dc_1s.wav", 48000, 0.5},
                                           {"dc_200ms", 9600, 0.5}, // mono master: two equal channels
                                           {"one_frame", 1, 0.5},
                                           {"loud_1s", 48000, 0.97}}) {
        // Body and overtone are named but switched off, so neither may be heard or lengthen the
        // result.
        RouteAnswer answer = postJson("/snare-lab/reforge", json{{"transient", c.master}, {"body", "body"},
                                                                 {"body_enabled", false}, {"tail", nullptr},
                                                                 {"overtone", "tail"}, {"overtone_enabled", false}});
        ASSERT_EQ(answer.status, 200) << c.master << answer.body.substr(0, 300);
        // Read from the raw text, because the parsed object sorts its keys and loses the order
        // sent.
        EXPECT_EQ(keyOrder(answer.body),
                  (std::vector<std::string>{"success", "name", "url", "native_path", "sample_rate", "frames",
                                            "duration_ms", "waveform", "body_start_ms", "tail_start_ms",
                                            "transient_body_crossfade_ms", "body_tail_crossfade_ms", "body_enabled",
                                            "tail_enabled", "overtone_enabled", "overtone_start_ms"}));
        EXPECT_TRUE(std::regex_match(answer.json["name"].get<std::string>(),
                                     std::regex("TESSRN_SNARELAB_FORGED_[0-9a-f]{9}")));
        EXPECT_EQ(answer.json["sample_rate"], 48000);
        EXPECT_EQ(answer.json["frames"], c.frames);
        // 48 frames are one millisecond, rounded to two decimals: 9600 frames give 200.0, and a
        // single frame gives 0.02.
        EXPECT_DOUBLE_EQ(answer.json["duration_ms"].get<double>(), std::round(c.frames / 48.0 * 100) / 100);
        EXPECT_EQ(answer.json["waveform"].size(), 420u);
        // Compared as text, since 180 and 180.0 are equal as numbers but the answer must show a
        // float. The request sets neither time, so these are the defaults.
        EXPECT_EQ(answer.json["body_start_ms"].dump(), "180.0");
        EXPECT_EQ(answer.json["body_tail_crossfade_ms"].dump(), "60.0");
        EXPECT_EQ(answer.json["body_enabled"], false);
        // True although the tail is null: the flag returns the setting and does not say that a
        // tail was placed.
        EXPECT_EQ(answer.json["tail_enabled"], true);

        TestAudio out = forgedMaster(answer);
        ASSERT_EQ(out.channels.size(), 2u);
        ASSERT_EQ(out.frames(), c.frames);
        EXPECT_EQ(out.channels[0].back(), 0.0f);
        EXPECT_EQ(out.channels[1].back(), 0.0f);
        float peak = 0;
        for (const auto& channel : out.channels)
            for (float v : channel)
                peak = std::max(peak, std::fabs(v));
        EXPECT_LE(peak, 0.97f + 2 * kLsb24) << c.master;
        // The start, a third of the way in, the first frame of the fade, a point inside it, and
        // the last two frames.
        for (size_t i : {size_t(0), c.frames / 3, c.frames - std::min<size_t>(c.frames, 16800), c.frames - 8400,
                         c.frames - 2, c.frames - 1}) {
            // In short outputs the subtractions above wrap around: with one frame, 1 - 2 becomes
            // the largest size_t. Those positions are skipped.
            if (i >= c.frames)
                continue;
            EXPECT_NEAR(out.channels[1][i], c.level * fadeGain(i, c.frames), 2 * kLsb24) << c.master << " frame " << i;
        }
    }
}

// Constant layers show which one the output holds where; the morph stretch
// itself is left out here.
TEST_F(Reforge, SplicedLayersReplaceTheCanvasFromTheirStart)
{
    // Frames from up to but not including to. The level is the one before the output fade, which
    // the check multiplies in.
    struct Stretch {
        size_t from, to;
        double level;
    };
    struct Case {
        const char* what;
        json request;
        size_t frames;
        std::vector<Stretch> stretches;
        double tolerance = 2 * kLsb24;
    };
    // At 48 frames per millisecond, a body at 200 ms starts at frame 9600 and its 24000 frames end
    // at 33600. The output ends there too, although the transient runs to 48000. The stretches
    // resume 1680 frames (35 ms) after a body starts and 2880 frames (60 ms) after a tail starts,
    // past the default morphs. A crossfade is cut to the layer's length: 300 ms against a body of
    // 4800 frames morphs those 4800, and the canvas then goes on. The 44.1 kHz case leaves out 200
    // frames at each edge, where resampling rings.
    const std::vector<Case> cases = {
        {"body replaces the canvas and ends it",
         {{"transient", "transient"}, {"body", "body"}, {"body_start_ms", 200}},
         9600 + 24000,
         {{0, 9600, 0.3}, {9600 + 1680, 33600, 0.6}}},
        {"a body past the transient's end leaves silence before it",
         {{"transient", "transient"}, {"body", "body"}, {"body_start_ms", 1500}},
         72000 + 24000,
         {{0, 48000, 0.3}, {48000, 72000, 0.0}, {72000 + 1680, 96000, 0.6}}},
        {"a body at volume 0 still replaces the transient",
         {{"transient", "transient"}, {"body", "body"}, {"body_start_ms", 200}, {"body_volume", 0}},
         33600,
         {{0, 9600, 0.3}, {9600 + 1680, 33600, 0.0}}},
        {"a crossfade longer than the body keeps the canvas after it",
         {{"transient", "transient"}, {"body", "short_body"}, {"body_start_ms", 200},
          {"transient_body_crossfade_ms", 300}},
         48000,
         {{0, 9600, 0.3}, {9600 + 4800, 48000, 0.3}}},
        {"the tail replaces the body",
         {{"transient", "transient"}, {"body", "body"}, {"tail", "tail"}, {"body_start_ms", 200},
          {"tail_start_ms", 400}},
         19200 + 14400,
         {{0, 9600, 0.3}, {9600 + 1680, 19200, 0.6}, {19200 + 2880, 33600, 0.45}}},
        {"a disabled tail is not placed",
         {{"transient", "transient"}, {"body", "body"}, {"tail", "tail"}, {"body_start_ms", 200},
          {"tail_start_ms", 400}, {"tail_enabled", false}},
         33600,
         {{0, 9600, 0.3}, {9600 + 1680, 33600, 0.6}}},
        {"a body at 44.1 kHz is resampled first",
         {{"transient", "transient"}, {"body", "body_44k"}, {"body_start_ms", 200}},
         33600,
         {{0, 9600, 0.3}, {9600 + 1680 + 200, 33600 - 200, 0.6}},
         1e-3},
        {"negative times count as 0",
         {{"transient", "transient"}, {"body", "body"}, {"body_start_ms", -50}, {"transient_body_crossfade_ms", -5}},
         24000,
         {{0, 24000, 0.6}}},
        {"times beyond any length are clamped, never allocated",
         {{"transient", "transient"}, {"body", "body"}, {"body_start_ms", 1e300}, {"tail", "tail"},
          {"tail_start_ms", 1e18}, {"body_tail_crossfade_ms", 1e300}, {"overtone", "overtone3k"},
          {"overtone_start_ms", 1e300}, {"overtone_trim_start_ms", 1e300}},
         96000,
         {{0, 48000, 0.3}, {48000, 96000, 0.0}}},
    };
    for (const Case& c : cases) {
        RouteAnswer answer = postJson("/snare-lab/reforge", c.request);
        ASSERT_EQ(answer.status, 200) << c.what << ": " << answer.body.substr(0, 300);
        TestAudio out = forgedMaster(answer);
        ASSERT_EQ(out.frames(), c.frames) << c.what;
        for (const Stretch& s : c.stretches) {
            // Counts the wrong samples and keeps the first position, so a bad stretch gives one
            // message instead of thousands.
            size_t bad = 0, first = 0;
            for (size_t i = s.from; i < s.to; ++i)
                for (const auto& channel : out.channels)
                    if (std::fabs(channel[i] - s.level * fadeGain(i, c.frames)) > c.tolerance && bad++ == 0)
                        first = i;
            EXPECT_EQ(bad, 0u) << c.what << ": stretch " << s.from << ".." << s.to << " first off at " << first
                               << " = " << out.channels[0][first];
        }
    }
    // The request's placement values come back unchanged.
    RouteAnswer echoed = postJson("/snare-lab/reforge", cases.back().request);
    // Clamping applies to the placement only; the answer carries the number as it was sent.
    EXPECT_EQ(echoed.json["body_start_ms"].get<double>(), 1e300);
    EXPECT_EQ(echoed.json["overtone_start_ms"].get<double>(), 1e300);
}

TEST_F(Reforge, MorphWeakensBothPartialsAtItsCentreWhereACrossfadeCannot)
{
    // 200 Hz into 400 Hz over 400 ms from 100 ms on: at the centre an
    // equal-power crossfade holds each partial at 0.5 x cos(pi / 4) = 0.354.
    RouteAnswer answer = postJson("/snare-lab/reforge",
                                  json{{"transient", "sine200"}, {"body", "sine400"}, {"body_start_ms", 100},
                                       {"transient_body_crossfade_ms", 400}});
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    TestAudio out = forgedMaster(answer);
    // The body starts at 100 ms, frame 4800, and its 72000 frames set the end.
    ASSERT_EQ(out.frames(), 4800u + 72000u);
    const double crossfade = 0.5 * std::cos(std::numbers::pi / 4);
    // The morph covers 400 ms, 19200 frames, from 4800 to 24000, so its centre is at 14400. The
    // window holds whole periods of both tones.
    const size_t centre = 4800 + 9600, window = 2400;
    for (const auto& channel : out.channels) {
        const double low = goertzelAmplitude(channel, centre - window / 2, window, 200.0);
        const double high = goertzelAmplitude(channel, centre - window / 2, window, 400.0);
        // The bound is about 0.088, a quarter of what a crossfade would leave, so a plain
        // crossfade cannot pass by chance.
        EXPECT_LT(low, 0.25 * crossfade) << "200 Hz at the centre";
        EXPECT_LT(high, 0.25 * crossfade) << "400 Hz at the centre";
        // Away from the centre each sound is whole again.
        EXPECT_NEAR(goertzelAmplitude(channel, 0, 4800, 200.0), 0.5, 0.01);
        // Frames 30000 to 39600 lie after the morph's end at 24000 and well before the output
        // fade, which starts at 60000.
        EXPECT_NEAR(goertzelAmplitude(channel, 30000, 9600, 400.0), 0.5, 0.01);
    }
}

TEST_F(Reforge, OvertoneIsIntegratedAndATrimOfOneFrameLeavesTheCanvas)
{
    // The overtone starts at 190 ms, frame 9120. The same request with it switched off gives the
    // plain canvas for comparison.
    const json base = {{"transient", "sine500"}, {"overtone", "overtone3k"}, {"overtone_start_ms", 190}};
    json without = base;
    without["overtone_enabled"] = false;
    TestAudio plain = forgedMaster(postJson("/snare-lab/reforge", without));

    RouteAnswer with = postJson("/snare-lab/reforge", base);
    ASSERT_EQ(with.status, 200) << with.body.substr(0, 300);
    TestAudio mixed = forgedMaster(with);
    ASSERT_EQ(mixed.frames(), 48000u);
    // 3 kHz enters at 190 ms at about strength x level = 0.08, and not before.
    EXPECT_LT(goertzelAmplitude(mixed.channels[0], 0, 9000, 3000.0), 0.002);
    // Begins 10 ms after the overtone's start, past its onset. 4800 frames hold 300 periods of 3
    // kHz and 50 of 500 Hz, so the two readings do not disturb each other.
    EXPECT_NEAR(goertzelAmplitude(mixed.channels[0], 9600, 4800, 3000.0), 0.2 * 0.4, 0.01);
    // The transient's own tone, 0.4 in the master, must survive the mixing largely intact.
    EXPECT_GT(goertzelAmplitude(mixed.channels[0], 9600, 4800, 500.0), 0.3);

    json oneFrame = base;
    // The trim ends before it starts. It is accepted, and the overtone shrinks to one frame, which
    // must not change a single sample of the canvas.
    oneFrame["overtone_trim_start_ms"] = 100;
    oneFrame["overtone_trim_end_ms"] = 50;
    TestAudio trimmed = forgedMaster(postJson("/snare-lab/reforge", oneFrame));
    EXPECT_EQ(trimmed.channels, plain.channels);

    // The edge fade keeps the overtone's first frames out.
    json faded = base;
    faded["overtone_fade_in"] = 100;
    TestAudio soft = forgedMaster(postJson("/snare-lab/reforge", faded));
    // The window is the overtone's first 20 ms, where a fade-in shows most. Both sides are
    // measured alike, so only their ratio matters.
    EXPECT_LT(goertzelAmplitude(soft.channels[0], 9120, 960, 3000.0),
              0.5 * goertzelAmplitude(mixed.channels[0], 9120, 960, 3000.0));
}

TEST_F(Reforge, PitchKeepsTheLengthAndMovesTheTone)
{
    // Twelve semitones are one octave, so 500 Hz should become 1000 Hz in the same 48000 frames.
    RouteAnswer answer = postJson("/snare-lab/reforge", json{{"transient", "sine500"}, {"transient_pitch", 12}});
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    TestAudio out = forgedMaster(answer);
    ASSERT_EQ(out.frames(), 48000u);
    // 50 ms windows: a shifter's tone may wander by a few hertz.
    for (size_t begin : {size_t(9600), size_t(19200)}) {
        // The strongest reading between 980 and 1020 Hz counts. A window of 2400 frames resolves
        // about 20 Hz, so steps of 5 Hz do not miss the peak.
        double octave = 0;
        for (double f = 980; f <= 1020; f += 5)
            octave = std::max(octave, goertzelAmplitude(out.channels[0], begin, 2400, f));
        EXPECT_GT(octave, 0.25) << begin;
        // Measured against the octave found, so a remainder of the unshifted tone fails the test
        // even if the whole output is quieter.
        EXPECT_LT(goertzelAmplitude(out.channels[0], begin, 2400, 500.0), 0.1 * octave) << begin;
    }
}

TEST_F(Reforge, MastersAreFoundByTheirLastNameComponentOnly)
{
    // Folders in front of the name are dropped, not followed: "/etc/short_body" still opens
    // short_body.wav among the masters. All the masters named here have 4800 frames, which the
    // check below uses.
    for (const std::string name : {"short_body", "short_body.wav", "some/folder/short_body", "../../short_body.wav",
                                   "/etc/short_body", "Upper.WAV", "wide"}) {
        RouteAnswer answer = postJson("/snare-lab/reforge", json{{"transient", name}});
        EXPECT_EQ(answer.status, 200) << name << answer.body.substr(0, 200);
        EXPECT_EQ(answer.json["frames"], 4800) << name;
    }
    // A wide master keeps exactly its first two channels; its NaN became 0.
    TestAudio wide = forgedMaster(postJson("/snare-lab/reforge", json{{"transient", "wide"}}));
    ASSERT_EQ(wide.channels.size(), 2u);
    // 4800 frames are fewer than the 16800 of the fade, so the gain is already below 1 at frame
    // 50.
    EXPECT_NEAR(wide.channels[0][50], 0.2 * fadeGain(50, 4800), 2 * kLsb24);
    EXPECT_EQ(wide.channels[0][100], 0.0f);
    // The same frame on the other channel keeps its value: only the NaN sample itself is replaced,
    // not the whole frame.
    EXPECT_NEAR(wide.channels[1][100], 0.4 * fadeGain(100, 4800), 2 * kLsb24);
}

TEST_F(Reforge, UnknownOrUnreadableMastersAnswer404WithoutBlocking)
{
    struct Case {
        json request;
        std::string detail;
    };
    // A name without an extension gets ".wav", and the message shows the name after that step;
    // "nope.WAV" keeps its own ending. Case matters, so Upper.wav does not find Upper.WAV. The
    // last name is built with an explicit length of 12 to keep the zero byte and the x after it,
    // and it must not be cut down to the existing short_body.
    const std::vector<Case> cases = {
        {{{"transient", "missing"}}, "Snare Lab master not found: missing.wav"},
        {{{"transient", "transient"}, {"body", "nope.WAV"}}, "Snare Lab master not found: nope.WAV"},
        {{{"transient", "transient"}, {"tail", "gone"}}, "Snare Lab master not found: gone.wav"},
        {{{"transient", "transient"}, {"overtone", "absent"}}, "Snare Lab master not found: absent.wav"},
        {{{"transient", "Upper.wav"}}, "Snare Lab master not found: Upper.wav"},
        {{{"transient", ""}}, "Snare Lab master not found: "},
        {{{"transient", "."}}, "Snare Lab master not found: ."},
        {{{"transient", "a/.."}}, "Snare Lab master not found: .."},
        {{{"transient", "folder"}}, "Snare Lab master not found: folder.wav"},
        {{{"transient", "pipe.wav"}}, "Snare Lab master not found: pipe.wav"},
        {{{"transient", std::string("short_body\0x", 12)}}, "Snare Lab master not found: "},
    };
    auto client = helperClient();
    // Should the helper block on the pipe, the call gives up after 20 seconds and returns no
    // result, which fails the check below instead of hanging the run.
    client->set_read_timeout(20, 0);
    for (const Case& c : cases) {
        auto result = client->Post("/snare-lab/reforge", secretHeaders(), c.request.dump(), "application/json");
        ASSERT_TRUE(result) << c.request.dump() << ": no answer";
        EXPECT_EQ(result->status, 404) << c.request.dump();
        // Parsed without exceptions, so text that is not JSON gives a discarded value.
        json body = json::parse(result->body, nullptr, false);
        // A detail ending in a space is only the start of the message; the others must match the
        // whole body, with no further members.
        if (c.detail.back() == ' ')
            EXPECT_TRUE(body["detail"].get<std::string>().starts_with(c.detail)) << body;
        else
            EXPECT_EQ(body, json({{"detail", c.detail}})) << c.request.dump();
    }
    // Disabled layers are not looked up.
    EXPECT_EQ(postJson("/snare-lab/reforge", json{{"transient", "transient"}, {"body", "missing"},
                                                  {"body_enabled", false}, {"overtone", "missing"},
                                                  {"overtone_enabled", false}})
                  .status,
              200);
}

TEST_F(Reforge, RequestsOfTheWrongShapeAnswer422)
{
    // No value is converted: 1 is not a boolean, "5" and true are not numbers, and null is refused
    // where the field does not allow it. An empty object fails because the transient is required.
    for (const json& request : std::vector<json>{
             json::object(),
             {{"transient", nullptr}},
             {{"transient", 5}},
             {{"transient", "transient"}, {"body_enabled", "yes"}},
             {{"transient", "transient"}, {"body_enabled", 1}},
             {{"transient", "transient"}, {"body_start_ms", "5"}},
             {{"transient", "transient"}, {"body_volume", true}},
             {{"transient", "transient"}, {"overtone_start_ms", nullptr}},
             {{"transient", "transient"}, {"body", 3}},
         }) {
        RouteAnswer answer = postJson("/snare-lab/reforge", request);
        EXPECT_EQ(answer.status, 422) << request.dump();
    }
    // Nullable ones take null, numbers take integers and floats.
    EXPECT_EQ(postJson("/snare-lab/reforge", json{{"transient", "transient"}, {"overtone_trim_end_ms", nullptr},
                                                  {"body", nullptr}, {"body_start_ms", 12.5}, {"tail_pitch", -3}})
                  .status,
              200);
}

TEST_F(Reforge, ConcurrentReforgesWriteTheirOwnFiles)
{
    // Uses the pitch shift, both splices and the overtone, so that these stages overlap between
    // the calls.
    const json request = {{"transient", "sine200"}, {"body", "sine400"}, {"tail", "tail"}, {"overtone", "overtone3k"},
                          {"body_pitch", 2}};
    // Each call is started with std::launch::async; otherwise it could be put off until get() and
    // the calls would run one after another. The futures are declared after the request they refer
    // to and are therefore destroyed, and waited for, before it.
    std::vector<std::future<RouteAnswer>> running;
    for (int i = 0; i < 6; ++i)
        running.push_back(std::async(std::launch::async, [&] { return postJson("/snare-lab/reforge", request); }));
    std::set<std::string> names;
    std::vector<std::vector<float>> first;
    for (auto& call : running) {
        RouteAnswer answer = call.get();
        ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
        names.insert(answer.json["name"].get<std::string>());
        TestAudio out = forgedMaster(answer);
        if (first.empty())
            first = out.channels;
        // Exact equality over all channels: data shared between running calls would show up here
        // as a difference.
        EXPECT_EQ(out.channels, first) << "the same request forges the same sound";
    }
    // Six calls must give six names, or one result would have overwritten another.
    EXPECT_EQ(names.size(), running.size());
}

// A helper of its own: its previews folder is taken away.
TEST(ReforgeFiles, AFailedPreviewAnswers500AndLeavesTheMaster)
{
    // A data folder apart from the fixture's, so that breaking it cannot disturb the other tests.
    const fs::path root = dataRoot("reforge-broken");
    const fs::path masters = root / "calix-data" / "masters";
    writeMaster(masters, "t.wav", constantAudio(48000, 4800, 2, 0.3f));
    HelperProcess helper({{"TESSARINE_DESKTOP_DATA_DIR", root.string()}});
    ASSERT_TRUE(helper.start());
    const fs::path previews = root / "calix-data" / "previews";
    // Done once the helper is running, so the failure comes while the preview is written and not
    // at start-up.
    fs::remove_all(previews);
    // A plain file in the folder's place makes each file creation below it fail, even for root,
    // whom permission bits would not stop.
    std::ofstream(previews) << "not a folder";

    RouteAnswer answer = postJson("/snare-lab/reforge", json{{"transient", "t"}});
    EXPECT_EQ(answer.status, 500);
    // A missing detail becomes an empty string and fails the check below instead of throwing.
    const std::string detail = answer.json.value("detail", "");
    EXPECT_TRUE(detail.starts_with("Snare Lab reforge failed: Could not create TESSRN_SNARELAB_FORGED_")) << detail;
    // Exactly one forged file: the master is written before the preview and is not taken back when
    // the preview fails. The input t.wav does not match the prefix.
    size_t forged = 0;
    for (const auto& entry : fs::directory_iterator(masters))
        forged += entry.path().filename().string().starts_with("TESSRN_SNARELAB_FORGED_") ? 1 : 0;
    EXPECT_EQ(forged, 1u);
}

} // namespace
