// embed_driftle_anchor and search_driftle_candidates through the command
// registry against a loopback fake of the maker API host, with real files:
// the file checks, the multipart body as the fake received it, which
// exports are deleted, strict answer decoding and the limit clamp.
#include "DriftleSpanlink.h"
#include "FakeLibraryApi.h"
#include "ServiceFiles.h"
#include "ServicesRoom.h"
#include "desktop/shell/CommandHarness.h"
#include "platform/HttpClient.h"
#include "platform/RenderFolder.h"
#include "service_address/ServiceAddress.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tessarine;
using fakes::FakeLibraryApi;
using fakes::ScriptedReply;
namespace fs = std::filesystem;

namespace {

// Runs the two commands end to end: a JSON argument object goes through the registry to the
// service, which uploads a WAV or posts a search to the fake, and the Answer carries either result
// JSON or error text in its payload. Replies are scripted per method and path and remain in force
// until the fake is reset, so one script can serve several calls. The token and host address reach
// the service through environment variables that the fixture sets before each test. A few checks
// skip the registry and call the file helpers directly.
constexpr const char* kToken = "spanlink-token-5";
constexpr const char* kEmbedRoute = "POST /desktop-api/api/library/driftle/embed";
constexpr const char* kSearchRoute = "POST /desktop-api/api/library/driftle";
// The keys are not in the order the command answers in, and extra is unknown to it, so comparing
// the payload shows both the fixed order and the dropped key.
constexpr const char* kEmbedAnswer =
    R"({"reused":false,"extra":[1],"success":true,"sample_id":-5,"category":"kick","duration":1.25,"expires_at":1700000000})";

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// resize_file needs an existing file, hence the empty write first. The added bytes read as zeros,
// so the file has no RIFF tag.
void sparseFile(const fs::path& path, std::uintmax_t size) {
    writeFile(path, "");
    fs::resize_file(path, size);
}

// Holds one fake, one set of pools and one registry per test. Members are destroyed in reverse
// order, so the room goes before the registry and setup steps that it was built from.
class DriftleSpanlink : public ::testing::Test {
protected:
    void SetUp() override {
        // A static call on state shared by the whole process, so an abort from an earlier test
        // cannot affect this one.
        platform::HttpClient::resetAbortForTesting();
        ::setenv(common::kAccessTokenVariable, kToken, 1);
        ::setenv(common::kMakerApiBaseVariable, maker.baseAddress().c_str(), 1);
        maker.expectToken(kToken);
        pools = platform::TaskPools::createDefault();
        // The room must exist before the services register on it, and both must happen before call
        // can find a command by name.
        room.emplace(registry, setupSteps);
        services::registerServicesRoom(*room);
        folder = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "spanlink-files";
        fs::create_directories(folder);
    }
    void TearDown() override {
        // The pools stop before the variables and files are removed, because their tasks use both.
        pools.stop();
        ::unsetenv(common::kAccessTokenVariable);
        ::unsetenv(common::kMakerApiBaseVariable);
        fs::remove_all(folder);
    }

    // The environment supplies only the pools; the other two entries are null for these commands.
    // Whether payload is a result or an error message depends on ok.
    testing_support::Answer call(const char* name, platform::Json args) {
        return *testing_support::call(registry, name, std::move(args), shell::CommandEnvironment{nullptr, &pools, nullptr});
    }
    testing_support::Answer embed(const fs::path& path, const std::string& category, bool deleteAfter = false) {
        return call("embed_driftle_anchor", {{"inputPath", path.native()}, {"category", category}, {"deleteAfter", deleteAfter}});
    }
    testing_support::Answer search(std::int64_t one, std::int64_t three, std::int32_t limit) {
        return call("search_driftle_candidates", {{"sample1Id", one}, {"sample3Id", three}, {"limit", limit}});
    }

    FakeLibraryApi maker;
    platform::TaskPools pools;
    shell::CommandRegistry registry;
    std::vector<shell::SetupStep> setupSteps;
    std::optional<shell::DesktopRoom> room;
    fs::path folder;
};

}  // namespace

// No reply is scripted, and the fake's request list must stay empty, so each message below has to
// come from a local check.
TEST_F(DriftleSpanlink, FileAndCategoryChecksComeFirstAndSendNothing) {
    const std::string size = "The SPANLINK embedding WAV must be between 1 byte and 64 MiB.";
    const std::string wavOnly = "SPANLINK embedding currently accepts WAV audio only.";
    fs::create_directories(folder / "takes.wav");
    writeFile(folder / "empty.wav", "");
    // 64u << 20 is 67108864 bytes, the largest size allowed, and this file is one byte larger.
    sparseFile(folder / "over.wav", (64u << 20) + 1);
    writeFile(folder / "take.wave", "RIFF");
    writeFile(folder / "take", "RIFF");
    writeFile(folder / "ok.wav", "RIFF");
    struct Case {
        fs::path path;
        std::string category;
        std::string message;
    };
    // The two files with the wrong extension start with RIFF, so the name decides and not the
    // content. A category of blanks is refused after trimming, and one of 65 characters is too
    // long. A path that is a directory gets its own message even when its name ends in .wav.
    for (const Case& c : std::vector<Case>{
             {folder / "missing.wav", "kick", "Could not open the SPANLINK source WAV: No such file or directory"},
             {folder / "takes.wav", "kick", "The SPANLINK source is not a file."},
             {folder / "empty.wav", "kick", size},
             {folder / "over.wav", "kick", size},
             {folder / "take.wave", "kick", wavOnly},
             {folder / "take", "kick", wavOnly},
             {folder / "ok.wav", " \t ", "The SPANLINK sample category is invalid."},
             {folder / "ok.wav", std::string(65, 'K'), "The SPANLINK sample category is invalid."},
         }) {
        auto answer = embed(c.path, c.category, true);
        EXPECT_FALSE(answer.ok) << c.path;
        EXPECT_EQ(answer.payload, c.message) << c.path;
    }
    EXPECT_TRUE(maker.requests().empty());
    EXPECT_EQ(call("embed_driftle_anchor", {{"inputPath", "x.wav"}, {"category", "kick"}}).ok, false)
        << "deleteAfter is required";
    EXPECT_TRUE(maker.requests().empty());
}

TEST_F(DriftleSpanlink, TheUploadIsTwoPartsOfKnownSizeAndTheAnswerKeepsItsKeysInOrder) {
    std::string audio = "RIFF";
    // The low byte of i * 7 runs through all 256 values, since 7 is odd, so the audio contains
    // NUL, CR, LF and dashes. Text handling or a careless multipart boundary would damage it and
    // fail the content comparison.
    for (int i = 0; i < 70000; ++i) audio.push_back(static_cast<char>(i * 7));
    const fs::path path = folder / "Anchor Take.WAV";
    writeFile(path, audio);
    maker.script(kEmbedRoute, ScriptedReply{200, {}, kEmbedAnswer, {}, {}});
    // The category is sent trimmed and in lower case, as "kick", while the file name below keeps
    // its capitals and its space.
    auto answer = embed(path, "  Kick ");
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload,
              R"({"success":true,"sample_id":-5,"category":"kick","duration":1.25,"expires_at":1700000000,"reused":false})");
    const auto record = maker.requests();
    // Must hold before record[0] is used, and the same goes for the parts count further down.
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].path, "/desktop-api/api/library/driftle/embed");
    EXPECT_EQ(record[0].header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_FALSE(record[0].header("Content-Length").empty()) << "the body is sent with a known size";
    EXPECT_TRUE(record[0].header("Transfer-Encoding").empty());
    ASSERT_EQ(record[0].parts.size(), 2u);
    // Category goes first as a plain field, which is why it has no filename; only the audio part
    // carries one.
    EXPECT_EQ(record[0].parts[0].name, "category");
    EXPECT_EQ(record[0].parts[0].content, "kick");
    EXPECT_EQ(record[0].parts[0].filename, "");
    EXPECT_EQ(record[0].parts[1].name, "audio");
    EXPECT_EQ(record[0].parts[1].filename, "Anchor Take.WAV");
    EXPECT_EQ(record[0].parts[1].contentType, "audio/wav");
    EXPECT_EQ(record[0].parts[1].content, audio);
    EXPECT_TRUE(fs::exists(path)) << "not an export: kept";

    // Exactly 64 MiB passes whole.
    sparseFile(folder / "full.wav", 64u << 20);
    maker.reset();
    maker.script(kEmbedRoute, ScriptedReply{200, {}, kEmbedAnswer, {}, {}});
    // The limit includes 67108864 itself. This file is all zeros and is still accepted, so the
    // command goes by size and extension and does not look for a RIFF tag. The reset above cleared
    // the first upload, so one recorded request is expected again.
    ASSERT_TRUE(embed(folder / "full.wav", "kick").ok);
    ASSERT_EQ(maker.requests().size(), 1u);
    EXPECT_EQ(maker.requests()[0].parts.at(1).content.size(), 64u << 20);
}

TEST_F(DriftleSpanlink, EmbeddingAnswersAreCheckedStrictly) {
    writeFile(folder / "a.wav", "RIFFdata");
    struct Case {
        ScriptedReply reply;
        std::string message;
    };
    const std::string invalidId = "The SPANLINK embedding service returned an invalid temporary ID.";
    // Temporary IDs must be negative, so both 0 and 12 are refused. success false gives the same
    // message even with a good ID of -1. A missing field or an ID of -1.5 fails earlier, in
    // decoding, and the message names the field. Failed statuses quote the trimmed body, so an
    // empty one leaves the message ending in ": ".
    for (const Case& c : std::vector<Case>{
             {{200, {}, R"({"success":true,"sample_id":0,"category":"k","duration":1,"expires_at":1,"reused":true})", {}, {}}, invalidId},
             {{200, {}, R"({"success":true,"sample_id":12,"category":"k","duration":1,"expires_at":1,"reused":true})", {}, {}}, invalidId},
             {{200, {}, R"({"success":false,"sample_id":-1,"category":"k","duration":1,"expires_at":1,"reused":true})", {}, {}}, invalidId},
             {{200, {}, R"({"success":true,"sample_id":-1,"category":"k","duration":1,"expires_at":1})", {}, {}},
              "The SPANLINK embedding service returned invalid JSON: missing field `reused`"},
             {{200, {}, R"({"success":true,"sample_id":-1.5,"category":"k","duration":1,"expires_at":1,"reused":true})", {}, {}},
              "The SPANLINK embedding service returned invalid JSON: invalid type for `sample_id`: expected a signed 64-bit integer"},
             {{500, {}, "", {}, {}}, "SPANLINK embedding failed (500 Internal Server Error): "},
             {{413, {}, " too large \n", {}, {}}, "SPANLINK embedding failed (413 Payload Too Large): too large"},
         }) {
        // Clears the previous case's script, so each reply is tested alone; the expected token is
        // then set again.
        maker.reset();
        maker.expectToken(kToken);
        maker.script(kEmbedRoute, c.reply);
        auto answer = embed(folder / "a.wav", "kick");
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.payload, c.message);
    }
}

TEST_F(DriftleSpanlink, OnlyDesktopExportsInTheRenderFolderAreDeleted) {
    // An export is deleted only if folder, file name and flag all agree. The paths below each
    // break one of these: elsewhere has the right name in the wrong folder, otherName the reverse,
    // and kept is a proper export first called with the flag off.
    const fs::path renders = platform::renderFolder();
    const fs::path exportPath = renders / "tessarine_dravel_7_1700000000000.wav";
    const fs::path elsewhere = folder / "tessarine_dravel_7_1700000000000.wav";
    const fs::path otherName = renders / "tessarine_render_7.wav";
    const fs::path kept = renders / "tessarine_dravel_8_1.wav";
    const fs::path link = renders / "tessarine_dravel_9_1.wav";
    const fs::path target = folder / "precious.wav";
    // The link is left out of this list because writing through it would reach its target. It is
    // created afterwards, once the target exists.
    for (const auto& path : {exportPath, elsewhere, otherName, kept, target}) writeFile(path, "RIFFdata");
    fs::create_symlink(target, link);
    // The same 503 answers each upload in this test, so every deletion seen here happens without a
    // successful upload.
    maker.script(kEmbedRoute, ScriptedReply{503, {}, "down", {}, {}});

    EXPECT_EQ(embed(exportPath, "kick", true).payload, "SPANLINK embedding failed (503 Service Unavailable): down");
    EXPECT_FALSE(fs::exists(exportPath)) << "an export is deleted once read, also when the upload fails";
    embed(elsewhere, "kick", true);
    EXPECT_TRUE(fs::exists(elsewhere)) << "the same name in another folder";
    embed(otherName, "kick", true);
    EXPECT_TRUE(fs::exists(otherName)) << "another name in the render folder";
    embed(kept, "kick", false);
    EXPECT_TRUE(fs::exists(kept)) << "deleteAfter false";
    EXPECT_EQ(embed(kept, " ", true).payload, "The SPANLINK sample category is invalid.");
    EXPECT_TRUE(fs::exists(kept)) << "a refused category ends the call before the read";
    // The link's own name and folder qualify as an export, so the link is removed. is_symlink
    // examines the link itself, whereas exists would follow it to the target.
    embed(link, "kick", true);
    EXPECT_FALSE(fs::is_symlink(link)) << "the link itself is removed";
    EXPECT_TRUE(fs::exists(target)) << "never its target";
    // Five uploads: the export, the two near misses, kept with the flag off, and the link. The
    // blank category added none.
    EXPECT_EQ(maker.requests().size(), 5u);

    // Lexically, component by component: a spelled-around path is left alone.
    writeFile(exportPath, "RIFF");
    // This names the same file on disk, but its parent has an extra "." component and so does not
    // equal the render folder. The bare file name in the next call has no parent at all. Only the
    // exact spelling further down deletes the file.
    services::remove_exported_driftle_temp((renders / "." / exportPath.filename()).native(), true);
    services::remove_exported_driftle_temp(exportPath.filename().native(), true);
    EXPECT_TRUE(fs::exists(exportPath));
    services::remove_exported_driftle_temp(exportPath.native(), true);
    EXPECT_FALSE(fs::exists(exportPath));
}

TEST_F(DriftleSpanlink, AFileIsNeverReadPastItsCap) {
    writeFile(folder / "grown.wav", std::string(5000, 'x'));
    // The file has 5000 bytes and the cap is 4096, so 4097 come back. The cap holds inside the
    // read because a size checked beforehand can be out of date if the file is still growing.
    auto read = services::readFileCapped((folder / "grown.wav").native(), 4096);
    // Index 0 holds the bytes and index 1 a failure, as the missing file below shows. std::get<0>
    // would throw on a failure, so this must be asserted first.
    ASSERT_EQ(read.index(), 0u);
    EXPECT_EQ(std::get<0>(read).size(), 4097u) << "one byte past the cap tells the caller, no more is read";
    // A file exactly as long as the cap is returned whole, so a size above the cap is the sole
    // sign of a file that is too long.
    auto whole = services::readFileCapped((folder / "grown.wav").native(), 5000);
    EXPECT_EQ(std::get<0>(whole).size(), 5000u);
    EXPECT_EQ(services::readFileCapped((folder / "none.wav").native(), 10).index(), 1u);
}

TEST_F(DriftleSpanlink, SearchesClampTheLimitAndDecodeCandidatesStrictly) {
    // Equal IDs are refused before anything is sent, so no script is needed yet.
    EXPECT_EQ(search(7, 7, 10).payload, "SPANLINK Sample 1 and Sample 3 must be different.");
    EXPECT_TRUE(maker.requests().empty());

    // The second candidate has its keys in another order and lacks artist and category, which must
    // come out as null in the usual order. Whole numbers such as 3 are answered as 3.0, since
    // these fields are doubles, and the unknown key more is dropped.
    const std::string answer =
        R"({"count":2,"success":true,"sample1_id":-3,"sample3_id":9,"candidates":[)"
        R"({"sample_id":4,"asset_id":"a_0123456789abcdef","artist":"Kit","category":"kick","filename":"k.wav","score":0.5,"similarity_sample1":0.25,"similarity_sample3":1e-7,"imbalance":-0.125,"more":true},)"
        R"({"imbalance":0,"similarity_sample3":0,"similarity_sample1":0,"score":3,"filename":"s.wav","asset_id":"b","sample_id":5}]})";
    maker.script(kSearchRoute, ScriptedReply{200, {}, answer, {}, {}});
    // The limit is held to 1 to 100: 0 and -7 become 1, 500 becomes 100, and 50 is sent as it is.
    // The negative first ID is passed on unchanged, which a temporary ID from an embedding needs.
    for (std::int32_t limit : {0, 500, -7, 50}) search(-3, 9, limit);
    // auto makes a copy, so the search further down does not add to this record.
    const auto record = maker.requests();
    ASSERT_EQ(record.size(), 4u);
    EXPECT_EQ(record[0].body, R"({"sample1_id":-3,"sample3_id":9,"limit":1})");
    EXPECT_EQ(record[1].body, R"({"sample1_id":-3,"sample3_id":9,"limit":100})");
    EXPECT_EQ(record[2].body, R"({"sample1_id":-3,"sample3_id":9,"limit":1})");
    EXPECT_EQ(record[3].body, R"({"sample1_id":-3,"sample3_id":9,"limit":50})");
    EXPECT_EQ(record[0].header("Content-Type"), "application/json");
    EXPECT_EQ(record[0].header("Authorization"), std::string("Bearer ") + kToken);
    auto found = search(-3, 9, 10);
    ASSERT_TRUE(found.ok) << found.payload;
    EXPECT_EQ(found.payload,
              R"({"success":true,"sample1_id":-3,"sample3_id":9,"count":2,"candidates":[)"
              R"({"sample_id":4,"asset_id":"a_0123456789abcdef","artist":"Kit","category":"kick","filename":"k.wav","score":0.5,"similarity_sample1":0.25,"similarity_sample3":1e-07,"imbalance":-0.125},)"
              R"({"sample_id":5,"asset_id":"b","artist":null,"category":null,"filename":"s.wav","score":3.0,"similarity_sample1":0.0,"similarity_sample3":0.0,"imbalance":0.0}]})");

    struct Case {
        ScriptedReply reply;
        std::string message;
    };
    // score is required, unlike artist and category, which may be absent. count is unsigned, so -1
    // is a type error and not a small value. success false has its own message here, whereas the
    // embedding reports it as an invalid ID.
    for (const Case& c : std::vector<Case>{
             {{200, {}, R"({"success":true,"sample1_id":1,"sample3_id":2,"count":1,"candidates":[{"sample_id":4,"asset_id":"a","filename":"k.wav","similarity_sample1":0,"similarity_sample3":0,"imbalance":0}]})", {}, {}},
              "The SPANLINK search service returned invalid JSON: missing field `score`"},
             {{200, {}, R"({"success":true,"sample1_id":1,"sample3_id":2,"count":-1,"candidates":[]})", {}, {}},
              "The SPANLINK search service returned invalid JSON: invalid type for `count`: expected an unsigned integer"},
             {{200, {}, R"({"success":false,"sample1_id":1,"sample3_id":2,"count":0,"candidates":[]})", {}, {}},
              "The SPANLINK search service did not report success."},
             {{500, {}, "", {}, {}}, "SPANLINK search failed (500 Internal Server Error): "},
         }) {
        // The earlier search answer would otherwise stay scripted on this route; after the reset
        // only this case's reply applies.
        maker.reset();
        maker.expectToken(kToken);
        maker.script(kSearchRoute, c.reply);
        auto failed = search(1, 2, 10);
        EXPECT_FALSE(failed.ok);
        EXPECT_EQ(failed.payload, c.message);
    }
}
