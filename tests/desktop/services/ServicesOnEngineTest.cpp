// The services whose sources or results live in the engine, against the
// maker fake and the real engine on the JACK dummy device.
#include "MakerTestSupport.h"

#include "LibraryAudioCache.h"
#include "renders/WavFiles.h"
#include "services/DravelSources.h"
#include "services/QuorvaneResampling.h"
#include "shell/EngineCommands.h"

#include <tessarine_engine.h>

#include <regex>

using namespace tessarine;
using namespace tessarine::testing_support;
using platform::Json;
namespace fs = std::filesystem;

namespace {

int cacheBytes(const std::string& wav) {
    return tessarine_engine_cache_wav_memory(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size());
}

// Counts frames by a round trip: the cached sample is exported to a temporary WAV, read back and
// parsed. The checks are EXPECT_ because GoogleTest's ASSERT_ macros need a void function.
std::size_t engineFrames(int id) {
    const fs::path out = fs::temp_directory_path() / "engine-frames.wav";
    EXPECT_EQ(tessarine_engine_export_cached_wav(id, out.c_str()), 0);
    const std::string bytes = readFile(out);
    fs::remove(out);
    renders::WavView wav;
    EXPECT_FALSE(renders::parseWav(bytesOf(bytes), wav));
    // Mono at 24 bits is 1 * 24 / 8 = 3 bytes per frame, so 14400 data bytes are 4800 frames. Zero
    // channels give 0 instead of a division by zero.
    return wav.layout.channels ? wav.data.size() / (wav.layout.channels * wav.layout.bitsPerSample / 8) : 0;
}

// Starts the real engine for each test and shuts it down after, with one cached sample ready for
// the services to export.
class ServicesOnEngineTest : public MakerServiceTest {
protected:
    // Keeps the JACK client library from launching a server on its own. It has to be set before
    // the first engine start, so it sits at suite level.
    static void SetUpTestSuite() { setenv("JACK_NO_START_SERVER", "1", 1); }
    void SetUp() override {
        MakerServiceTest::SetUp();
        const auto started = shell::init_audio_engine();
        // A fatal failure here skips the test body, but GoogleTest still runs TearDown, so the
        // shutdown there is reached after a failed start too.
        ASSERT_TRUE(started.ok()) << started.error() << " (needs the JACK dummy server of the test run)";
        sample = cacheBytes(smallWav(4800));
        ASSERT_GT(sample, 0);
    }
    void TearDown() override {
        tessarine_engine_shutdown();
        MakerServiceTest::TearDown();
    }
    int sample = 0;
};

}  // namespace

TEST_F(ServicesOnEngineTest, QuorvaneEngineSourceIsExportedSentAndRemoved) {
    const fs::path data = fs::temp_directory_path() / "q";
    auto cache = storage::LibraryAudioCache::open(storage::Result<fs::path>(data));
    ASSERT_TRUE(cache);
    // A sample description whose name is a path is sent under its last part, tray/Clap.wav as
    // Clap.wav; one without a name gets the fixed default.
    for (const auto& [sourceSample, fileName] :
         {std::pair{Json{{"name", "tray/Clap.wav"}}, std::string("Clap.wav")},
          std::pair{Json::array(), std::string("tessarine-native-source.wav")}}) {
        // Ten frames come back while 4800 go out, so the size check below can't mistake the answer
        // for the source.
        reply(200, smallWav(10));
        services::QuorvaneArguments args;
        args.inputPath = "ignored when an engine sample is given";
        args.sourceCacheId = sample;
        args.sourceSample = sourceSample;
        args.mode = "reenvisia";
        args.transmutaMode = "unrelative";
        auto made = services::apply_quorvane_resampling(pools, *cache, args);
        ASSERT_TRUE(made) << made.error();
        const Json upload = Json::parse(lastRequest().body);
        EXPECT_EQ(upload["file_name"], fileName);
        const std::string sent = fromBase64(upload["audio_base64"]);
        renders::WavView wav;
        ASSERT_FALSE(renders::parseWav(bytesOf(sent), wav));
        EXPECT_EQ(wav.layout.bitsPerSample, 24) << "the engine's own export";
        EXPECT_EQ(wav.data.size(), 4800u * 3);
        EXPECT_EQ(renderFolderNames(), std::vector<std::string>{fs::path(made->nativePath).filename().string()})
            << "the exported source is gone";
        // The next round compares the whole folder listing again, so this round's result has to
        // go.
        fs::remove(made->nativePath);
    }
}

TEST_F(ServicesOnEngineTest, PublishedEngineSampleLeavesNoExport) {
    reply(200, R"({"name":"LOAD","url":"/samples/uploads/l.wav"})");
    auto published = services::publish_cached_dravel_source(pools, sample, "Morph.wav");
    ASSERT_TRUE(published) << published.error();
    const Json upload = Json::parse(lastRequest().body);
    EXPECT_EQ(upload["fileName"], "Morph.wav");
    EXPECT_EQ(fromBase64(upload["audioBase64"]).substr(0, 4), "RIFF");
    EXPECT_EQ(renderFolderNames(), std::vector<std::string>{});

    reply(500, "down");
    EXPECT_EQ(errorOf(services::publish_cached_dravel_source(pools, sample, "Morph.wav")),
              "Dravel LOAD source publish failed (500 Internal Server Error): down");
    EXPECT_EQ(renderFolderNames(), std::vector<std::string>{}) << "removed after a failed upload too";

    reply(200, R"({"name":"LOAD","url":"/samples/uploads/l.wav"})");
    // SetUp cached a single sample, so an id 100 higher belongs to nothing. The reply queued above
    // would let a mistaken upload succeed and be counted.
    EXPECT_EQ(errorOf(services::publish_cached_dravel_source(pools, sample + 100, "Morph.wav")),
              "Cached sample ID was not found");
    EXPECT_EQ(requestCount(), 0u) << "nothing uploaded";
    EXPECT_EQ(renderFolderNames(), std::vector<std::string>{});
}

TEST_F(ServicesOnEngineTest, RemoteAudioIsWrittenAndCachedOrRemovedAgain) {
    // Exactly 32 MiB of valid WAV is taken.
    const std::string full = wavBytes({.rate = 48000}, std::string(33554432 - 44, '\x10'));
    ASSERT_EQ(full.size(), 33554432u);
    reply(200, full);
    auto cached = services::cache_dravel_remote_audio(pools, "/samples/uploads/u1/Result.wav", "Bass Take #1.wav");
    ASSERT_TRUE(cached) << cached.error();
    const fs::path local(cached->nativePath);
    EXPECT_EQ(local.parent_path(), platform::renderFolder());
    // The space and the # each become an underscore, hence the double one before the 1; 32 hex
    // digits follow the name.
    EXPECT_TRUE(std::regex_match(local.filename().string(),
                                 std::regex("tessarine_dravel_remote_Bass_Take__1_[0-9a-f]{32}\\.wav")))
        << local;
    EXPECT_EQ(readFile(local), full);
    // A 44-byte header and 2 bytes per mono frame leave 33554388 / 2 = 16777194 frames.
    EXPECT_EQ(engineFrames(cached->nativeCacheId), (33554432u - 44) / 2);
    EXPECT_EQ(services::to_wire(*cached).dump(),
              Json({{"nativePath", cached->nativePath}, {"nativeCacheId", cached->nativeCacheId}}).dump());
    // Removed so that the empty folder expected below speaks only for the failed call.
    fs::remove(local);

    // Bytes the engine cannot decode: the caching message, and the file goes again.
    reply(200, std::string("RIFF\x10\0\0\0WAVEjunkjunkjunk", 24));
    const std::string message =
        errorOf(services::cache_dravel_remote_audio(pools, "/samples/uploads/u1/Bad.wav", "Bad.wav"));
    EXPECT_EQ(message, "JUCE could not decode the in-memory audio payload");
    EXPECT_EQ(renderFolderNames(), std::vector<std::string>{});
    // Ids rise by one per cached sample, so a failed decode that had used one up would make this
    // difference 2.
    EXPECT_EQ(cacheBytes(smallWav(10)), cached->nativeCacheId + 1) << "no engine sample was made";
}
