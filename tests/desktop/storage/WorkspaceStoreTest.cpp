/*
 * These tests work on the workspace store itself, in a real folder: opening it, the manifest
 * format, the id rules, asset files, collection of unused assets, and the lock. An asset's id is
 * the SHA-256 of its bytes, and its file is that id plus .twsa, so a test can plant, damage or
 * date files by path and watch the store react. Collection weighs which ids the manifests name and
 * how old each file is, which is why tests age the files before they expect a removal. The _locked
 * methods are called with s().lock() held, and that guard has to end before a command that locks
 * for itself.
 */
#include "StorageTestSupport.h"

#include "ContentIds.h"
#include "WorkspaceCommands.h"
#include "WorkspaceStore.h"

#include <sodium.h>

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

using namespace tessarine::storage;
using namespace tessarine::storage::testing;

namespace {

class WorkspaceStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        data = freshFolder();
        store.emplace(expectOk(WorkspaceStore::open(Result<fs::path>(data))));
    }
    WorkspaceStore& s() { return *store; }
    // The name is fixed because it plays no part in the id; only the content does.
    std::string storeAsset(const std::string& content)
    {
        return expectOk(s().store_bytes(bytesOf(content), "a.wav")).assetId;
    }
    fs::path data;
    std::optional<WorkspaceStore> store;
};

// A fixed id makes the manifest's path and bytes predictable.
const std::string kId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Moves every asset file's modification time two days back, past the grace
// that protects recent assets from collection.
void ageAssets(const fs::path& assets)
{
    // Access time first, then modification time.
    const timespec old[2] = {{std::time(nullptr) - 2 * 86400, 0}, {std::time(nullptr) - 2 * 86400, 0}};
    // Ages whatever is in the folder at this moment, so an asset meant to stay recent must be
    // stored after the call. A failed ASSERT leaves only this helper, not the test that called it.
    for (const auto& entry : fs::directory_iterator(assets))
        ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), old, 0), 0);
}

} // namespace

TEST_F(WorkspaceStoreTest, OpenCreatesFoldersAndReportsPathServiceFailure)
{
    // SetUp has already opened the store, so the folders must exist by now.
    EXPECT_TRUE(fs::is_directory(data / "workspaces" / "manifests"));
    EXPECT_TRUE(fs::is_directory(data / "workspaces" / "assets"));
    // open takes a Result so that a failed folder lookup reaches the caller with its reason.
    EXPECT_EQ(errorOf(WorkspaceStore::open(Result<fs::path>::failure("no home"))),
              "Could not locate TESSARINE local data: no home");
    // A plain file takes the place of the folder, so creating it must fail; writeFile makes the
    // "blocked" parent on the way.
    writeFile(data / "blocked" / "workspaces", "a file where the folder belongs");
    EXPECT_TRUE(errorOf(WorkspaceStore::open(Result<fs::path>(data / "blocked"))).starts_with("Could not create workspace storage: "));
}

TEST_F(WorkspaceStoreTest, ManifestBytesAreLaidOutExactly)
{
    WorkspaceManifest m;
    m.id = kId;
    m.name = "Kit \"one\"";
    m.createdAt = 10;
    m.updatedAt = 20;
    // The keys are given as z, a, e and written as a, e, z, at the inner level too. The manifest's
    // own members keep their fixed order instead.
    m.state = nlohmann::json::parse(R"({"z":[1,{"b":true,"a":null}],"a":{},"e":[]})");
    m.assets = {std::string(64, 'a')};
    // Two-space indent, empty containers on one line, and no newline at the end. Any change of
    // layout shows up here.
    const std::string expected = "{\n"
                                 "  \"version\": 1,\n"
                                 "  \"id\": \"0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
                                 "  \"name\": \"Kit \\\"one\\\"\",\n"
                                 "  \"createdAt\": 10,\n"
                                 "  \"updatedAt\": 20,\n"
                                 "  \"state\": {\n"
                                 "    \"a\": {},\n"
                                 "    \"e\": [],\n"
                                 "    \"z\": [\n"
                                 "      1,\n"
                                 "      {\n"
                                 "        \"a\": null,\n"
                                 "        \"b\": true\n"
                                 "      }\n"
                                 "    ]\n"
                                 "  },\n"
                                 "  \"assets\": [\n"
                                 "    \"" + std::string(64, 'a') + "\"\n"
                                 "  ]\n"
                                 "}";
    EXPECT_EQ(expectOk(encode_manifest(m)), expected);

    // Both the write and the read below need this guard.
    auto guard = s().lock();
    ASSERT_TRUE(s().write_manifest_locked(m).ok());
    // The file holds exactly what encode_manifest returns, with nothing added.
    EXPECT_EQ(readFile(data / "workspaces" / "manifests" / (kId + ".json")), expected);
    auto back = expectOk(s().read_manifest_locked(kId));
    EXPECT_EQ(back.name, m.name);
    EXPECT_EQ(back.state, m.state);
    EXPECT_EQ(back.assets, m.assets);
    EXPECT_EQ(back.createdAt, 10u);

    m.assets.clear();
    m.state = nlohmann::json::array();
    EXPECT_TRUE(expectOk(encode_manifest(m)).ends_with("  \"state\": [],\n  \"assets\": []\n}"));
}

TEST_F(WorkspaceStoreTest, ManifestReadingIsStrict)
{
    // The valid manifest most cases below vary, by one defect each.
    const std::string good = R"({"version":1,"id":"x","name":"n","createdAt":1,"updatedAt":2,"state":null,"assets":[],"extra":5})";
    EXPECT_TRUE(decode_manifest(good).ok()) << "unknown members are ignored";
    struct Case {
        const char* what;
        std::string text;
    };
    // 4294967296 is 2^32 and 18446744073709551616 is 2^64, each one past what the field holds;
    // they must be refused, not wrapped or rounded. A repeated id member is refused as well,
    // unlike a repeated key inside the state.
    const Case cases[] = {
        {"missing member", R"({"version":1,"id":"x","name":"n","createdAt":1,"updatedAt":2,"state":null})"},
        {"negative time", R"({"version":1,"id":"x","name":"n","createdAt":-1,"updatedAt":2,"state":null,"assets":[]})"},
        {"version above 32 bits", R"({"version":4294967296,"id":"x","name":"n","createdAt":1,"updatedAt":2,"state":null,"assets":[]})"},
        {"time above 64 bits", R"({"version":1,"id":"x","name":"n","createdAt":18446744073709551616,"updatedAt":2,"state":null,"assets":[]})"},
        {"fractional time", R"({"version":1,"id":"x","name":"n","createdAt":1.5,"updatedAt":2,"state":null,"assets":[]})"},
        {"asset not text", R"({"version":1,"id":"x","name":"n","createdAt":1,"updatedAt":2,"state":null,"assets":[1]})"},
        {"member twice", R"({"version":1,"id":"x","id":"y","name":"n","createdAt":1,"updatedAt":2,"state":null,"assets":[]})"},
        {"trailing text", good + " x"},
        {"not an object", "[]"},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(decode_manifest(c.text).ok()) << c.what;
    // Inside the state a repeated key keeps its last value, as the save's parse does.
    auto m = decode_manifest(R"({"version":1,"id":"x","name":"n","createdAt":1,"updatedAt":2,"state":{"k":1,"k":2},"assets":[]})");
    ASSERT_TRUE(m.ok());
    EXPECT_EQ(m->state["k"], 2);
}

TEST_F(WorkspaceStoreTest, WorkspaceIdsInTheFourUuidForms)
{
    const std::string hex = "0f8fad5bd9cb469fa16570867728950e";
    // Plain digits, hyphenated, in braces and as a urn; capitals pass too.
    for (const std::string& id : {hex, kId, "{" + kId + "}", "urn:uuid:" + kId, std::string("0F8FAD5B-D9CB-469F-A165-70867728950E")})
        EXPECT_TRUE(validate_workspace_id(id).ok()) << id;
    // Empty, one digit too many, a leading space, a letter that is not hexadecimal, an unclosed
    // brace, and a urn without hyphens. The last has the right 36 characters but lacks a hyphen,
    // so a length check alone would let it through.
    for (const std::string& id : {std::string(""), hex + "0", " " + kId, kId.substr(0, 35) + "g", "{" + kId, "urn:uuid:" + hex,
                                  std::string("0f8fad5b-d9cb469f-a165-70867728950e0")})
        EXPECT_EQ(errorOf(s().manifest_path(id)), "Workspace ID is invalid.") << id;
    // Ids are validated but not normalized: two spellings of one UUID name two different files.
    EXPECT_NE(expectOk(s().manifest_path(hex)), expectOk(s().manifest_path(kId)));
    EXPECT_EQ(expectOk(s().manifest_path("{" + kId + "}")).filename(), "{" + kId + "}.json");
    const std::string fresh = new_uuid_v4();
    EXPECT_EQ(fresh.size(), 36u);
    // In the 8-4-4-4-12 layout, index 14 opens the third group and holds the version digit.
    EXPECT_EQ(fresh[14], '4');
    EXPECT_TRUE(parses_as_uuid(fresh));
}

TEST_F(WorkspaceStoreTest, StoreBytesDeduplicatesAndVerifiesExistingFiles)
{
    // The id comes from the content alone, while the name is trimmed and handed back.
    auto first = expectOk(s().store_bytes(bytesOf("kick"), " first.wav "));
    EXPECT_EQ(first.assetId, hex_sha256(bytesOf("kick")));
    EXPECT_FALSE(first.reused);
    EXPECT_EQ(first.originalName, "first.wav");
    // The same bytes under another name reuse the file, but the record carries the name given this
    // time.
    auto second = expectOk(s().store_bytes(bytesOf("kick"), "second.wav"));
    EXPECT_TRUE(second.reused);
    EXPECT_EQ(second.assetId, first.assetId);
    EXPECT_EQ(second.originalName, "second.wav");
    EXPECT_EQ(second.storedSizeBytes, 4u);

    // A damaged file is replaced rather than reported as reused.
    const fs::path file = data / "workspaces" / "assets" / (first.assetId + ".twsa");
    // The damaged text is also four bytes long, so comparing sizes would miss it; the content has
    // to be checked.
    writeFile(file, "kicK");
    EXPECT_EQ(errorOf(s().load_asset_bytes(first.assetId)), "Workspace asset integrity check failed.");
    auto repaired = expectOk(s().store_bytes(bytesOf("kick"), "x"));
    EXPECT_FALSE(repaired.reused);
    EXPECT_EQ(readFile(file), "kick");
    // This file begins with the right bytes, so comparing only the first four would miss the extra
    // ones.
    writeFile(file, "kick and more");
    EXPECT_FALSE(expectOk(s().store_bytes(bytesOf("kick"), "x")).reused);
    EXPECT_EQ(readFile(file), "kick");
    // One file in the folder also shows that the repairs left no temporary file behind.
    EXPECT_EQ(namesIn(data / "workspaces" / "assets"), std::vector<std::string>{first.assetId + ".twsa"});
}

// Ids already on disk were made with libsodium's SHA-256: every length around
// the 64-byte block and padding edges, and a large buffer, gives the same id.
TEST(ContentIds, MatchKnownDigestsAndLibsodiumForEveryBlockEdge)
{
    EXPECT_EQ(hex_sha256(bytesOf("")), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex_sha256(bytesOf("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 5 MiB is a multiple of 64, so the extra 3 bytes leave a partial block at the end.
    std::vector<std::uint8_t> bytes((5u << 20) + 3);
    std::uint32_t state = 7;
    // A small generator on wrapping 32-bit arithmetic, the same on each run. It takes the top byte
    // because the low bits of such a sequence repeat quickly.
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = (std::uint8_t) (state >> 24);
    }
    std::vector<std::size_t> lengths;
    // SHA-256 padding needs one byte plus eight for the length: 55 bytes fill a block exactly (55
    // + 9 = 64), and 56 need another. Going up to 130 passes these edges for two blocks.
    for (std::size_t n = 0; n <= 130; ++n)
        lengths.push_back(n);
    lengths.insert(lengths.end(), {1000, 4096, 65537, bytes.size()});
    for (std::size_t n : lengths) {
        std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
        crypto_hash_sha256(digest.data(), bytes.data(), n);
        // Two hex digits per byte and a closing NUL.
        char hex[2 * crypto_hash_sha256_BYTES + 1];
        sodium_bin2hex(hex, sizeof hex, digest.data(), digest.size());
        EXPECT_EQ(hex_sha256(std::span<const std::uint8_t>(bytes.data(), n)), hex) << n << " bytes";
    }
}

TEST_F(WorkspaceStoreTest, AssetIdsAreFoldedToLowerCase)
{
    const std::string id = storeAsset("snare");
    std::string upper = id;
    for (char& c : upper)
        c = (char) std::toupper(c);
    auto bytes = s().load_asset_bytes(upper);
    ASSERT_TRUE(bytes.ok()) << bytes.error();
    EXPECT_EQ(std::string(bytes->data(), bytes->data() + bytes->size()), "snare");
    // A save naming the asset in capitals references the one stored file.
    auto saved = expectOk(workspace_save(s(), std::nullopt, "w", "{}", {upper, id}));
    // Both spellings fold to one id, so the asset is counted once.
    EXPECT_EQ(saved.assetCount, 1u);
    EXPECT_EQ(expectOk(workspace_gc_assets(s())).removedAssets, 0u);
    // The manifest keeps the lower-case id, whichever spelling the save was given.
    EXPECT_EQ(expectOk(workspace_load(s(), saved.id)).assetIds, std::vector<std::string>{id});
    // Still 64 characters, but g is no hex digit.
    EXPECT_EQ(errorOf(s().asset_path(id.substr(1) + "g")), "Workspace asset ID is invalid.");
}

TEST_F(WorkspaceStoreTest, AssetSizeBoundaries)
{
    EXPECT_EQ(errorOf(s().store_bytes({}, "x")), "Workspace audio asset was empty.");
    // One buffer serves both sides of the boundary: one byte over the limit first, then exactly at
    // it after pop_back.
    std::vector<std::uint8_t> big(kWorkspaceAssetLimit + 1, 7);
    EXPECT_EQ(errorOf(s().store_bytes(big, "x")), "Workspace audio asset exceeds the 256 MiB limit.");
    big.pop_back();
    auto stored = expectOk(s().store_bytes(big, "x"));
    EXPECT_EQ(stored.storedSizeBytes, kWorkspaceAssetLimit);
    // An asset of the full size must also load again, so reading may not have a lower limit than
    // storing.
    EXPECT_EQ(expectOk(s().load_asset_bytes(stored.assetId)).size(), kWorkspaceAssetLimit);

    // The import checks the reported size before reading (a sparse file).
    const fs::path sparse = data / "huge.wav";
    writeFile(sparse, "");
    // Growing the file sets its size without writing the data.
    fs::resize_file(sparse, kWorkspaceAssetLimit + 1);
    EXPECT_EQ(errorOf(workspace_import_local_asset(s(), sparse.string(), std::nullopt)),
              "Workspace audio asset exceeds the 256 MiB limit.");
}

TEST_F(WorkspaceStoreTest, OriginalNamesAreCleaned)
{
    // Tab, ideographic space and paragraph separator all count as white space; a name with nothing
    // left becomes "audio".
    EXPECT_EQ(clean_original_name(" \t\u3000\u2029 "), "audio");
    EXPECT_EQ(clean_original_name("\u00a0kick.wav\u2003"), "kick.wav");
    std::string long_;
    for (int i = 0; i < 200; ++i)
        long_ += "\u00e9";
    // 200 two-byte characters make 400 bytes, of which 360 are kept: 180 whole characters.
    EXPECT_EQ(clean_original_name(long_), long_.substr(0, 360));
}

TEST_F(WorkspaceStoreTest, ListingSkipsOtherFilesAndFailsOnOneBrokenManifest)
{
    ASSERT_TRUE(workspace_save(s(), kId, "one", "1", {}).ok());
    const fs::path manifests = data / "workspaces" / "manifests";
    // None of the files planted here may be listed: another extension, the extension in capitals,
    // a temporary file, and a manifest of version 2.
    writeFile(manifests / "notes.txt", "x");
    writeFile(manifests / "x.JSON", "x");
    writeFile(manifests / ".0f8fad5b-d9cb-469f-a165-70867728950f.tmp", "x");
    writeFile(manifests / "v2.json",
              R"({"version":2,"id":"v2","name":"n","createdAt":1,"updatedAt":2,"state":null,"assets":[]})");
    EXPECT_EQ(expectOk(workspace_list(s())).size(), 1u);
    EXPECT_EQ(expectOk(workspace_storage_stats(s())).workspaceCount, 1u);
    // 32 zeros are a valid id without hyphens, so the load gets as far as reading a file that is
    // not there. Only the first 22 characters are compared, as the rest depends on the path and
    // the system's message.
    EXPECT_EQ(errorOf(workspace_load(s(), "00000000000000000000000000000000")).substr(0, 22), "Could not read workspa");

    // The file name is a valid id this time, so a load reaches the version check and reports it.
    // The listing below still skips the file.
    writeFile(manifests / "2b1a2b3c-0000-4000-8000-000000000002.json",
              R"({"version":2,"id":"v2","name":"n","createdAt":1,"updatedAt":2,"state":null,"assets":[]})");
    EXPECT_EQ(errorOf(workspace_load(s(), "2b1a2b3c-0000-4000-8000-000000000002")),
              "Workspace version 2 is not supported by this build.");

    // A broken manifest, or a folder named like one, hides no other workspace.
    writeFile(manifests / "broken.json", "{\"version\": 1,");
    // It has the right extension but cannot be read as a file.
    fs::create_directory(manifests / "folder.json");
    EXPECT_EQ(expectOk(workspace_list(s())).size(), 1u);
    EXPECT_EQ(expectOk(workspace_storage_stats(s())).workspaceCount, 1u);
    EXPECT_TRUE(workspace_gc_assets(s()).ok());
}

TEST_F(WorkspaceStoreTest, CollectionGoesOnPastBrokenManifestsAndKeepsWhatTheyMayName)
{
    const std::string kept = storeAsset("kept");
    const std::string orphan = storeAsset("orphan");
    const std::string namedByBroken = storeAsset("named by a broken manifest");
    ASSERT_TRUE(workspace_save(s(), kId, "one", "{}", {kept}).ok());
    const fs::path manifests = data / "workspaces" / "manifests";
    const fs::path assets = data / "workspaces" / "assets";
    // This one contains no id at all, so it protects nothing.
    writeFile(manifests / "broken.json", "not json");
    // A manifest cut off in the middle of its second asset id. It does not parse, but the first id
    // is still whole in the text.
    writeFile(manifests / "cut.json", "{\"version\": 1, \"assets\": [\"" + namedByBroken + "\", \"" + std::string(63, 'a'));
    ageAssets(assets);
    // The delete removes its manifest, and its collection goes on past the broken files.
    auto deleted = expectOk(workspace_delete(s(), kId));
    // The asset named in cut.json stays although that manifest is broken: collection looks for ids
    // in the raw text when it cannot decode it.
    EXPECT_EQ(deleted.removedAssets, 2u); // the deleted workspace's asset and the orphan
    EXPECT_EQ(namesIn(assets), std::vector<std::string>{namedByBroken + ".twsa"});

    // While a manifest file cannot be read at all, nothing is removed.
    const std::string orphanAgain = storeAsset("orphan again");
    ageAssets(assets);
    // A folder in place of a manifest gives no text to search, so any asset might be named there
    // and collection removes none.
    fs::create_directory(manifests / "unreadable.json");
    EXPECT_EQ(expectOk(workspace_gc_assets(s())).removedAssets, 0u);
    EXPECT_TRUE(fs::exists(assets / (orphanAgain + ".twsa")));
    // With these gone, nothing names the asset from cut.json any more, and the collection below
    // can take it.
    fs::remove(manifests / "unreadable.json");
    fs::remove(manifests / "broken.json");
    fs::remove(manifests / "cut.json");

    // A manifest of another version still protects what it names.
    writeFile(manifests / "v2.json", R"({"version":2,"id":"v2","name":"n","createdAt":1,"updatedAt":2,"state":null,"assets":[")" + orphanAgain + "\"]}");
    // A stray file with the asset extension is collected although its stem is no id; y.TWSA, in
    // capitals, is left alone.
    writeFile(assets / "y.twsa", "stray");
    writeFile(assets / "y.TWSA", "other");
    ageAssets(assets);
    auto gc = expectOk(workspace_gc_assets(s()));
    EXPECT_EQ(gc.removedAssets, 2u); // the asset the broken manifest named and y.twsa
    // 26 is the length of "named by a broken manifest", and 5 that of "stray".
    EXPECT_EQ(gc.reclaimedBytes, 26u + 5u);
    // namesIn sorts, and a hex id comes before y.
    EXPECT_EQ(namesIn(assets), (std::vector<std::string>{orphanAgain + ".twsa", "y.TWSA"}));
}

TEST_F(WorkspaceStoreTest, RecentAssetsOutliveCollectionUntilTheirSave)
{
    const fs::path assets = data / "workspaces" / "assets";
    const std::string old = storeAsset("old orphan");
    // Must run before the next asset is stored, so that only the first one is past its grace.
    ageAssets(assets);
    // Imported for a save that has not happened yet; a delete or collection runs between.
    const std::string fresh = storeAsset("imported just now");
    ASSERT_TRUE(workspace_save(s(), kId, "other", "{}", {}).ok());
    // The one removed is the old orphan. The new asset is not named by a manifest either, but its
    // age protects it.
    EXPECT_EQ(expectOk(workspace_delete(s(), kId)).removedAssets, 1u);
    EXPECT_EQ(expectOk(workspace_gc_assets(s())).removedAssets, 0u);
    // The asset has outlived both collections, so the save it was imported for finds it.
    auto saved = expectOk(workspace_save(s(), std::nullopt, "w", "{}", {fresh}));
    EXPECT_TRUE(workspace_load(s(), saved.id).ok());
    EXPECT_FALSE(fs::exists(assets / (old + ".twsa")));

    // Storing the same bytes again restarts the grace of an old file.
    const std::string again = storeAsset("stored twice");
    ageAssets(assets);
    // Reusing a file must also renew its modification time; otherwise the collection below would
    // take it as two days old.
    ASSERT_TRUE(expectOk(s().store_bytes(bytesOf("stored twice"), "b.wav")).reused);
    EXPECT_EQ(expectOk(workspace_gc_assets(s())).removedAssets, 0u);
    EXPECT_TRUE(fs::exists(assets / (again + ".twsa")));
}

TEST_F(WorkspaceStoreTest, TwoStoresOnOneFolderTakeTurns)
{
    // A second store on the same folder stands for another process: its
    // operations wait while this one holds the lock.
    WorkspaceStore other = expectOk(WorkspaceStore::open(Result<fs::path>(data)));
    std::atomic<bool> collected{false};
    // Declared outside the scope because the join has to wait until the guard is gone. Joining
    // inside would deadlock: the collector waits for the lock this thread holds.
    std::thread collector;
    {
        auto guard = s().lock();
        ASSERT_TRUE(guard.ok());
        collector = std::thread([&] {
            EXPECT_TRUE(workspace_gc_assets(other).ok());
            collected = true;
        });
        // Gives the collector time to reach the lock. A slow start cannot fail the test; it only
        // makes the check weaker.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(collected.load()) << "the other store ran while this one held the lock";
    }
    collector.join();
    EXPECT_TRUE(collected.load());
}

TEST_F(WorkspaceStoreTest, StaleTemporaryFilesAreSweptAtOpen)
{
    const fs::path manifests = data / "workspaces" / "manifests";
    const fs::path assets = data / "workspaces" / "assets";
    // A dot, a UUID and .tmp is the pattern that open sweeps. The .keep.tmp file below has no UUID
    // and must survive.
    const std::string temp = "." + new_uuid_v4() + ".tmp";
    writeFile(manifests / temp, "half a manifest");
    writeFile(assets / temp, "half an asset");
    writeFile(assets / ".keep.tmp", "not one of ours");
    // Opens the folder again while the fixture's store still exists but holds no lock.
    ASSERT_TRUE(WorkspaceStore::open(Result<fs::path>(data)).ok());
    EXPECT_FALSE(fs::exists(manifests / temp));
    EXPECT_FALSE(fs::exists(assets / temp));
    EXPECT_TRUE(fs::exists(assets / ".keep.tmp"));
}

TEST_F(WorkspaceStoreTest, PoisonedLockAnswersUnavailable)
{
    // The guard lives inside the try block so that the exception destroys it during unwinding,
    // which marks the lock as poisoned. An ordinary release does not.
    try {
        auto guard = s().lock();
        throw std::runtime_error("fault while holding the lock");
    } catch (const std::runtime_error&) {
    }
    const std::string unavailable = "Workspace storage is unavailable.";
    // From here on the same store refuses reads as well as writes.
    EXPECT_EQ(errorOf(workspace_list(s())), unavailable);
    EXPECT_EQ(errorOf(workspace_save(s(), std::nullopt, "w", "{}", {})), unavailable);
    EXPECT_EQ(errorOf(s().store_bytes(bytesOf("x"), "x")), unavailable);
    // The id is well formed but was not stored, so this answer shows that the lock is checked
    // before the file is looked up.
    EXPECT_EQ(errorOf(s().load_asset_bytes(std::string(64, 'a'))), unavailable);
    EXPECT_EQ(errorOf(workspace_storage_stats(s())), unavailable);
}
