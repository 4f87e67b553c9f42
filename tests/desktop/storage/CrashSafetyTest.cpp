/*
 * Checks that saved workspaces and cached audio survive a process that dies in the middle of
 * writing, and a write that fails. The crash tests fork a child that writes and is killed, either
 * by a hook at a chosen write step or by the parent at a random moment; the parent then reopens
 * the same folder and reads everything back. What must hold is that content is wholly old or
 * wholly new and that listed workspaces have all their assets. The hook's settings are globals set
 * inside the child, so the parent's own copies, and its own writes, are not affected.
 */
#include "StorageTestSupport.h"

#include "StoreFiles.h"
#include "ContentIds.h"
#include "LibraryAudioCache.h"
#include "WorkspaceCommands.h"
#include "support/FileSizeLimit.h"

#include <csignal>
#include <set>
#include <thread>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tessarine::storage;
using namespace tessarine::storage::testing;
using tessarine::testing::FileSizeLimit;

namespace {

// Globals because the hook is a plain function and cannot carry state of its own.
AtomicWriteStep gKillStep;
bool gKillAfter;
int gKillCountdown; // the n-th write that reaches the step dies there

void killAtStep(AtomicWriteStep step, bool after)
{
    // The countdown comes last in the condition, so it drops only when both step and side match.
    // With 2, the first matching write lowers it to 1 and the second to 0, which kills. SIGKILL
    // cannot be caught, so no destructor or cleanup runs, as in a real crash.
    if (step == gKillStep && after == gKillAfter && --gKillCountdown == 0)
        ::raise(SIGKILL);
}

// Runs `work` in a child process; answers whether the child died by SIGKILL.
template <typename Work>
bool runChild(Work work)
{
    // The child gets a copy of the test's memory, so whatever it changes there is lost; files are
    // the only thing it passes back.
    const pid_t pid = ::fork();
    if (pid == 0) {
        try {
            work();
        } catch (...) {
            ::_exit(2); // never back into the test runner
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child that finishes or throws exits normally and gives false. A test therefore also fails
    // when the chosen step was never reached.
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// Leftovers of interrupted writes, which are recognised by their ending.
std::vector<std::string> tempFiles(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const auto& name : namesIn(folder))
        if (name.ends_with(".tmp"))
            out.push_back(name);
    return out;
}

// The names serve the failure messages. With a kill before and after each step there are ten
// points of death for a single write.
const std::pair<AtomicWriteStep, const char*> kSteps[] = {
    {AtomicWriteStep::CreateTemp, "create"}, {AtomicWriteStep::Write, "write"}, {AtomicWriteStep::Sync, "sync"},
    {AtomicWriteStep::Rename, "rename"},     {AtomicWriteStep::SyncFolder, "sync folder"},
};

const std::string kWorkspace = "6f9619ff-8b86-4011-b42d-00c04fc964ff";

// Every manifest listed, every asset it names verifies.
void expectWorkspacesIntact(const WorkspaceStore& store, const std::string& context)
{
    // The list is what a user would see, so it is the starting point: a manifest that was saved
    // before its asset was complete would show up here as an asset that cannot be loaded.
    auto list = workspace_list(store);
    ASSERT_TRUE(list.ok()) << context << ": " << list.error();
    for (const auto& summary : *list) {
        auto doc = workspace_load(store, summary.id);
        ASSERT_TRUE(doc.ok()) << context << ": " << doc.error();
        for (const auto& id : doc->assetIds)
            EXPECT_TRUE(store.load_asset_bytes(id).ok()) << context << ": asset " << id;
    }
}

} // namespace

TEST(CrashSafetyTest, KilledAtEachWriteStepTheWorkspaceStoreKeepsOldOrNewContent)
{
    // Five steps, two sides and two writes make twenty kills. The folder is renewed for each step
    // and side, so the second child works on whatever the first one left behind.
    for (const auto& [step, stepName] : kSteps)
        for (bool after : {false, true}) {
            const std::string context = std::string(stepName) + (after ? " (after)" : " (before)");
            const fs::path data = freshFolder("workspace-kill");
            {
                // The inner block closes this store before the child opens the same folder.
                auto store = expectOk(WorkspaceStore::open(Result<fs::path>(data)));
                const std::string oldAsset = expectOk(store.store_bytes(bytesOf("old audio"), "old")).assetId;
                ASSERT_TRUE(workspace_save(store, kWorkspace, "old", R"({"v":"old"})", {oldAsset}).ok());
            }
            // The child stores a new asset and saves the workspace over it; it dies at the
            // chosen step of the asset write (first) or the manifest write (second).
            for (int countdown : {1, 2}) {
                const bool killed = runChild([&, step = step] { // clang 14 cannot capture a structured binding
                    gKillStep = step;
                    gKillAfter = after;
                    gKillCountdown = countdown;
                    test_hooks::set_atomic_write_hook(killAtStep);
                    auto store = WorkspaceStore::open(Result<fs::path>(data));
                    // The countdown is also the seed, so the second child stores different bytes
                    // from the first. Were they the same, an asset already completed by the first
                    // child could be reused without a write, and the count would no longer point
                    // at the manifest.
                    auto asset = store->store_bytes(randomBytes(100'000, countdown), "new");
                    workspace_save(*store, kWorkspace, "new", R"({"v":"new"})", {asset->assetId});
                });
                EXPECT_TRUE(killed) << context;
                // Opening comes before the search for temporary files: a killed child may well
                // leave one, and it has to be gone once the store is open again.
                auto reopened = WorkspaceStore::open(Result<fs::path>(data));
                ASSERT_TRUE(reopened.ok()) << context << ": " << reopened.error();
                auto doc = workspace_load(*reopened, kWorkspace);
                ASSERT_TRUE(doc.ok()) << context << ": " << doc.error();
                // Both versions are right, depending on whether the manifest was replaced before
                // the kill. A mixture, a cut-off text or a missing workspace is not.
                EXPECT_TRUE(doc->stateJson == R"({"v":"old"})" || doc->stateJson == R"({"v":"new"})") << doc->stateJson;
                expectWorkspacesIntact(*reopened, context);
                EXPECT_TRUE(tempFiles(data / "workspaces" / "manifests").empty()) << context;
                EXPECT_TRUE(tempFiles(data / "workspaces" / "assets").empty()) << context;
            }
        }
}

// The cache may lose the sample that was being stored, but it must keep the older one and must
// never give back damaged bytes.
TEST(CrashSafetyTest, KilledAtEachWriteStepTheCacheNeverAnswersWrongAudio)
{
    const auto old = bytesOf("stored before the crash");
    for (const auto& [step, stepName] : kSteps)
        for (bool after : {false, true})
            for (int countdown : {1, 2}) { // the blob write, then the index write
                const std::string context = std::string(stepName) + (after ? " (after) #" : " (before) #") + std::to_string(countdown);
                const fs::path data = freshFolder("cache-kill");
                // The cache here is a temporary, destroyed at the end of the statement, so it is
                // closed before the child opens its own.
                const std::string oldUri = expectOk(expectOk(LibraryAudioCache::open(Result<fs::path>(data))).store(old)).uri;
                const auto fresh = randomBytes(50'000, countdown);
                const bool killed = runChild([&, step = step] { // clang 14 cannot capture a structured binding
                    auto cache = LibraryAudioCache::open(Result<fs::path>(data));
                    gKillStep = step;
                    gKillAfter = after;
                    gKillCountdown = countdown;
                    // Set after the cache is open, so the countdown starts with the writes of the
                    // store call itself.
                    test_hooks::set_atomic_write_hook(killAtStep);
                    cache->store(fresh);
                });
                EXPECT_TRUE(killed) << context;
                auto cache = LibraryAudioCache::open(Result<fs::path>(data));
                ASSERT_TRUE(cache.ok()) << context << ": " << cache.error();
                auto before = cache->load_uri(oldUri);
                ASSERT_TRUE(before.ok()) << context << ": " << before.error();
                EXPECT_EQ(std::vector<std::uint8_t>(before->data(), before->data() + before->size()), old);
                // The child died before it could report a reference, so it is rebuilt from the
                // content: the address is the SHA-256 of the bytes.
                auto after_ = cache->load_uri("tessarine-cache://" + hex_sha256(fresh));
                // Two outcomes are allowed: the exact bytes, or the ordinary message for a missing
                // sample. Any other error would mean that the interrupted store had damaged the
                // cache.
                if (after_)
                    EXPECT_EQ(std::vector<std::uint8_t>(after_->data(), after_->data() + after_->size()), fresh) << context;
                else
                    EXPECT_EQ(after_.error(), "This cached sample is no longer available.") << context;
                EXPECT_TRUE(tempFiles(cache->folder()).empty()) << context;
            }
}

// Complements the chosen steps with kills at any moment, including between writes and during asset
// collection. All forty rounds share one folder, so damage from one crash would carry into the
// next.
TEST(CrashSafetyTest, KilledAtRandomMomentsDuringSavesAndStores)
{
    const fs::path data = freshFolder("random-kill");
    // A fixed seed repeats the sizes and choices from run to run; the exact moment of death still
    // depends on the machine.
    std::mt19937 rng(42);
    std::set<std::string> readableBefore;
    for (int round = 0; round < 40; ++round) {
        // Drawn before the fork, so that each round's child does different work.
        const unsigned seed = rng();
        int progress[2];
        ASSERT_EQ(::pipe(progress), 0);
        const pid_t pid = ::fork();
        if (pid == 0) try {
            ::close(progress[0]);
            auto store = WorkspaceStore::open(Result<fs::path>(data));
            auto cache = LibraryAudioCache::open(Result<fs::path>(data));
            std::mt19937 r(seed);
            const std::string ids[] = {kWorkspace, "6f9619ff-8b86-4011-b42d-00c04fc96400", "6f9619ff8b864011b42d00c04fc96401"};
            // The loop has no end of its own. The child leaves it by being killed, by an
            // exception, or when its progress byte cannot be written.
            for (int n = 0;; ++n) {
                auto asset = store->store_bytes(randomBytes(1000 + r() % 300'000, r()), "a");
                const std::string state = "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + std::string(r() % 200'000, 'x') + "\"}";
                workspace_save(*store, ids[r() % 3], "w", state, {asset->assetId});
                cache->store(randomBytes(1000 + r() % 200'000, r()));
                // About one round in five also collects unused assets, so a kill can land while
                // files are being deleted.
                if (r() % 5 == 0)
                    workspace_gc_assets(*store);
                // One byte for each finished round tells the parent how far the child has come.
                const char done = 1;
                if (::write(progress[1], &done, 1) != 1)
                    ::_exit(3);
            }
        } catch (...) {
            ::_exit(2);
        }
        // Let the child finish a few rounds (slow disks make rounds slow), then kill it mid-work.
        ::close(progress[1]);
        // Waits for zero, one or two rounds. The parent has closed its own writing end, so if the
        // child ends early the read returns end of file instead of blocking for good.
        for (unsigned rounds = rng() % 3; rounds > 0; --rounds) {
            char done;
            if (::read(progress[0], &done, 1) != 1)
                break;
        }
        // Up to 30 ms more, so that the kill falls somewhere inside a round and not just at its
        // end.
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 30'000));
        ::kill(pid, SIGKILL);
        ::close(progress[0]);
        // Waiting makes sure the child is gone before its folder is opened again. How it ended is
        // not checked here.
        int status = 0;
        ::waitpid(pid, &status, 0);

        auto store = WorkspaceStore::open(Result<fs::path>(data));
        ASSERT_TRUE(store.ok()) << store.error();
        expectWorkspacesIntact(*store, "round " + std::to_string(round));
        // A workspace once seen as readable must stay so after every later crash. The new names
        // are added only after this check.
        for (const auto& id : readableBefore)
            EXPECT_TRUE(workspace_load(*store, id).ok()) << id;
        const auto listed = workspace_list(*store);
        for (const auto& s : expectOk(listed))
            readableBefore.insert(s.id);
        auto cache = LibraryAudioCache::open(Result<fs::path>(data));
        ASSERT_TRUE(cache.ok()) << cache.error();
        auto stats = expectOk(cache->stats());
        std::size_t blobs = 0;
        // Each comparison adds 0 or 1, so this counts the audio files. The index must agree with
        // the folder exactly: no entry without a file and no file without an entry.
        for (const auto& name : namesIn(cache->folder()))
            blobs += name.ends_with(".tsc");
        EXPECT_EQ(stats.entryCount, blobs);
    }
    // Guards against an empty success: if no save had ever been completed, the checks above would
    // have had nothing to look at.
    EXPECT_FALSE(readableBefore.empty());
}


// Here the process lives on after the failure, so the same open store and cache must clean up and
// keep working without being reopened.
TEST(CrashSafetyTest, DiskFullLeavesOldFilesIntactAndNoTemporaryFile)
{
    const fs::path data = freshFolder();
    auto store = expectOk(WorkspaceStore::open(Result<fs::path>(data)));
    auto cache = expectOk(LibraryAudioCache::open(Result<fs::path>(data)));
    const std::string asset = expectOk(store.store_bytes(bytesOf("small"), "s")).assetId;
    ASSERT_TRUE(workspace_save(store, kWorkspace, "old", "[1]", {asset}).ok());
    const std::string oldUri = expectOk(cache.store(bytesOf("cached"))).uri;
    const fs::path manifest = data / "workspaces" / "manifests" / (kWorkspace + ".json");
    const std::string oldManifest = readFile(manifest);
    const std::string oldIndex = readFile(cache.index_path());
    {
        // Each write below is about 20,000 bytes and so passes the 8192-byte limit partway. The
        // inner block lifts the limit again before the files are compared.
        FileSizeLimit limit(8192);
        const std::string bigState = "\"" + std::string(20'000, 'x') + "\"";
        EXPECT_TRUE(errorOf(workspace_save(store, kWorkspace, "new", bigState, {asset})).starts_with("Could not write workspace manifest: "));
        EXPECT_TRUE(errorOf(store.store_bytes(randomBytes(20'000, 1), "big")).starts_with("Could not write workspace asset: "));
        EXPECT_TRUE(errorOf(cache.store(randomBytes(20'000, 2))).starts_with("Could not write cache audio: "));
    }
    // Byte-for-byte equality shows that the failed save never touched the file in place.
    EXPECT_EQ(readFile(manifest), oldManifest);
    EXPECT_EQ(readFile(cache.index_path()), oldIndex);
    EXPECT_TRUE(tempFiles(data / "workspaces" / "manifests").empty());
    EXPECT_TRUE(tempFiles(data / "workspaces" / "assets").empty());
    EXPECT_TRUE(tempFiles(cache.folder()).empty());
    // The failed asset must not appear under its final name either, where it would look like a
    // finished one.
    EXPECT_EQ(namesIn(data / "workspaces" / "assets"), std::vector<std::string>{asset + ".twsa"});
    EXPECT_TRUE(cache.load_uri(oldUri).ok());
    EXPECT_EQ(expectOk(workspace_load(store, kWorkspace)).stateJson, "[1]");
}
