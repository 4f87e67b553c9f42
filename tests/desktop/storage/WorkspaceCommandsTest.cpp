/*
 * These tests run the workspace commands (save, load, list, delete, stats, import and the lookup
 * by command name) on a store opened in a new folder for each test. They check both the returned
 * record or error and the files below workspaces/manifests and workspaces/assets. Where a command
 * cannot produce the wanted state, such as an old creation time or an aged asset, the test writes
 * through the store's _locked methods while holding its lock, or changes the file itself. Error
 * texts are compared literally, whole or in part, so rewording a message breaks tests here.
 */
#include "StorageTestSupport.h"

#include "ContentIds.h"
#include "StorageCommands.h"
#include "WorkspaceCommands.h"

#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>

using namespace tessarine::storage;
using namespace tessarine::storage::testing;

namespace {

class WorkspaceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        data = freshFolder();
        // expectOk throws when the open fails, and the test body is then skipped, so s() does not
        // meet an empty optional.
        store.emplace(expectOk(WorkspaceStore::open(Result<fs::path>(data))));
    }
    WorkspaceStore& s() { return *store; }
    fs::path manifests() const { return data / "workspaces" / "manifests"; }
    fs::path assets() const { return data / "workspaces" / "assets"; }
    fs::path data;
    std::optional<WorkspaceStore> store;
};

std::string repeat(const std::string& unit, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += unit;
    return out;
}

} // namespace

TEST_F(WorkspaceCommandsTest, SaveChecksNameStateAndAssetsInOrder)
{
    // An em space, a no-break space and a plain space: the name is trimmed to nothing before it is
    // checked for emptiness.
    const std::string ws = "\u2003\u00a0 ";
    EXPECT_EQ(errorOf(workspace_save(s(), std::nullopt, ws, "{}", {})), "Workspace name cannot be empty.");
    // 100 scalar values (two-byte and three-byte ones) inside Unicode white space pass; 101 do not.
    const std::string hundred = repeat("\u00e9", 50) + repeat("\u3042", 50);
    // The name is 50 * 2 + 50 * 3 = 250 bytes and, with the white space, 106 characters. It passes
    // only because trimming comes first and the limit counts characters.
    auto ok = workspace_save(s(), std::nullopt, ws + hundred + ws, "{}", {});
    ASSERT_TRUE(ok.ok()) << ok.error();
    EXPECT_EQ(ok->name, hundred);
    EXPECT_EQ(errorOf(workspace_save(s(), std::nullopt, hundred + "x", "{}", {})), "Workspace name is too long.");

    // A zero followed by spaces is valid JSON of exactly the limit. One more space keeps it valid,
    // so only the size check can refuse it.
    std::string state(kWorkspaceStateLimit, ' ');
    state[0] = '0';
    EXPECT_TRUE(workspace_save(s(), std::nullopt, "w", state, {}).ok());
    state += ' ';
    EXPECT_EQ(errorOf(workspace_save(s(), std::nullopt, "w", state, {})), "Workspace state exceeds the 16 MiB limit.");

    // Empty text and two documents in a row are refused, while a bare null passes: the state need
    // not be an object.
    EXPECT_TRUE(errorOf(workspace_save(s(), std::nullopt, "w", "", {})).starts_with("Workspace state JSON is invalid: "));
    EXPECT_TRUE(errorOf(workspace_save(s(), std::nullopt, "w", "{} {}", {})).starts_with("Workspace state JSON is invalid: "));
    EXPECT_TRUE(workspace_save(s(), std::nullopt, "w", "null", {}).ok());

    // "abc" fails on its form. The 64 letters below are well formed, so they get as far as the
    // check that the asset exists.
    EXPECT_EQ(errorOf(workspace_save(s(), std::nullopt, "w", "{}", {"abc"})), "Workspace asset ID is invalid.");
    const std::string missing(64, 'b');
    EXPECT_EQ(errorOf(workspace_save(s(), std::nullopt, "w", "{}", {missing})),
              "Workspace cannot be saved because audio asset " + missing + " is missing.");
    // An id is not trimmed before it is validated, although an id of blanks alone counts as no id.
    EXPECT_EQ(errorOf(workspace_save(s(), std::string(" ") + new_uuid_v4(), "w", "{}", {})), "Workspace ID is invalid.");
}

TEST_F(WorkspaceCommandsTest, StateNestingIsBoundedSoEverySavedStateReadsBack)
{
    // A depth of 2 gives "[[]]", which is already compact, so the loaded text can be compared with
    // the saved one directly.
    const auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    auto saved = workspace_save(s(), std::nullopt, "deep", nested(kWorkspaceStateMaxDepth), {});
    ASSERT_TRUE(saved.ok()) << saved.error();
    EXPECT_EQ(expectOk(workspace_load(s(), saved->id)).stateJson, nested(kWorkspaceStateMaxDepth));
    EXPECT_EQ(expectOk(workspace_list(s())).size(), 1u);
    EXPECT_TRUE(errorOf(workspace_save(s(), std::nullopt, "deeper", nested(kWorkspaceStateMaxDepth + 1), {}))
                    .starts_with("Workspace state JSON is invalid: "));
    // A hostile depth is refused without touching the stack.
    EXPECT_FALSE(workspace_save(s(), std::nullopt, "hostile", std::string(8'000'000, '['), {}).ok());
}

TEST_F(WorkspaceCommandsTest, SaveUnderOneIdKeepsCreationAndReplacesTheRest)
{
    const std::string a = expectOk(s().store_bytes(bytesOf("a"), "a")).assetId;
    const std::string b = expectOk(s().store_bytes(bytesOf("b"), "b")).assetId;
    // The blank id makes the save choose a new one, 36 characters long. The list names three
    // assets but two distinct ones, hence the count of 2.
    auto fresh = expectOk(workspace_save(s(), std::string("   "), "first", R"({"b":1,"a":[true]})", {a, a, b}));
    EXPECT_EQ(fresh.id.size(), 36u);
    EXPECT_EQ(fresh.assetCount, 2u);
    EXPECT_EQ(fresh.createdAt, fresh.updatedAt);

    // Rewrite the manifest with an old creation time to see it kept.
    {
        // The inner scope releases the lock before the next save, which needs it too.
        auto guard = s().lock();
        auto m = expectOk(s().read_manifest_locked(fresh.id));
        m.createdAt = 5;
        ASSERT_TRUE(s().write_manifest_locked(m).ok());
    }
    // Name, state and asset list are replaced, not merged: asset a is no longer named afterwards.
    auto again = expectOk(workspace_save(s(), fresh.id, "second", "[1,2]", {b}));
    EXPECT_EQ(again.createdAt, 5u);
    // Both saves may fall on the same clock reading, so equality has to pass.
    EXPECT_GE(again.updatedAt, fresh.updatedAt);
    auto doc = expectOk(workspace_load(s(), fresh.id));
    EXPECT_EQ(doc.name, "second");
    EXPECT_EQ(doc.stateJson, "[1,2]");
    EXPECT_EQ(doc.assetIds, std::vector<std::string>{b});
    // The wire form fixes the member order and carries the state as a JSON string, not as nested
    // JSON.
    EXPECT_EQ(to_wire(doc).dump(),
              R"({"version":1,"id":")" + fresh.id + R"(","name":"second","createdAt":5,"updatedAt":)" +
                  std::to_string(again.updatedAt) + R"(,"stateJson":"[1,2]","assetIds":[")" + b + "\"]}");

    // An unknown but valid id creates its manifest.
    const std::string unknown = "urn:uuid:" + new_uuid_v4();
    // The id is kept in its urn form, not normalized. Of the repeated key k the last value stays,
    // and the keys come back sorted, a before k.
    auto created = expectOk(workspace_save(s(), unknown, "third", R"({"k":1,"k":2,"a":0})", {}));
    EXPECT_EQ(created.id, unknown);
    EXPECT_EQ(expectOk(workspace_load(s(), unknown)).stateJson, R"({"a":0,"k":2})");
}

TEST_F(WorkspaceCommandsTest, ListIsNewestFirstAndStableForEqualTimes)
{
    EXPECT_TRUE(expectOk(workspace_list(s())).empty());
    std::vector<std::string> ids;
    for (std::uint64_t t : {100, 300, 100, 200}) {
        // The manifests are written directly because a save would stamp them with the current
        // time.
        WorkspaceManifest m;
        m.id = new_uuid_v4();
        m.name = "w" + std::to_string(t);
        m.createdAt = m.updatedAt = t;
        auto guard = s().lock();
        ASSERT_TRUE(s().write_manifest_locked(m).ok());
        ids.push_back(m.id);
    }
    // Directory order is unspecified, so the expected order of the two equal times (ids[0] and
    // ids[2], both 100) is read from the folder itself. Nothing may change the folder between this
    // listing and workspace_list.
    std::vector<std::string> listingOrder;
    for (const auto& e : fs::directory_iterator(manifests()))
        listingOrder.push_back(e.path().stem().string());
    std::vector<std::string> equalTimes;
    for (const auto& id : listingOrder)
        if (id == ids[0] || id == ids[2])
            equalTimes.push_back(id);

    auto list = expectOk(workspace_list(s()));
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(list[0].updatedAt, 300u);
    EXPECT_EQ(list[1].updatedAt, 200u);
    // Passes only if sorting by time leaves equal entries in the order the directory gave them.
    EXPECT_EQ((std::vector<std::string>{list[2].id, list[3].id}), equalTimes);
}

TEST_F(WorkspaceCommandsTest, LoadAndDeleteReportMissingPieces)
{
    const std::string a = expectOk(s().store_bytes(bytesOf("a"), "a")).assetId;
    const std::string shared = expectOk(s().store_bytes(bytesOf("shared"), "s")).assetId;
    auto one = expectOk(workspace_save(s(), std::nullopt, "Drum Kit", "{}", {a, shared}));
    auto two = expectOk(workspace_save(s(), std::nullopt, "Other", "{}", {shared}));

    // Removes the file behind the store's back; the load must then name both the workspace and the
    // asset.
    fs::remove(assets() / (a + ".twsa"));
    EXPECT_EQ(errorOf(workspace_load(s(), one.id)),
              "Workspace 'Drum Kit' is incomplete because audio asset " + a + " is missing.");
    // Puts the file back so that the delete further down has something to reclaim.
    ASSERT_TRUE(s().store_bytes(bytesOf("a"), "a").ok());

    EXPECT_EQ(errorOf(workspace_delete(s(), new_uuid_v4())), "Workspace was not found.");
    EXPECT_EQ(errorOf(workspace_delete(s(), "no-uuid")), "Workspace ID is invalid.");
    // Capitals still form a valid UUID, so the answer is "not found", not "invalid". This needs a
    // file system that tells case apart.
    std::string upperId = one.id;
    for (char& c : upperId)
        c = (char) std::toupper(c);
    EXPECT_EQ(errorOf(workspace_delete(s(), upperId)), "Workspace was not found.") << "the id names its file unchanged";

    // The pair is access time, then modification time, both 2 * 86400 = 172800 seconds ago.
    // Storing the asset again above made it recent, and a recent asset is not collected.
    const timespec old[2] = {{std::time(nullptr) - 2 * 86400, 0}, {std::time(nullptr) - 2 * 86400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (assets() / (a + ".twsa")).c_str(), old, 0), 0); // past its grace
    auto deleted = expectOk(workspace_delete(s(), one.id));
    EXPECT_EQ(deleted.workspaceId, one.id);
    // Only the one-byte asset goes. The other is still named by the second workspace.
    EXPECT_EQ(deleted.removedAssets, 1u);
    EXPECT_EQ(deleted.reclaimedBytes, 1u);
    EXPECT_TRUE(fs::exists(assets() / (shared + ".twsa")));
    EXPECT_TRUE(workspace_load(s(), two.id).ok());
}

TEST_F(WorkspaceCommandsTest, StatsCountEveryAssetFile)
{
    ASSERT_TRUE(s().store_bytes(bytesOf("abc"), "a").ok());
    // Files count by their extension, matched with case, even if the stem is no asset id: 3 bytes
    // of "abc" plus 5 here make 8, and z.TWSA is left out.
    writeFile(assets() / "y.twsa", "12345");
    writeFile(assets() / "z.TWSA", "1");
    ASSERT_TRUE(workspace_save(s(), std::nullopt, "w", "{}", {}).ok());
    auto stats = expectOk(workspace_storage_stats(s()));
    EXPECT_EQ(stats.workspaceCount, 1u);
    EXPECT_EQ(stats.assetCount, 2u);
    EXPECT_EQ(stats.storedAssetBytes, 8u);
    EXPECT_EQ(to_wire(stats).dump(), R"({"workspaceCount":1,"assetCount":2,"storedAssetBytes":8})");
}

TEST_F(WorkspaceCommandsTest, ImportLocalFile)
{
    // Eight bytes that are no valid WAV: the import does not decode what it stores.
    writeFile(data / "in" / "Kick 01.wav", "RIFFdata");
    writeFile(data / "in" / "empty.wav", "");
    const std::string path = (data / "in" / "Kick 01.wav").string();
    EXPECT_EQ(expectOk(workspace_import_local_asset(s(), path, std::nullopt)).originalName, "Kick 01.wav");
    // An empty name that was given does not fall back to the file's name as a missing one does; it
    // becomes "audio". The bytes are already stored, hence reused.
    auto named = expectOk(workspace_import_local_asset(s(), path, std::string("")));
    EXPECT_EQ(named.originalName, "audio");
    EXPECT_TRUE(named.reused);
    EXPECT_EQ(named.sizeBytes, 8u);
    EXPECT_EQ(errorOf(workspace_import_local_asset(s(), (data / "in" / "empty.wav").string(), std::nullopt)),
              "Workspace audio asset was empty.");
    EXPECT_EQ(errorOf(workspace_import_local_asset(s(), (data / "in").string(), std::nullopt)), "Workspace audio path is not a file.");
    // The length is passed because a C string would end at the NUL. A system call would see only
    // the part before it, which names an existing file, so the refusal must come from an explicit
    // check.
    EXPECT_TRUE(errorOf(workspace_import_local_asset(s(), path + std::string("\0.x", 3), std::nullopt)).find("NUL") != std::string::npos);
    EXPECT_TRUE(errorOf(workspace_import_local_asset(s(), (data / "nope").string(), std::nullopt))
                    .starts_with("Could not inspect workspace audio file: "));
}

TEST_F(WorkspaceCommandsTest, CommandTableDecodesArgumentsAndAnswersCompactRecords)
{
    // The first state is left null for the library cache check at the end.
    StorageStates states{nullptr, &s()};
    // A null workspaceId counts as absent, and the unknown argument is ignored.
    auto answer = run_storage_command("workspace_save", states,
                                      nlohmann::json{{"workspaceId", nullptr}, {"name", "Kit"}, {"stateJson", "{}"},
                                                     {"assetIds", nlohmann::json::array()}, {"extra", 1}});
    // The answer has two layers: an empty optional means no such command, and the Result inside
    // tells whether the command succeeded.
    ASSERT_TRUE(answer && answer->ok()) << (answer ? answer->error() : "unknown");
    const auto& summary = answer->value();
    // The seven characters show that id comes first and that no spaces are written.
    EXPECT_EQ(summary.dump().substr(0, 7), R"({"id":")");
    EXPECT_EQ(summary["name"], "Kit");
    EXPECT_EQ(summary["assetCount"], 0);

    auto mistyped = run_storage_command("workspace_save", states,
                                        nlohmann::json{{"name", 5}, {"stateJson", "{}"}, {"assetIds", nlohmann::json::array()}});
    ASSERT_TRUE(mistyped);
    EXPECT_EQ(errorOf(*mistyped), "invalid args `name` for command `workspace_save`: expected a string");
    auto missing = run_storage_command("workspace_load", states, nlohmann::json::object());
    EXPECT_TRUE(errorOf(*missing).starts_with("invalid args `workspaceId` for command `workspace_load`"));

    // Names match exactly. A wrong capital or a trailing space gives no answer at all, not an
    // error.
    EXPECT_FALSE(run_storage_command("Workspace_list", states, {}));
    EXPECT_FALSE(run_storage_command("workspace_list ", states, {}));
    // The command is known, but its state is null, which gives an error inside the answer.
    EXPECT_EQ(errorOf(*run_storage_command("library_audio_cache_stats", states, {})),
              "state not managed for field `LibraryAudioCache`");
    // Adding or removing a command must change this count.
    EXPECT_EQ(storage_commands().size(), 19u);
}
