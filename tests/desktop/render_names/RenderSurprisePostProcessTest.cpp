// The Vrenn/Ombra post-process of cached samples and rendered files through
// the real engine (JACK dummy device).
#include "shell/RenderSurprisePostProcess.h"
#include "tessarine_engine.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using namespace tessarine::shell;
namespace fs = std::filesystem;

namespace {

// The folder outlives the run, so tests that count files use a subfolder of their own and the same
// file names each time.
fs::path folder()
{
    const char* tmp = std::getenv("TMPDIR");
    fs::path p = fs::path(tmp != nullptr ? tmp : "/tmp") / "render-surprise-post";
    fs::create_directories(p);
    return p;
}

// The sine peaks at 0.4, so a peak of 0.95 in a result must come from the processing. A failed
// open returns from this helper only, and the calling test goes on.
void writeSine(const fs::path& path, int frames, double hz, int channels = 2, double rate = 44100)
{
    SF_INFO info{};
    info.samplerate = (int) rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr);
    std::vector<float> samples((size_t) frames * channels);
    // Samples are interleaved: all channels of one frame, then the next frame. Each channel gets
    // the same value.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples[(size_t) i * channels + c] = 0.4f * (float) std::sin(2 * M_PI * hz * i / rate);
    sf_writef_float(file, samples.data(), frames);
    sf_close(file);
}

// All zeros stand for a file that could not be read, which then fails the caller's checks on
// frames or channels.
struct WavFacts {
    int frames = 0, channels = 0, format = 0;
    float peak = 0;
};

WavFacts readFacts(const fs::path& path)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return {};
    std::vector<float> samples((size_t) info.frames * info.channels);
    sf_readf_float(file, samples.data(), info.frames);
    sf_close(file);
    // The mask keeps the sample encoding, such as PCM_24, and drops the container type.
    WavFacts facts{(int) info.frames, info.channels, info.format & SF_FORMAT_SUBMASK, 0};
    for (float v : samples)
        facts.peak = std::max(facts.peak, std::fabs(v));
    return facts;
}

std::string bytesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

size_t filesIn(const fs::path& dir)
{
    return (size_t) std::distance(fs::directory_iterator(dir), fs::directory_iterator());
}

// Starting the engine once serves the whole suite, while the cache is emptied after each test, so
// sample ids must not be carried from one test to another.
class PostProcess : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Has to be set before the engine starts. It keeps the JACK client library from launching
        // a server of its own when none is running.
        setenv("JACK_NO_START_SERVER", "1", 1);
        ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server of the test run";
    }
    static void TearDownTestSuite() { tessarine_engine_shutdown(); }
    void TearDown() override { tessarine_engine_clear_cache(); }
};

}  // namespace

// Declared first: runs before the engine starts.
TEST(PostProcessBeforeStart, FileNeedsTheEngine)
{
    const auto path = folder() / "early.wav";
    writeSine(path, 1000, 440);
    EXPECT_EQ(apply_native_render_surprise_to_file(path.string(), 50, 50, "", 0),
              "Persistent audio engine is not initialised");
    // The cache variant has no engine message of its own here: before the start an unknown id is
    // simply a sample that was not found.
    EXPECT_EQ(apply_native_render_surprise_to_cache(4242, 50, 0, "", 0),
              "Rendered sample was not found before Vrenn/Ombra processing");
}

TEST_F(PostProcess, NoOpsAndBadInputs)
{
    // No sample 4242 was cached, so success shows that the amounts are looked at first. Negative
    // and NaN amounts count as zero, and with both at zero there is nothing to do.
    EXPECT_EQ(apply_native_render_surprise_to_cache(4242, 0, -3, "w", 1), std::nullopt);
    EXPECT_EQ(apply_native_render_surprise_to_cache(4242, std::nanf(""), std::nanf(""), "", 0), std::nullopt);
    // One usable amount is enough to go ahead, and then the missing sample is noticed.
    EXPECT_EQ(apply_native_render_surprise_to_cache(4242, std::nanf(""), 10, "", 0),
              "Rendered sample was not found before Vrenn/Ombra processing");

    const auto dir = folder() / "bad";
    fs::create_directories(dir);
    const auto path = dir / "render.wav";
    writeSine(path, 2000, 440);
    const std::string before = bytesOf(path);
    EXPECT_EQ(apply_native_render_surprise_to_file(path.string(), 0, 0, "", 0), std::nullopt);
    EXPECT_EQ(bytesOf(path), before);

    // The length 7 is passed because the string would otherwise end at the null byte and the check
    // would see only "a".
    EXPECT_EQ(apply_native_render_surprise_to_file(std::string("a\0b.wav", 7), 50, 0, "", 0),
              "Rendered output path contains an invalid null byte");
    EXPECT_EQ(apply_native_render_surprise_to_file("", 50, 0, "", 0), "No rendered output path was supplied");
    EXPECT_EQ(apply_native_render_surprise_to_file((dir / "missing.wav").string(), 50, 0, "", 0),
              "Rendered output file does not exist");
    const auto junk = dir / "junk.wav";
    std::ofstream(junk) << "not audio at all";
    EXPECT_EQ(apply_native_render_surprise_to_file(junk.string(), 50, 0, "", 0),
              "JUCE could not read the rendered output file");
    EXPECT_EQ(bytesOf(junk), "not audio at all");
    const auto empty = dir / "empty.wav";
    // The braces matter: with parentheses this line would declare a new variable called empty and
    // create no file.
    std::ofstream{empty};
    EXPECT_EQ(apply_native_render_surprise_to_file(empty.string(), 50, 0, "", 0),
              "JUCE could not read the rendered output file");
    // The render, the junk file and the empty one. Failed calls leave no temporary file and do not
    // create the missing one.
    EXPECT_EQ(filesIn(dir), 3u);
}

TEST_F(PostProcess, FileIsRewrittenInPlaceFromItsCurrentBytes)
{
    const auto dir = folder() / "rewrite";
    fs::create_directories(dir);
    const auto path = dir / "tessarine_render.wav";
    writeSine(path, 4000, 440);
    // The page's own sample of the same path, cached before the file changed.
    const int pageSample = tessarine_engine_cache_wav(path.string().c_str());
    ASSERT_GT(pageSample, 0);
    // The new file differs in length and channels from the cached one. 1000 mono frames stretched
    // five times give the 5000 expected below, whereas the cached 4000 stereo frames would give
    // 20000.
    writeSine(path, 1000, 330, 1);

    // 150 is sent as 100: five times the length.
    EXPECT_EQ(apply_native_render_surprise_to_file(path.string(), -3, 150, "", 1), std::nullopt);
    const auto facts = readFacts(path);
    EXPECT_EQ(facts.frames, 5000);
    EXPECT_EQ(facts.channels, 1);
    EXPECT_EQ(facts.format, SF_FORMAT_PCM_24);
    EXPECT_NEAR(facts.peak, 0.95f, 1e-5f);
    EXPECT_EQ(filesIn(dir), 1u) << "no temporary file is left behind";
    // A clone succeeds only while the original is cached, so this tells whether the sample is
    // still there.
    EXPECT_GT(tessarine_engine_clone_cached(pageSample), 0) << "the page's sample stays cached";
}

TEST_F(PostProcess, CachedSampleThroughTheEngine)
{
    const auto path = folder() / "cache-source.wav";
    writeSine(path, 2000, 440);
    const std::string bytes = bytesOf(path);
    const int id = tessarine_engine_cache_wav_memory(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ASSERT_GT(id, 0);
    // Processing replaces the audio under the same id, which is why the export below can use it.
    // The padded mode text is accepted as well.
    EXPECT_EQ(apply_native_render_surprise_to_cache(id, 70, 25, " w ", 2), std::nullopt);
    const auto out = folder() / "cache-result.wav";
    ASSERT_EQ(tessarine_engine_export_cached_wav(id, out.string().c_str()), 0);
    const auto facts = readFacts(out);
    EXPECT_EQ(facts.channels, 2);
    EXPECT_NEAR(facts.peak, 0.95f, 1e-5f);
}
