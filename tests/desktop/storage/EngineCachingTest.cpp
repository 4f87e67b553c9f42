/*
 * Tests the path that audio takes between outside sources, the disk cache, the workspace store and
 * the running engine. Sound goes in as a file path, base64 text, cache reference or asset id and
 * mostly comes out as an engine id; the tests then export that id to a WAV to see what the engine
 * really holds. Each test has its own folder, cache and store, and the engine is shut down after
 * each one, so whether a call needs a started engine or starts it can be seen. The disk cache and
 * the store both name content by its SHA-256, which is how the same audio is recognised in both.
 */
#include "StorageTestSupport.h"

#include "ContentIds.h"
#include "EngineCaching.h"
#include "MySamples.h"
#include "StorageCommands.h"
#include "WorkspaceLinks.h"
#include "tessarine_engine.h"

#include <sodium.h>
#include <unistd.h>

using namespace tessarine::storage;
using namespace tessarine::storage::testing;

namespace {

std::string base64(const std::string& bytes)
{
    // The length from libsodium includes a closing NUL: three bytes need four characters, so it
    // answers 5. The string must have that room while encoding, and the NUL is removed afterwards.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back(); // the terminating NUL
    return out;
}

// 0.1 s of DC at half scale, 48 kHz mono: a fade-in shows in its first frames.
std::string dcWav() { return wavFile(1, 1, 48000, 16, pcm16(std::vector<std::int16_t>(4800, 16384))); }

// What the engine holds for an id, seen through its own WAV export.
MySampleInfo engineSample(int id)
{
    // A fresh folder for each export, so a file from an earlier call cannot be mistaken for this
    // result.
    const fs::path out = freshFolder("engine-export") / "sample.wav";
    EXPECT_EQ(tessarine_engine_export_cached_wav(id, out.c_str()), 0);
    return expectOk(inspect_my_sample(out.string(), "", ""));
}

// The cache and store are optionals because they can be opened only once the test's folder exists.
class EngineCachingTest : public ::testing::Test {
protected:
    // Keeps the JACK client library from launching a server by itself, so the tests use the one
    // that the test run provides.
    static void SetUpTestSuite() { setenv("JACK_NO_START_SERVER", "1", 1); }
    void SetUp() override
    {
        data = freshFolder();
        cache.emplace(expectOk(LibraryAudioCache::open(Result<fs::path>(data))));
        store.emplace(expectOk(WorkspaceStore::open(Result<fs::path>(data))));
    }
    // Leaves the engine stopped for the next test. The first test below depends on this, since it
    // expects an engine that has not been started.
    void TearDown() override { tessarine_engine_shutdown(); }
    fs::path data;
    std::optional<LibraryAudioCache> cache;
    std::optional<WorkspaceStore> store;
};

} // namespace

TEST_F(EngineCachingTest, FilePathsNeedAStartedEngineWhileBase64StartsIt)
{
    const fs::path file = data / "dc.wav";
    writeFile(file, dcWav());
    // The file exists and is valid, so the stopped engine is the only reason for this refusal. The
    // same call succeeds further down, once the base64 call has started it.
    EXPECT_EQ(errorOf(cache_audio_file(*cache, file.string())), "Persistent audio engine is not initialised");
    auto cached = cache_server_audio_base64(*cache, base64(dcWav()), std::nullopt, std::nullopt);
    ASSERT_TRUE(cached.ok()) << cached.error() << " (needs the JACK dummy server of the test run)";
    EXPECT_GT(cached->nativeCacheId, 0);
    EXPECT_FALSE(cached->reused);
    // The address is the hash of the decoded WAV bytes, not of the base64 text.
    EXPECT_EQ(cached->cacheUri, "tessarine-cache://" + hex_sha256(bytesOf(dcWav())));
    EXPECT_EQ(cached->sizeBytes, dcWav().size());
    EXPECT_TRUE(tessarine_engine_is_ready());

    const int id = expectOk(cache_audio_file(*cache, file.string()));
    EXPECT_EQ(expectOk(cache_audio_file(*cache, file.string())), id) << "a path cached twice keeps its id";
    EXPECT_EQ(errorOf(cache_audio_file(*cache, (data / "none.wav").string())), "Audio file does not exist");
    // The explicit length keeps the NUL inside the string. A C function would stop at it and open
    // "a", so such a path is refused.
    EXPECT_EQ(errorOf(cache_audio_file(*cache, std::string("a\0b", 3))), "Invalid audio file path");
    // Compares just the fixed first 34 characters, since the detail after them depends on the
    // cause.
    EXPECT_EQ(errorOf(cache_audio_file_trimmed(*cache, (data / "none.wav").string(), 1, 1)).substr(0, 34),
              "Trimmed native audio cache failed:");

    // Cache references go through the disk cache; only the exact lower-case prefix counts.
    EXPECT_EQ(engineSample(expectOk(cache_audio_file(*cache, cached->cacheUri))).frames, 4800u);
    EXPECT_EQ(errorOf(cache_audio_file(*cache, "tessarine-cache://")), "The cache reference is invalid.");
    // The prefix is 18 characters long, so substr(18) leaves the hash. With a capital prefix the
    // text is taken as an ordinary path, and no such file exists.
    EXPECT_EQ(errorOf(cache_audio_file(*cache, "TESSARINE-CACHE://" + cached->cacheUri.substr(18))), "Audio file does not exist");
    // 50 ms at 48 kHz is 2400 frames, which leaves 2400 of the 4800.
    const auto trimmed = engineSample(expectOk(cache_audio_file_trimmed(*cache, cached->cacheUri, 50.0f, 0.0f)));
    EXPECT_EQ(trimmed.frames, 2400u);
}

// Covers all four combinations of trimming and fading that lead to different results, except both
// at once.
TEST_F(EngineCachingTest, TrimAndFadeChooseTheEngineCall)
{
    const std::string wav = dcWav();
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size());
    struct Case {
        float trim, fade;
        std::uint64_t frames;
        bool faded;
    };
    // Negative and NaN trims count as no trim, and a negative fade as no fade. In the first row -5
    // cuts nothing and leaves all 4800 frames, but the 10 ms fade still applies; in the fourth, 50
    // ms removes 2400 frames and -3 adds no fade.
    for (const Case c : {Case{-5, 10, 4800, true}, Case{0, 0, 4800, false}, Case{-1, -1, 4800, false},
                         Case{50, -3, 2400, false}, Case{NAN, 10, 4800, true}, Case{NAN, 0, 4800, false}}) {
        auto id = cache_audio_bytes_in_engine(bytes, c.trim, c.fade);
        ASSERT_TRUE(id.ok()) << id.error();
        const auto info = engineSample(*id);
        EXPECT_EQ(info.frames, c.frames) << c.trim << " " << c.fade;
        // The signal is constant at 16384 of 32768, or 0.5, so a first value below 0.1 can only
        // come from a fade.
        EXPECT_EQ(info.waveform[0] < 0.1f, c.faded) << c.trim << " " << c.fade;
    }
    EXPECT_EQ(errorOf(cache_audio_bytes_in_engine({}, 0, 0)), "The in-memory audio payload was empty");
    EXPECT_EQ(errorOf(cache_audio_bytes_in_engine(bytesOf("not audio at all"), 0, 0)),
              "JUCE could not decode the in-memory audio payload");
}

TEST_F(EngineCachingTest, Base64IsStrictAndItsLimitsHold)
{
    const std::string invalid = "The server returned invalid base64 audio.";
    // In turn: missing padding, a space inside, unused bits that are not zero, a character of the
    // URL-safe alphabet, a trailing newline, and padding alone. The third would decode to the same
    // bytes as "UklGRg==", so a lenient decoder would let it pass.
    for (const std::string& text : {std::string("UklGRg"), std::string("UklG Rg=="), std::string("UklGRh=="),
                                    std::string("Ukl-Rg=="), std::string("UklGRg==\n"), std::string("=")})
        EXPECT_EQ(errorOf(cache_server_audio_base64(*cache, text, std::nullopt, std::nullopt)), invalid) << text;
    EXPECT_EQ(errorOf(cache_server_audio_base64(*cache, "", std::nullopt, std::nullopt)), "The server audio payload was empty.");

    const std::string tooLarge = "The server audio payload exceeds the 64 MiB desktop limit.";
    // A text as long as the limit constant is already too long. It is made of valid characters, so
    // the message is about size and not about encoding.
    EXPECT_EQ(errorOf(cache_server_audio_base64(*cache, std::string(kServerAudioBase64Limit, 'A'), std::nullopt, std::nullopt)), tooLarge);

    // A WAV of exactly 64 MiB is accepted; one byte more is refused before anything is stored.
    const std::size_t frames = (kServerAudioByteLimit - 44) / 2;
    std::string wav = wavFile(1, 1, 48000, 16, std::string(frames * 2, '\x01'));
    ASSERT_EQ(wav.size(), kServerAudioByteLimit);
    auto accepted = cache_server_audio_base64(*cache, base64(wav), 0.0f, std::nullopt);
    ASSERT_TRUE(accepted.ok()) << accepted.error();
    EXPECT_EQ(accepted->sizeBytes, kServerAudioByteLimit);
    wav += '\0';
    EXPECT_EQ(errorOf(cache_server_audio_base64(*cache, base64(wav), std::nullopt, std::nullopt)), tooLarge);
    // The one entry is the accepted file; none of the refused payloads reached the disk.
    EXPECT_EQ(expectOk(cache->stats()).entryCount, 1u);
}

TEST_F(EngineCachingTest, WorkspaceAssetsTravelBetweenEngineStoreAndCache)
{
    // Started by hand, because the sample is loaded straight through the engine's own function
    // below.
    ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server of the test run";
    const fs::path file = data / "dc.wav";
    writeFile(file, dcWav());
    const int sample = tessarine_engine_cache_wav(file.c_str());
    ASSERT_GT(sample, 0);

    // The per-user folder for temporary files. It is looked at after the unknown id as well, so a
    // failed export must leave nothing there either.
    const fs::path temp = fs::temp_directory_path() / ("tessarine-" + std::to_string(::getuid()));
    // The same sample under two names gives one asset: the content decides the id, and the second
    // call reports it as reused.
    auto first = expectOk(workspace_store_cached_audio(*store, sample, "Kick.wav"));
    auto second = expectOk(workspace_store_cached_audio(*store, sample, "Kick again.wav"));
    EXPECT_EQ(first.assetId, second.assetId);
    EXPECT_FALSE(first.reused);
    EXPECT_TRUE(second.reused);
    EXPECT_EQ(errorOf(workspace_store_cached_audio(*store, 999'999, "x")), "RONDELAY native sample ID was not found");
    EXPECT_TRUE(namesIn(temp).empty()) << "no temporary export is left behind";

    auto loaded = expectOk(workspace_cache_asset(*store, first.assetId, std::nullopt, std::nullopt));
    EXPECT_EQ(loaded.assetId, first.assetId);
    EXPECT_EQ(engineSample(loaded.nativeCacheId).frames, 4800u);
    auto faded = expectOk(workspace_cache_asset(*store, first.assetId, -20.0f, 10.0f));
    EXPECT_LT(engineSample(faded.nativeCacheId).waveform[0], 0.1f);

    // With false the audio goes into the disk cache but not the engine, so there is no engine id.
    // Leaving the choice open, as further down, loads it into the engine too.
    auto cachedOnly = expectOk(workspace_restore_asset(*cache, *store, first.assetId, false));
    EXPECT_FALSE(cachedOnly.nativeCacheId.has_value());
    // The missing id is written as null and not left out, and the key order is fixed by comparing
    // the whole text.
    EXPECT_EQ(to_wire(cachedOnly).dump(),
              R"({"nativeCacheId":null,"assetId":")" + first.assetId + R"(","nativePath":")" + cachedOnly.nativePath + "\"}");
    auto restored = expectOk(workspace_restore_asset(*cache, *store, first.assetId, std::nullopt));
    ASSERT_TRUE(restored.nativeCacheId.has_value());
    EXPECT_EQ(restored.nativePath, cachedOnly.nativePath);
    EXPECT_EQ(restored.nativePath, "tessarine-cache://" + first.assetId) << "both stores address content by SHA-256";

    // Closes the circle: the cached copy has the same bytes as the asset it came from, so the
    // store recognises it.
    auto promoted = expectOk(workspace_promote_cached_asset(*cache, *store, restored.nativePath, "From cache"));
    EXPECT_EQ(promoted.assetId, first.assetId);
    EXPECT_TRUE(promoted.reused);
    const auto assetsBefore = namesIn(data / "workspaces" / "assets");
    EXPECT_EQ(errorOf(workspace_promote_cached_asset(*cache, *store, "tessarine-cache://zz", "x")), "The cache reference is invalid.");
    EXPECT_EQ(namesIn(data / "workspaces" / "assets"), assetsBefore);

    // Replaces the content under an unchanged name, so the hash in the name no longer fits. Both
    // calls below must notice, even though the disk cache still holds a good copy from the restore
    // above.
    writeFile(data / "workspaces" / "assets" / (first.assetId + ".twsa"), "tampered");
    EXPECT_EQ(errorOf(workspace_cache_asset(*store, first.assetId, std::nullopt, std::nullopt)), "Workspace asset integrity check failed.");
    EXPECT_EQ(errorOf(workspace_restore_asset(*cache, *store, first.assetId, true)), "Workspace asset integrity check failed.");
}

TEST_F(EngineCachingTest, LibraryCacheCommandsThroughTheTable)
{
    // The states point at the fixture's own cache and store, so what the commands do can be
    // checked on those objects directly.
    StorageStates states{&*cache, &*store};
    // An explicit null and a missing key both count as not given: trimStartMs is null here and
    // fadeInMs is absent.
    auto answer = run_storage_command("cache_server_audio_base64", states,
                                      nlohmann::json{{"audioBase64", base64(dcWav())}, {"trimStartMs", nullptr}});
    ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error() : "unknown");
    const std::string uri = (*answer)->at("cacheUri");
    EXPECT_TRUE((*answer)->dump().starts_with(R"({"nativeCacheId":)"));
    // 9644 bytes are the 44 of the header and 4800 frames of two bytes each.
    EXPECT_NE((*answer)->dump().find(R"(,"cacheUri":")" + uri + R"(","sizeBytes":9644,"reused":false})"), std::string::npos);

    auto loaded = run_storage_command("cache_library_audio", states, nlohmann::json{{"cacheUri", uri}, {"trimStartMs", -40}});
    ASSERT_TRUE(loaded->ok()) << loaded->error();
    EXPECT_EQ(engineSample((*loaded)->get<int>()).frames, 4800u) << "a negative trim counts as none";

    auto stats = run_storage_command("library_audio_cache_stats", states, {});
    // The limits are 1 GiB at most and a target of 700 MiB.
    EXPECT_EQ((*stats)->dump(), R"({"entryCount":1,"sizeBytes":9644,"maximumBytes":1073741824,"targetBytes":734003200})");
    // Deletes the audio file without telling the cache, so its index still lists the entry. The
    // load must answer with the ordinary message for a missing sample.
    fs::remove(cache->blob_path(uri.substr(18)));
    EXPECT_EQ(errorOf(*run_storage_command("cache_library_audio", states, nlohmann::json{{"cacheUri", uri}})),
              "This cached sample is no longer available.");
    EXPECT_EQ((*run_storage_command("clear_library_audio_cache", states, {}))->dump(), "0");
    // For this command fadeInMs is required, unlike in the base64 command above. The comparison
    // stops after 47 characters, partway through the command's name.
    auto trimmedArgs = run_storage_command("cache_audio_file_trimmed", states, nlohmann::json{{"inputPath", "x"}, {"trimStartMs", 1}});
    EXPECT_EQ(errorOf(*trimmedArgs).substr(0, 47), "invalid args `fadeInMs` for command `cache_audi");
    // A fractional id is refused rather than rounded to 12, which could name another sample.
    auto wrongId = run_storage_command("workspace_store_cached_audio", states, nlohmann::json{{"sampleId", 12.5}, {"originalName", "x"}});
    EXPECT_EQ(errorOf(*wrongId), "invalid args `sampleId` for command `workspace_store_cached_audio`: expected a 32-bit integer");
}
