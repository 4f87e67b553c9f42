/*
 * Exercises the audio cache on a real folder per test, checking returned values and error texts as
 * well as the files left on disk. The fixture opens the cache with a clock the test sets by hand,
 * so creation, access and maintenance times can be compared exactly. Many tests plant blobs,
 * temporary files or a hand-written index behind the cache's back, call stats, load, store or
 * maintain to make it react, then decode index.json again to see what was committed. Blob file
 * names and index keys share one 64-digit id, which is also what follows the 18-character prefix
 * of a reference. The later tests add several threads on one handle, the background maintenance
 * thread and failures at opening.
 */
#include "StorageTestSupport.h"

#include "CacheMaintenance.h"
#include "ContentIds.h"
#include "LibraryAudioCache.h"
#include "support/FileSizeLimit.h"

#include <atomic>
#include <mutex>
#include <sys/mman.h>
#include <thread>

using namespace tessarine::storage;
using namespace tessarine::storage::testing;

namespace {

// A clock the test moves by hand.
struct ManualClock {
    // Atomic because the maintenance thread and the worker threads read the time through the cache
    // while a test may be setting it.
    std::shared_ptr<std::atomic<std::uint64_t>> seconds = std::make_shared<std::atomic<std::uint64_t>>(1'000'000);
    CacheClock clock() const
    {
        // The returned clock shares ownership of the counter instead of pointing at this object,
        // so a later set() is seen by caches already opened and the counter lives as long as any
        // of them.
        auto s = seconds;
        return [s]() -> Result<std::uint64_t> { return s->load(); };
    }
    void set(std::uint64_t t) const { seconds->store(t); }
};

// Every test starts at second 1,000,000 with an empty data folder and an open cache. Calling
// reopen() again keeps the folder, which imitates an application restart.
class LibraryAudioCacheTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        data = freshFolder();
        reopen();
    }
    // The argument is evaluated first, so the new cache is opened and has reconciled the folder
    // while the previous handle still exists; only then does emplace destroy the old one.
    void reopen() { cache.emplace(expectOk(LibraryAudioCache::open(Result<fs::path>(data), time.clock()))); }
    LibraryAudioCache& c() { return *cache; }
    fs::path folder() const { return data / "cache" / "audio"; }
    // Decodes the file on disk instead of asking the cache, so a check through it proves that a
    // change was committed and not merely held in memory.
    CacheIndex index() const { return expectOk(decode_cache_index(readFile(folder() / "index.json"))); }
    // A blob of the given length that costs no disk space; its name is not its digest.
    std::string sparseBlob(unsigned n, std::uint64_t size)
    {
        // 64 hexadecimal digits plus the terminating zero. The number is padded on the left, so 1
        // becomes 63 zeros followed by a 1, which has the form of a valid id.
        char name[65];
        std::snprintf(name, sizeof name, "%064x", n);
        writeFile(folder() / (std::string(name) + ".tsc"), "");
        // Growing an empty file leaves a hole where the file system supports it, so a test can
        // reach the 1 GiB cap without writing that much data.
        fs::resize_file(folder() / (std::string(name) + ".tsc"), size);
        return name;
    }
    void writeIndex(const CacheIndex& i) { writeFile(folder() / "index.json", encode_cache_index(i)); }

    ManualClock time;
    fs::path data;
    std::optional<LibraryAudioCache> cache;
};

std::string text(const AudioBytes& b) { return {b.data(), b.data() + b.size()}; }

std::string upperCase(std::string s)
{
    // The cast matters because toupper is undefined for negative values, and plain char may be
    // signed.
    for (char& ch : s)
        ch = (char) std::toupper((unsigned char) ch);
    return s;
}

} // namespace

TEST_F(LibraryAudioCacheTest, StoreTwiceReusesTheEntry)
{
    auto first = expectOk(c().store(bytesOf("library hit")));
    EXPECT_EQ(first.uri, "tessarine-cache://" + hex_sha256(bytesOf("library hit")));
    EXPECT_EQ(first.uri.size(), 82u);
    EXPECT_FALSE(first.reused);
    // Moving the clock by 50 seconds separates the two times: reuse must keep createdAt at
    // 1,000,000 and move only lastAccess to 1,000,050.
    time.set(1'000'050);
    auto second = expectOk(c().store(bytesOf("library hit")));
    EXPECT_TRUE(second.reused);
    EXPECT_EQ(second.uri, first.uri);
    EXPECT_EQ(second.sizeBytes, 11u);
    const auto entry = index().entries.at(first.uri.substr(18));
    EXPECT_EQ(entry.createdAt, 1'000'000u);
    EXPECT_EQ(entry.lastAccess, 1'000'050u);
    EXPECT_EQ(text(expectOk(c().load_uri(first.uri))), "library hit");
    EXPECT_EQ(errorOf(c().store({})), "The server audio payload was empty.");
    // Pins the member order and spacing of the written JSON. The maintenance time has moved to
    // 1,000,050 although maintain() was not called here, so an ordinary store or load advances it
    // too.
    EXPECT_EQ(encode_cache_index(index()).substr(0, 46), "{\"version\":1,\"last_maintenance\":1000050,\"entri");
}

TEST_F(LibraryAudioCacheTest, AVerifiedReadSucceedsWhenTheIndexCannotBeRewritten)
{
    const auto stored = expectOk(c().store(bytesOf("kick drum bytes")));
    const std::string indexBefore = readFile(folder() / "index.json");
    // A later time gives the load a new access time to record, and so a reason to rewrite the
    // index while writing is impossible.
    time.set(2'000'000);
    {
        // The limit affects writing only, so the blob can still be read and verified. It ends with
        // this block, before the folder is inspected.
        tessarine::testing::FileSizeLimit full(16); // every rewrite fails as on a full disk
        auto bytes = c().load_uri(stored.uri);
        ASSERT_TRUE(bytes.ok()) << bytes.error();
        EXPECT_EQ(std::string(bytes->data(), bytes->data() + bytes->size()), "kick drum bytes");
    }
    EXPECT_EQ(readFile(folder() / "index.json"), indexBefore) << "the old index stays whole";
    // A rewrite that fails halfway must also remove its own temporary file.
    for (const auto& name : namesIn(folder()))
        EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST_F(LibraryAudioCacheTest, CacheReferenceForm)
{
    const std::string id = hex_sha256(bytesOf("x"));
    const std::string invalid = "The cache reference is invalid.";
    // The fourth case is one slash short and one digit long, 17 + 65 = 82 characters, so a length
    // check alone would let it pass. The others cover an id of 63 or 65 digits, a capital in the
    // prefix, a digit outside the hexadecimal range and no id at all.
    for (const std::string& uri : {"tessarine-cache://" + id.substr(1), "tessarine-cache://" + id + "0",
                                   "tessarine-cachE://" + id, "tessarine-cache:/" + id + "0",
                                   "tessarine-cache://" + id.substr(0, 63) + "g", std::string("tessarine-cache://")})
        EXPECT_EQ(errorOf(c().load_uri(uri)), invalid) << uri;
    // A well-formed reference with no blob behind it gets a different message, so callers can tell
    // a malformed reference from an evicted sample.
    EXPECT_EQ(errorOf(c().load_uri("tessarine-cache://" + id)), "This cached sample is no longer available.");
}

TEST_F(LibraryAudioCacheTest, UpperCaseReferenceNeverDeletesAnIntactBlob)
{
    auto stored = expectOk(c().store(bytesOf("bass")));
    std::string upper = stored.uri;
    // Starts after the prefix, which must match in exact case; only the id may be written in
    // capitals. Comparing the capitalised id with a lower-case digest would make intact audio look
    // damaged and get it deleted.
    for (std::size_t i = 18; i < upper.size(); ++i)
        upper[i] = (char) std::toupper(upper[i]);
    EXPECT_EQ(text(expectOk(c().load_uri(upper))), "bass");
    EXPECT_TRUE(fs::exists(folder() / (stored.uri.substr(18) + ".tsc")));
    // A blob copied in under a capitalised name is adopted under its lower-case id.
    const std::string id = hex_sha256(bytesOf("drop-in"));
    writeFile(folder() / (ascii_lower(id).substr(0, 10) + std::string(id.substr(10)) + ".tsc"), "drop-in");
    std::string shouting = id;
    for (char& ch : shouting)
        ch = (char) std::toupper(ch);
    // Nothing tells the cache about this file. The stats() call below finds it while reconciling,
    // which is why the count is 2: "bass" and the adopted blob.
    fs::rename(folder() / (id + ".tsc"), folder() / (shouting + ".tsc"));
    EXPECT_EQ(expectOk(c().stats()).entryCount, 2u);
    EXPECT_EQ(text(expectOk(c().load_uri("tessarine-cache://" + id))), "drop-in");
}

TEST_F(LibraryAudioCacheTest, TamperedBlobFailsItsIntegrityCheckAndIsReplacedOnStore)
{
    auto stored = expectOk(c().store(bytesOf("clap")));
    const fs::path blob = folder() / (stored.uri.substr(18) + ".tsc");
    // Same length as "clap", so comparing sizes would not notice the change; only hashing the
    // content does.
    writeFile(blob, "clAp");
    EXPECT_EQ(errorOf(c().load_uri(stored.uri)), "This cached sample failed its content integrity check.");
    // A failed check removes both the blob and its index entry, so the next load reports the
    // sample as unavailable instead of failing the same check again.
    EXPECT_FALSE(fs::exists(blob));
    EXPECT_EQ(index().entries.count(stored.uri.substr(18)), 0u);
    // A damaged file now sits under the right name with no entry. The store must write the full
    // content over it and report reused as false, not trust that the name exists.
    writeFile(blob, "cl");
    auto again = expectOk(c().store(bytesOf("clap")));
    EXPECT_FALSE(again.reused);
    EXPECT_EQ(readFile(blob), "clap");
}

TEST_F(LibraryAudioCacheTest, ReconciliationAdoptsOrphansDropsMissingBlobsAndSweepsTemporaryFiles)
{
    auto gone = expectOk(c().store(bytesOf("deleted by hand")));
    auto kept = expectOk(c().store(bytesOf("kept")));
    // Four kinds of mismatch are set up: an entry without its blob, a blob without an entry,
    // leftover temporary files for a blob and for the index, and a file of no known kind that must
    // survive.
    fs::remove(folder() / (gone.uri.substr(18) + ".tsc"));
    const std::string orphan = hex_sha256(bytesOf("orphan"));
    writeFile(folder() / (orphan + ".tsc"), "orphan");
    writeFile(folder() / (orphan + "." + random_hex(8) + ".tmp"), "half");
    writeFile(folder() / ("index." + random_hex(8) + ".tmp"), "half");
    writeFile(folder() / "notes.txt", "left alone");
    time.set(1'000'100);
    auto stats = expectOk(c().stats());
    EXPECT_EQ(stats.entryCount, 2u);
    // 6 bytes for "orphan" plus 4 for "kept"; the entry whose blob was deleted no longer counts.
    EXPECT_EQ(stats.sizeBytes, 10u);
    EXPECT_EQ(to_wire(stats).dump(), R"({"entryCount":2,"sizeBytes":10,"maximumBytes":1073741824,"targetBytes":734003200})");
    auto i = index();
    // An adopted blob has no recorded history, so both of its times are set to the moment of
    // reconciliation, while the surviving entry keeps its original creation time.
    EXPECT_EQ(i.entries.at(orphan), (CacheEntry{6, 1'000'100, 1'000'100}));
    EXPECT_EQ(i.entries.at(kept.uri.substr(18)).createdAt, 1'000'000u);
    EXPECT_EQ(errorOf(c().load_uri(gone.uri)), "This cached sample is no longer available.");
    std::vector<std::string> expected{orphan + ".tsc", kept.uri.substr(18) + ".tsc", "index.json", "notes.txt"};
    // The order of the two digests is not obvious from their contents, so the expected list is
    // sorted before it is compared.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder()), expected);
}

// An index that cannot be decoded leads to a full reset: blobs and temporary files are deleted
// along with the entries. This differs from a readable index that merely lacks an entry, where the
// blob is adopted.
TEST_F(LibraryAudioCacheTest, UnreadableOrIncompatibleIndexStartsEmpty)
{
    const std::string id = hex_sha256(bytesOf("a"));
    const std::string entry = R"({"size_bytes":1,"created_at":1,"last_access":1})";
    // Among the cases, 18446744073709551616 is 2^64, one more than an unsigned 64-bit integer can
    // hold. The last two show that a required member of an entry may be neither repeated nor
    // missing.
    const std::string cases[] = {
        "not json",
        R"({"version":2,"last_maintenance":1,"entries":{}})",
        R"({"version":1,"version":1,"last_maintenance":1,"entries":{}})",
        R"({"version":1,"last_maintenance":-1,"entries":{}})",
        R"({"version":1,"last_maintenance":18446744073709551616,"entries":{}})",
        R"({"version":1,"last_maintenance":1.5,"entries":{}})",
        R"({"version":1,"last_maintenance":1})",
        R"({"version":1,"last_maintenance":1,"entries":{}} x)",
        R"({"version":1,"last_maintenance":1,"entries":{")" + id + R"(":{"size_bytes":1,"size_bytes":1,"created_at":1,"last_access":1}}})",
        R"({"version":1,"last_maintenance":1,"entries":{")" + id + R"(":{"size_bytes":1,"created_at":1}}})",
    };
    for (const auto& bad : cases) {
        // The reset of the previous round deleted this blob, so it is stored again; otherwise the
        // check that blobs are removed would prove nothing.
        auto stored = expectOk(c().store(bytesOf("a")));
        writeFile(folder() / (id + "." + random_hex(8) + ".tmp"), "half");
        writeFile(folder() / "index.json", bad);
        EXPECT_EQ(expectOk(c().stats()).entryCount, 0u) << bad;
        EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"index.json"}) << bad;
        EXPECT_EQ(index().version, 1u);
    }
    // An index grown beyond any size of ours is damaged, not a reason to stop for good.
    ASSERT_TRUE(c().store(bytesOf("a")).ok());
    // 64 MiB plus one byte, 67,108,865 in all, reached by extending the valid index with zeros.
    fs::resize_file(folder() / "index.json", (std::uint64_t(64) << 20) + 1);
    EXPECT_EQ(expectOk(c().stats()).entryCount, 0u);
    EXPECT_EQ(namesIn(folder()), std::vector<std::string>{"index.json"});

    // An id that occurs twice in `entries` keeps its last value.
    auto decoded = decode_cache_index(R"({"version":1,"last_maintenance":1,"entries":{")" + id +
                                      R"(":{"size_bytes":1,"created_at":1,"last_access":1},")" + id +
                                      R"(":{"size_bytes":2,"created_at":3,"last_access":4}}, "extra":[1]} )");
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    // Repeated ids are tolerated although repeated member names inside an entry are not. The
    // unknown "extra" member and the trailing space are accepted as well.
    EXPECT_EQ(decoded->entries.at(id), (CacheEntry{2, 3, 4}));
}

// Unknown members, at the top level or inside an entry, must be skipped without losing the known
// ones, so an index with additional fields does not cost the user the cached audio.
TEST_F(LibraryAudioCacheTest, AnIndexFromAnotherBuildKeepsItsAudio)
{
    const auto kick = expectOk(c().store(bytesOf("kick")));
    const std::string id = kick.uri.substr(18);
    const std::string entry = R"("size_bytes":4,"created_at":7,"last_access":9)";
    // Places extra text before "entries" and before the known members of the entry. Each argument
    // must be empty or end with a comma, or the result is not valid JSON.
    auto indexText = [&](const std::string& top, const std::string& inEntry) {
        return R"({"version":1,"last_maintenance":5,)" + top + R"("entries":{")" + id + R"(":{)" + inEntry + entry +
               "}}}";
    };
    // 40 nested arrays lie within the depth the decoder will skip; the 100 used further down
    // exceed it.
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    const std::string cases[] = {
        indexText(R"("meta":{"a":{"b":1}},)", ""),
        indexText("", R"("tags":[],)"),
        indexText(R"("history":[{"at":1,"ids":["x",{"y":null}]}],)", R"("origin":{"host":{"name":"n"}},)"),
        indexText(R"("deep":)" + deep + ",", R"("deep":)" + deep + ","),
    };
    for (const std::string& written : cases) {
        writeFile(folder() / "index.json", written);
        time.set(1'000'200);
        EXPECT_EQ(expectOk(c().stats()).entryCount, 1u) << written;
        // The times 7 and 9 show that the entry itself was read. Had the index been rejected the
        // blob would be gone, and had the blob been adopted afresh both times would be 1,000,200.
        EXPECT_EQ(index().entries.at(id), (CacheEntry{4, 7, 9})) << written;
        EXPECT_EQ(text(expectOk(c().load_uri(kick.uri))), "kick") << written;
    }

    // Skipping is bounded too: past it the index is damaged, and starts empty.
    const std::string tooDeep = std::string(100, '[') + std::string(100, ']');
    // A member named twice is an error even when it is unknown.
    for (const std::string& written : {indexText(R"("deep":)" + tooDeep + ",", ""),
                                       indexText("", R"("deep":)" + tooDeep + ","),
                                       indexText(R"("meta":1,"meta":[],)", ""), indexText("", R"("t":[],"t":[],)")}) {
        writeFile(folder() / "index.json", written);
        EXPECT_EQ(expectOk(c().stats()).entryCount, 0u) << written;
        // Restores the blob that the reset removed. Without it, the next round would count 0
        // entries merely because the blob is missing, even if the decoder wrongly accepted the
        // text.
        ASSERT_TRUE(c().store(bytesOf("kick")).ok());
    }
}

// A key that is not 64 hexadecimal digits is dropped on its own and does not make the whole index
// damaged. The "../../escape" case matters because ids become file names, so such a key must not
// survive as an entry.
TEST_F(LibraryAudioCacheTest, AnEntryKeyedByNoContentIdCostsOnlyThatEntry)
{
    const auto kick = expectOk(c().store(bytesOf("kick"))), snare = expectOk(c().store(bytesOf("snare")));
    const std::string kickId = kick.uri.substr(18), snareId = snare.uri.substr(18);
    const std::string entry = R"({"size_bytes":4,"created_at":7,"last_access":9})";
    for (const std::string& badKey : {std::string("ID"), std::string("../../escape"), kickId.substr(1),
                                      kickId.substr(0, 63) + "g", kickId + ".tsc", std::string()}) {
        // The bad key stands between two good ones, so the decoder has to skip its value and carry
        // on to reach the second.
        writeFile(folder() / "index.json", R"({"version":1,"last_maintenance":5,"entries":{")" + kickId + R"(":)" +
                                               entry + R"(,")" + badKey + R"(":)" + entry + R"(,")" + snareId +
                                               R"(":)" + entry + "}}");
        time.set(1'000'200);
        EXPECT_EQ(expectOk(c().stats()).entryCount, 2u) << badKey;
        const auto kept = index();
        EXPECT_EQ(kept.entries.size(), 2u) << badKey;
        EXPECT_EQ(kept.entries.at(kickId), (CacheEntry{4, 7, 9})) << "the good entries keep their times";
        // The planted index claims 4 bytes for each entry, but "snare" has 5: reconciliation takes
        // the size from the file and leaves the times alone.
        EXPECT_EQ(kept.entries.at(snareId), (CacheEntry{5, 7, 9}));
        EXPECT_EQ(text(expectOk(c().load_uri(kick.uri))), "kick") << badKey;
        EXPECT_EQ(text(expectOk(c().load_uri(snare.uri))), "snare") << badKey;
    }
}

TEST_F(LibraryAudioCacheTest, AMemberKeyedByNoContentIdIsDroppedWhateverItHolds)
{
    const auto kick = expectOk(c().store(bytesOf("kick")));
    const std::string id = kick.uri.substr(18);
    const std::string entry = R"({"size_bytes":4,"created_at":7,"last_access":9})";
    const std::string deep = std::string(40, '[') + std::string(40, ']');
    // Some of these values would condemn the whole index under a valid id, such as an entry
    // lacking its times. Under "note" they are skipped as unknown content, and even the repeated
    // "t" does no harm.
    for (const std::string& odd : {std::string(R"("x")"), std::string("1"), std::string("null"), std::string("[]"),
                                   std::string(R"({"size_bytes":1})"), std::string(R"({"size_bytes":"big"})"),
                                   std::string(R"({"a":{"b":[1,{"c":2}]}})"), std::string(R"({"t":1,"t":2})"), deep}) {
        writeFile(folder() / "index.json",
                  R"({"version":1,"last_maintenance":5,"entries":{"note":)" + odd + R"(,")" + id + R"(":)" + entry + "}}");
        time.set(1'000'200);
        EXPECT_EQ(expectOk(c().stats()).entryCount, 1u) << odd;
        EXPECT_EQ(index().entries.at(id), (CacheEntry{4, 7, 9})) << odd;
        EXPECT_EQ(text(expectOk(c().load_uri(kick.uri))), "kick") << odd;
    }
}

// Matching on names alone is not enough: adoption, sweeping, the reset and clearing must each
// check that they have a regular file before counting or deleting it.
TEST_F(LibraryAudioCacheTest, FoldersNamedLikeCacheFilesAreNeverTouched)
{
    // Folders (each with a file inside) under the names of blobs and temporary files.
    const std::string lower = hex_sha256(bytesOf("folder")), upper = upperCase(hex_sha256(bytesOf("upper")));
    const std::vector<std::string> folders{lower + ".tsc", upper + ".tsc", "stray.tmp",
                                           lower + "." + random_hex(8) + ".tmp", "index." + random_hex(8) + ".tmp"};
    // Recreates the files inside the folders and stores one real blob, so each stage has something
    // it should remove beside the folders it must leave.
    auto plant = [&] {
        for (const auto& name : folders)
            writeFile(folder() / name / "keep.wav", "user file");
        return expectOk(c().store(bytesOf("blob")));
    };
    auto foldersIntact = [&](const std::string& when) {
        for (const auto& name : folders)
            EXPECT_EQ(readFile(folder() / name / "keep.wav"), "user file") << when << ": " << name;
    };

    const auto stored = plant();
    EXPECT_EQ(expectOk(c().stats()).entryCount, 1u) << "a folder is no entry";
    foldersIntact("reconciliation");

    writeFile(folder() / "index.json", "not an index");
    // Opens a second handle on the same folder, since the damaged index has to be dealt with
    // during opening itself. The fixture's own handle stays in use for the checks that follow.
    auto reopened = LibraryAudioCache::open(Result<fs::path>(data), time.clock());
    ASSERT_TRUE(reopened.ok()) << "the incompatible reset at start: " << reopened.error();
    EXPECT_FALSE(fs::exists(c().blob_path(stored.uri.substr(18))));
    foldersIntact("incompatible reset");

    plant();
    auto cleared = c().clear();
    ASSERT_TRUE(cleared.ok()) << cleared.error();
    // clear() returns the bytes freed, here the 4 of "blob"; the files inside the folders are not
    // counted.
    EXPECT_EQ(*cleared, 4u);
    foldersIntact("clear");
    std::vector<std::string> expected = folders;
    expected.push_back("index.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(namesIn(folder()), expected);
}

TEST_F(LibraryAudioCacheTest, EvictionOrderAndBoundaries)
{
    // 1 GiB cached in four sparse blobs, oldest access first: d, then b (older creation) before c.
    const std::uint64_t quarter = kCacheMaximumBytes / 4;
    CacheIndex i{1, 1'000'000, {}};
    const std::string a = sparseBlob(1, quarter), b = sparseBlob(2, quarter), cc = sparseBlob(3, quarter),
                      d = sparseBlob(4, quarter);
    // Fields are size, creation time and last access. Both a and b were created at 10, but a was
    // used most recently and survives, so access time ranks before creation time.
    i.entries[a] = {quarter, 10, 400};
    i.entries[b] = {quarter, 10, 200};
    i.entries[cc] = {quarter, 20, 200};
    i.entries[d] = {quarter, 30, 100};
    writeIndex(i);
    EXPECT_EQ(expectOk(c().stats()).sizeBytes, kCacheMaximumBytes) << "at the cap nothing is evicted";

    // One byte over the cap starts eviction, and room for that byte is kept below the target:
    // 734,003,200 - 1. Removing d leaves 805,306,368, still too much; removing b leaves
    // 536,870,912, and eviction stops.
    auto stored = expectOk(c().store(bytesOf("1")));
    EXPECT_FALSE(stored.reused);
    auto after = index();
    // Down to at most 734003199 bytes: d goes, then b (equal access, older creation); c stays.
    EXPECT_EQ(after.entries.size(), 3u);
    EXPECT_TRUE(after.entries.count(a));
    EXPECT_TRUE(after.entries.count(cc));
    EXPECT_TRUE(after.entries.count(stored.uri.substr(18)));
    EXPECT_FALSE(fs::exists(folder() / (d + ".tsc")));
    EXPECT_FALSE(fs::exists(folder() / (b + ".tsc")));

    // A reconciliation over the cap evicts down to the target itself, oldest creation first among equals.
    for (const auto& name : namesIn(folder()))
        if (name.ends_with(".tsc"))
            fs::remove(folder() / name);
    CacheIndex j{1, 1'000'000, {}};
    const std::string e = sparseBlob(5, 400'000'000), f = sparseBlob(6, 400'000'000), g = sparseBlob(7, 300'000'000);
    // The recorded sizes of 0 are deliberately wrong. Only the real file sizes add up to
    // 1,100,000,000 and exceed the cap; dropping f, the oldest creation, leaves 700,000,000, which
    // is under the target.
    j.entries[e] = {0, 50, 100};
    j.entries[f] = {0, 40, 100};
    j.entries[g] = {0, 60, 100};
    writeIndex(j);
    // Forced, because the planted maintenance time equals the clock and no daily pass would be
    // due.
    ASSERT_TRUE(c().maintain(true).ok());
    auto k = index();
    EXPECT_EQ(k.entries.count(f), 0u);
    EXPECT_EQ(k.entries.count(e), 1u);
    EXPECT_EQ(k.entries.count(g), 1u);
}

// Loading can evict as well. Here the total is 6 bytes over the cap and the wanted entry is first
// in line by access time, so it must be exempt, and the larger, more recently used blob goes
// instead.
TEST_F(LibraryAudioCacheTest, LoadNeverEvictsTheEntryItLoads)
{
    auto wanted = expectOk(c().store(bytesOf("wanted")));
    const std::string id = wanted.uri.substr(18);
    CacheIndex i = index();
    i.entries[id].lastAccess = 1; // the oldest of all
    const std::string big = sparseBlob(9, kCacheMaximumBytes);
    i.entries[big] = {kCacheMaximumBytes, 5, 5};
    writeIndex(i);
    EXPECT_EQ(text(expectOk(c().load_uri(wanted.uri))), "wanted");
    EXPECT_EQ(index().entries.count(big), 0u);
}

TEST_F(LibraryAudioCacheTest, LargestEntryBoundary)
{
    // Zero pages of an anonymous mapping cost no memory until written.
    const std::size_t size = kCacheTargetBytes + 1;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(map), size);
    EXPECT_EQ(errorOf(c().store(bytes)), "This audio file is too large for the desktop cache.");
    // The same mapping minus its last byte, exactly 734,003,200 bytes, is accepted, so the limit
    // is inclusive.
    auto stored = c().store(bytes.first(kCacheTargetBytes));
    ASSERT_TRUE(stored.ok()) << stored.error();
    EXPECT_EQ(stored->sizeBytes, kCacheTargetBytes);
    ::munmap(map, size);
}

TEST_F(LibraryAudioCacheTest, MaintenanceRunsOncePerDayUnlessForced)
{
    ASSERT_TRUE(c().store(bytesOf("x")).ok()); // saved at 1000000
    const std::string orphan = hex_sha256(bytesOf("late"));
    writeFile(folder() / (orphan + ".tsc"), "late");
    // One second short of a full day since the last recorded time, so the unforced pass does
    // nothing and the time stays put.
    time.set(1'000'000 + 86'399);
    ASSERT_TRUE(c().maintain(false).ok());
    EXPECT_EQ(index().lastMaintenance, 1'000'000u);
    time.set(1'000'000 + 86'400);
    ASSERT_TRUE(c().maintain(false).ok());
    EXPECT_EQ(index().lastMaintenance, 1'086'400u);
    EXPECT_EQ(index().entries.count(orphan), 1u);
    // The times are unsigned, so plainly subtracting 1,086,400 from 500 would wrap to a huge age
    // and make a pass due on every call.
    time.set(500); // a clock that went backwards makes no pass due
    ASSERT_TRUE(c().maintain(false).ok());
    EXPECT_EQ(index().lastMaintenance, 1'086'400u);
    ASSERT_TRUE(c().maintain(true).ok());
    // A forced pass records even an earlier time, so the daily interval is counted from the
    // corrected clock again.
    EXPECT_EQ(index().lastMaintenance, 500u);
}

TEST_F(LibraryAudioCacheTest, ClearRemovesOnlyBlobs)
{
    EXPECT_EQ(expectOk(c().clear()), 0u);
    auto s = expectOk(c().stats());
    EXPECT_EQ(to_wire(s).dump(), R"({"entryCount":0,"sizeBytes":0,"maximumBytes":1073741824,"targetBytes":734003200})");
    ASSERT_TRUE(c().store(bytesOf("abc")).ok());
    ASSERT_TRUE(c().store(bytesOf("defgh")).ok());
    const std::string temp = hex_sha256(bytesOf("q")) + "." + random_hex(8) + ".tmp";
    writeFile(folder() / temp, "tmp");
    // 3 + 5 bytes. The temporary file adds nothing, and stats() must not be called before the
    // listing below because it would sweep that file.
    EXPECT_EQ(expectOk(c().clear()), 8u);
    // The temporary name comes first because a digest starts with 0-9 or a-f, which sort before
    // the "i" of index.json.
    EXPECT_EQ(namesIn(folder()), (std::vector<std::string>{temp, "index.json"}));
    EXPECT_TRUE(index().entries.empty());
}

// An exception that unwinds while the lock is held marks the cache as unusable, since its state
// may be half changed. Each later operation that needs the lock then returns an error instead of
// working on that state.
TEST_F(LibraryAudioCacheTest, PoisonedLockAnswersUnavailable)
{
    try {
        auto guard = c().lock();
        throw std::runtime_error("fault");
    } catch (const std::runtime_error&) {
    }
    // The reference made of 64 letters "a" is well formed, so it passes the form check and really
    // reaches the lock.
    for (const std::string& e : {errorOf(c().store(bytesOf("x"))), errorOf(c().load_uri("tessarine-cache://" + std::string(64, 'a'))),
                                 errorOf(c().clear()), errorOf(c().stats()), errorOf(c().maintain(true))})
        EXPECT_EQ(e, "The audio cache is unavailable.");
    EXPECT_EQ(errorOf(c().load_uri("bad")), "The cache reference is invalid.") << "form checks come before the lock";
}

// Threads store, load, clear and count the same twelve payloads at once. A load may find nothing,
// because another thread may have cleared the cache or not stored the sample yet, but it must not
// return other bytes or any other error.
TEST_F(LibraryAudioCacheTest, ConcurrentThreadsOnOneHandle)
{
    const int kinds = 12;
    std::vector<std::vector<std::uint8_t>> payloads;
    for (int k = 0; k < kinds; ++k)
        payloads.push_back(randomBytes(1000 + 997 * k, k));
    std::atomic<int> wrong{0};
    std::mutex messagesLock;
    std::set<std::string> messages;
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop changes it; the rest is shared by
    // reference and outlives the threads, which are joined below.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // A fixed seed per thread makes the sequence of operations repeatable, though not how
            // the threads interleave.
            std::mt19937 rng(t);
            for (int n = 0; n < 60; ++n) {
                const auto& p = payloads[rng() % kinds];
                const std::string uri = "tessarine-cache://" + hex_sha256(p);
                // Half of the draws store and a quarter load. Of the remaining quarter one in
                // eight clears, about 1 in 32 overall, so the cache is usually filled enough for
                // loads to succeed.
                switch (rng() % 4) {
                case 0:
                case 1: {
                    auto r = c().store(p);
                    if (!r || r->uri != uri)
                        ++wrong;
                    break;
                }
                case 2: {
                    auto r = c().load_uri(uri);
                    if (r && std::vector<std::uint8_t>(r->data(), r->data() + r->size()) != p)
                        ++wrong;
                    if (!r) {
                        std::lock_guard<std::mutex> l(messagesLock);
                        messages.insert(r.error());
                    }
                    break;
                }
                default:
                    if (rng() % 8 == 0)
                        c().clear();
                    else
                        c().stats();
                }
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    for (const auto& m : messages)
        EXPECT_EQ(m, "This cached sample is no longer available.");
    // The index matches the folder.
    auto s = expectOk(c().stats());
    std::set<std::string> blobs;
    for (const auto& name : namesIn(folder()))
        if (name.ends_with(".tsc"))
            blobs.insert(name.substr(0, 64));
    std::set<std::string> ids;
    for (const auto& [id, e] : index().entries)
        ids.insert(id);
    EXPECT_EQ(ids, blobs);
    EXPECT_EQ(s.entryCount, blobs.size());
    for (const auto& name : namesIn(folder()))
        EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

TEST_F(LibraryAudioCacheTest, MaintenanceThreadRunsForcedPassesAndStops)
{
    // Declared outside the block so that the log and its lock outlive the thread that writes to
    // them.
    std::mutex logLock;
    std::vector<std::string> lines;
    {
        CacheMaintenanceThread thread(c(), std::chrono::milliseconds(20), [&](const std::string& line) {
            std::lock_guard<std::mutex> l(logLock);
            lines.push_back(line);
        });
        time.set(2'000'000);
        // Polls for up to about ten seconds. The clock jump shows in the index only after a pass
        // has run, so seeing 2,000,000 proves that the thread itself did the work.
        for (int i = 0; i < 1000 && index().lastMaintenance != 2'000'000u; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_EQ(index().lastMaintenance, 2'000'000u);
        // A failing pass is logged and the thread goes on.
        // The index cannot be committed over a folder of its name.
        for (std::error_code ec; !fs::is_directory(folder() / "index.json");) {
            // Repeated because a pass may put a new index.json in place between the removal and
            // the creation; the loop ends only once the folder holds the name.
            fs::remove(folder() / "index.json", ec); // the thread may commit one in between
            fs::create_directory(folder() / "index.json", ec);
        }
        for (int i = 0; i < 1000; ++i) {
            {
                std::lock_guard<std::mutex> l(logLock);
                if (!lines.empty())
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Frees the name again so that later passes can commit an index.
        fs::remove(folder() / "index.json");
    } // joined here
    // Reading the log without its lock is allowed from here on, because the destructor above has
    // already joined the thread.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines[0].starts_with("[TESSARINE CACHE] maintenance failed: ")) << lines[0];
    // A long interval: stop wakes the thread at once.
    const auto start = std::chrono::steady_clock::now();
    { CacheMaintenanceThread daily(c()); }
    // Thirty seconds is far below the default interval yet generous for a slow machine, so the
    // check fails only if the destructor waits instead of waking the thread.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30)) << "stop waited out the interval";
}

TEST_F(LibraryAudioCacheTest, OpenReportsFolderFailuresAndRepairsAtStart)
{
    // The data folder arrives as a result that may already be a failure; open() passes its reason
    // on behind its own message.
    EXPECT_EQ(errorOf(LibraryAudioCache::open(Result<fs::path>::failure("no data folder"))),
              "Could not locate TESSARINE local data: no data folder");
    // A regular file already holds the name "cache", so the folder beneath it cannot be created.
    writeFile(data / "blocked" / "cache", "a file where the folder belongs");
    EXPECT_TRUE(errorOf(LibraryAudioCache::open(Result<fs::path>(data / "blocked"))).starts_with("Could not create the audio cache: "));
    EXPECT_EQ(errorOf(LibraryAudioCache::open(Result<fs::path>(data), [] { return Result<std::uint64_t>::failure("before 1970"); })),
              "The system clock is invalid: before 1970");

    // Every start reconciles: a blob dropped in while the application was closed is adopted.
    const std::string id = hex_sha256(bytesOf("between runs"));
    writeFile(folder() / (id + ".tsc"), "between runs");
    // The clock has not moved since the fixture opened the cache, so no daily pass is due; the
    // adoption comes from opening alone.
    reopen();
    EXPECT_EQ(index().entries.count(id), 1u);
}
