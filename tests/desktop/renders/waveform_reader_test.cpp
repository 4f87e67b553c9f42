// The waveform reader on real files and the real library audio cache.
#include "RenderTestSupport.h"
#include "renders/RenderFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sys/stat.h>

using namespace tessarine;
using namespace tessarine::testing_support;
namespace fs = std::filesystem;

namespace {

// Reads waveform levels, durations and spectrograms from generated WAV files and from entries of
// the library audio cache. SetUp opens a cache in a scratch folder, and the helpers pass it to
// each call because the reader takes a file path or a cache reference through the same argument.
// file writes an input and returns its path, read expects success, and error returns the message
// of a refusal. Most inputs are chosen so that the right levels can be worked out by hand.
class WaveformReaderTest : public ::testing::Test {
protected:
    fs::path dir = fs::temp_directory_path() / "waveform";
    // Optional because a cache comes only from open, which can fail. The fatal assertion in SetUp
    // then keeps the test body from running, so the helpers can dereference it without checking.
    std::optional<storage::LibraryAudioCache> cache;
    void SetUp() override {
        fs::create_directories(dir);
        auto opened = storage::LibraryAudioCache::open(storage::Result<fs::path>(dir / "data"));
        ASSERT_TRUE(opened.ok()) << opened.error();
        cache = *opened;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string file(const WavSpec& spec, const std::string& data, const char* name = "in.wav") {
        writeFile(dir / name, wavBytes(spec, data));
        return (dir / name).string();
    }
    renders::DesktopWaveformData read(const std::string& path, std::uint64_t points, std::optional<float> preview = {},
                                      bool spectrogram = false) {
        auto result = renders::read_desktop_waveform(*cache, path, points, preview, spectrogram);
        EXPECT_TRUE(result.ok()) << result.error();
        // The expectation above does not stop the test, so a failed read hands back empty data
        // instead of dereferencing a missing result.
        return result ? *result : renders::DesktopWaveformData{};
    }
    std::string error(const std::string& path) {
        auto result = renders::read_desktop_waveform(*cache, path, 16, {}, true);
        return result ? "(accepted)" : result.error();
    }
};

std::string floats(const std::vector<float>& v) { return floatSamples(v); }

std::vector<float> ramp(std::size_t n) {
    std::vector<float> v(n);
    // Rises from 0 to (n-1)/n and is never negative, so taking magnitudes does not change its
    // bucket means.
    for (std::size_t i = 0; i < n; ++i) v[i] = float(i) / float(n);
    return v;
}

}  // namespace

TEST_F(WaveformReaderTest, LevelsAreBucketMeansOfTheFirstChannelOverThePreview) {
    // 100 frames, at least 16 buckets of 100 div 16 = 6 frames; frames 96..99 unused.
    const std::vector<float> values = ramp(100);
    // One point is requested, but 16 is the smallest number of buckets used when there are enough
    // frames.
    const auto small = read(file({.format = 3, .bits = 32}, floats(values)), 1);
    ASSERT_EQ(small.peaks.size(), 16u);
    for (std::size_t i = 0; i < 16; ++i) {
        float sum = 0;
        for (std::size_t f = i * 6; f < i * 6 + 6; ++f) sum += values[f];
        // Bucket 0 averages 0.00 to 0.05 and gives 0.025. The tolerance allows for float sums that
        // round differently.
        EXPECT_NEAR(small.peaks[i], sum / 6, 1e-6) << "bucket " << i;
    }
    EXPECT_DOUBLE_EQ(small.durationMs, 100 * 1000.0 / 44100);

    // One second: first half at 0.5, second half at -1 (levels are magnitudes).
    std::vector<float> halves(44100, 0.5f);
    std::fill(halves.begin() + 22050, halves.end(), -1.0f);
    const std::string second = file({.format = 3, .bits = 32}, floats(halves));
    // Requests are capped at 512 levels, while 40 lies within the limits and is used as it is.
    EXPECT_EQ(read(second, 2000).peaks.size(), 512u);
    EXPECT_EQ(read(second, 40).peaks.size(), 40u);
    // Half a second covers exactly the 0.5 half. A single frame beyond it in a bucket would raise
    // that bucket's mean and break the exact comparison.
    const auto preview = read(second, 16, 0.5f);
    EXPECT_EQ(preview.peaks, std::vector<float>(16, 0.5f)) << "0.5 s at 44.1 kHz ends at frame 22,050";
    EXPECT_DOUBLE_EQ(preview.durationMs, 1000.0) << "duration is the whole file's";
    // Zero, a negative length and no length all mean the whole file. Its last bucket lies fully in
    // the -1 half, so the level there is 1.
    for (std::optional<float> whole : {std::optional<float>(0.0f), std::optional<float>(-1.0f), std::optional<float>()})
        EXPECT_EQ(read(second, 16, whole).peaks.back(), 1.0f);
    // One frame can fill just one bucket, so the minimum of 16 gives way to the number of frames.
    EXPECT_EQ(read(second, 16, 1e-7f).peaks, std::vector<float>{0.5f}) << "a tiny preview still covers one frame";
    EXPECT_EQ(read(second, 16, 1e30f).peaks.size(), 16u) << "a huge preview saturates at the file's end";
}

TEST_F(WaveformReaderTest, LevelsFollowTheFirstChannelAndTheSpectrogramTheChannelMean) {
    std::vector<std::int32_t> stereo;
    for (int f = 0; f < 4096; ++f) {
        stereo.push_back(0);
        // Samples alternate left and right. The left channel is silent and the right carries a
        // sine of ten cycles per 1,024 frames, so the two results reveal which channels each was
        // made from.
        stereo.push_back(std::int32_t(20000 * std::sin(2 * M_PI * 10.0 * f / 1024.0)));
    }
    const auto data = read(file({.channels = 2}, intSamples(stereo, 2)), 64, {}, true);
    EXPECT_EQ(data.peaks, std::vector<float>(64, 0.0f));
    ASSERT_TRUE(data.spectrogram);
    // The first index is the frequency row and the second the time column. Averaging with silence
    // halves the sine, and it still has to stand out.
    EXPECT_GT((*data.spectrogram)[10][0], 0.5f) << "the loud right channel reaches the spectrogram through the mean";
}

TEST_F(WaveformReaderTest, SpectrogramIs48By180AndASinePeaksInItsBin) {
    const std::uint32_t rate = 48000;
    std::vector<float> sine(rate * 2);
    // Ten cycles per 1,024 samples is 468.75 Hz at 48 kHz. The tone is expected in row 10, so rows
    // count cycles per 1,024 samples.
    for (std::size_t i = 0; i < sine.size(); ++i) sine[i] = 0.5f * float(std::sin(2 * M_PI * 10.0 * double(i) / 1024.0));
    const auto data = read(file({.format = 3, .rate = rate, .bits = 32}, floats(sine)), 16, {}, true);
    ASSERT_TRUE(data.spectrogram);
    ASSERT_EQ(data.spectrogram->size(), 48u);
    for (const auto& row : *data.spectrogram) {
        ASSERT_EQ(row.size(), 180u);
        for (float v : row) ASSERT_TRUE(v >= 0.0f && v <= 1.0f);
    }
    // The first, middle and last columns are sampled, because a steady tone should peak in the
    // same row throughout the file.
    for (std::size_t c : {0u, 90u, 179u}) {
        std::size_t best = 0;
        // The strict comparison keeps the lowest row on a tie, so a flat column would report row 0
        // and fail.
        for (std::size_t j = 1; j < 48; ++j)
            if ((*data.spectrogram)[j][c] > (*data.spectrogram)[best][c]) best = j;
        EXPECT_EQ(best, 10u) << "column " << c;
        EXPECT_LT((*data.spectrogram)[30][c], (*data.spectrogram)[10][c]);
    }
    EXPECT_FALSE(read(file({.format = 3, .rate = rate, .bits = 32}, floats(sine)), 16).spectrogram);
}

TEST_F(WaveformReaderTest, AShortPreviewGivesIdenticalColumnsFromFrameZero) {
    std::vector<float> noise(5000);
    std::uint32_t state = 1;
    // A generator with a fixed start gives the same noise on each run; unsigned overflow wraps,
    // which it relies on. Dropping 8 bits leaves 24, which a float holds exactly, and the division
    // and offset bring the values into -0.5 to just under 0.5.
    for (float& v : noise) v = float((state = state * 1664525u + 1013904223u) >> 8) / float(1 << 24) - 0.5f;
    const std::string path = file({.format = 3, .rate = 1000, .bits = 32}, floats(noise));
    // At a rate of 1,000, one second is shorter than the 1,024 samples the rows are based on.
    // There is no room to move a window along, so each column shows the same stretch.
    const auto shortPreview = read(path, 16, 1.0f, true);  // 1,000 frames
    for (const auto& row : *shortPreview.spectrogram)
        EXPECT_TRUE(std::all_of(row.begin(), row.end(), [&](float v) { return v == row[0]; }));
    const auto whole = read(path, 16, {}, true);
    // The whole file has 5,000 frames, so the first and last columns cover different noise.
    EXPECT_NE((*whole.spectrogram)[5][0], (*whole.spectrogram)[5][179]) << "a long file's columns move along it";
}

TEST_F(WaveformReaderTest, SampleWidthsAndHeaderFormsReadToTheSameScale) {
    struct Case {
        const char* name;
        WavSpec spec;
        std::string data;
    };
    // Each row encodes +0.5 and -0.5 in its own format. 8-bit samples are unsigned around 128, so
    // 192 is (192 - 128) / 128 = 0.5 and 64 is -0.5; the signed widths use a quarter of their full
    // range, such as 4194304 / 2^23.
    const std::vector<Case> cases = {
        {"8-bit unsigned", {.bits = 8}, std::string{char(192), char(64)}},
        {"16-bit", {.bits = 16}, intSamples({16384, -16384}, 2)},
        {"24-bit", {.bits = 24}, intSamples({4194304, -4194304}, 3)},
        {"32-bit integer", {.bits = 32}, intSamples({1 << 30, -(1 << 30)}, 4)},
        {"float", {.format = 3, .bits = 32}, floats({0.5f, -0.5f})},
        {"extensible 24-bit after JUNK", {.bits = 24, .extensible = true, .junkFirst = true}, intSamples({4194304, -4194304}, 3)},
        {"extensible float", {.format = 3, .bits = 32, .extensible = true}, floats({0.5f, -0.5f})},
    };
    for (const Case& c : cases) {
        const auto data = read(file(c.spec, c.data), 16);
        // Two frames give two levels although 16 were requested, and the negative sample reads 0.5
        // because levels are magnitudes.
        EXPECT_EQ(data.peaks, (std::vector<float>{0.5f, 0.5f})) << c.name;
    }
}

TEST_F(WaveformReaderTest, FailuresAnswerTheirMessages) {
    EXPECT_EQ(error((dir / "missing.wav").string()), "Could not open waveform WAV: No such file or directory (os error 2)");
    writeFile(dir / "text.wav", "not a wav at all");
    EXPECT_EQ(error((dir / "text.wav").string()), "Could not open waveform WAV: not a RIFF WAVE file");
    std::string cut = wavBytes({}, intSamples({1, 2, 3, 4}, 2));
    // Exactly one whole sample is missing, so the remaining data is well formed; it is the size
    // stated in the header that reveals the cut.
    cut.resize(cut.size() - 2);
    writeFile(dir / "cut.wav", cut);
    EXPECT_EQ(error((dir / "cut.wav").string()), "Could not read waveform WAV: the sample data is truncated");
    // The header itself is readable, so the file opens and the refusal comes with the reading
    // message instead of the opening one.
    EXPECT_EQ(error(file({.format = 3, .bits = 64}, std::string(16, '\0'))),
              "Could not read waveform WAV: unsupported float sample width of 64 bits");
    // Samples are present, but a rate of 0 gives them no duration, so the file is answered like an
    // empty one.
    EXPECT_EQ(error(file({.rate = 0}, intSamples({1000, 2000}, 2))), "Waveform WAV contains no audio");
    EXPECT_EQ(error(file({}, "")), "Waveform WAV contains no audio");
    // A FIFO named like a WAV is refused at once instead of waiting for a writer.
    ASSERT_EQ(::mkfifo((dir / "pipe.wav").c_str(), 0600), 0);
    EXPECT_EQ(error((dir / "pipe.wav").string()), "Could not open waveform WAV: not a regular file");
}

TEST_F(WaveformReaderTest, CacheReferencesReadFromTheLibraryAudioCache) {
    const std::string bytes = wavBytes({.bits = 16}, intSamples({16384, -16384}, 2));
    auto stored = cache->store(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(stored.ok()) << stored.error();
    // The reference goes in where a path would, and the levels match those of the same samples
    // read from a file.
    EXPECT_EQ(read(stored->uri, 16).peaks, (std::vector<float>{0.5f, 0.5f}));

    const std::string unknown = "tessarine-cache://" + std::string(64, 'a');
    // Asking the cache directly supplies the expected text, so the test does not depend on its
    // wording. The reader must pass it on without its own "Could not open" prefix.
    auto direct = cache->load_uri(unknown);
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(error(unknown), direct.error()) << "the cache's own message";
}

TEST_F(WaveformReaderTest, WireFormKeepsKeyOrderAndShortestFloats) {
    auto data = read(file({.format = 3, .bits = 32}, floats({0.1f, 0.1f})), 16);
    // 0.1f widened to double would print as 0.10000000149011612, so the wire form has to shorten
    // levels as floats. The duration stays a double with its full digits: 2 x 1000 / 44100.
    EXPECT_EQ(renders::to_wire(data).dump(), R"({"peaks":[0.1,0.1],"duration_ms":0.045351473922902494,"spectrogram":null})");
}
