// load_library_region and load_driftle_candidate through the command
// registry, with the maker API host faked on loopback and the real helper
// as this session's child on 127.0.0.1:8010 (own network namespace).
#include "DriftleCandidateLoad.h"
#include "FakeLibraryApi.h"
#include "RondelayRegionDraw.h"
#include "ServiceTestAudio.h"
#include "ServicesRoom.h"
#include "desktop/shell/CommandHarness.h"
#include "platform/HelperLauncher.h"
#include "platform/HttpClient.h"
#include "service_address/ServiceAddress.h"
#include "shell/CalixBackend.h"
#include "shell/PublicSampleNames.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sodium.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

using namespace tessarine;
using namespace std::chrono_literals;
using fakes::FakeLibraryApi;
using fakes::ScriptedReply;
namespace fs = std::filesystem;

namespace {

constexpr const char* kToken = "region-token-9";
constexpr const char* kDrawRoute = "POST /desktop-api/api/library/draw-audio-nginx-auth";
// The 23 characters stay within the accepted 16 to 128 and include both an underscore and a
// hyphen, so a valid id exercises both signs.
constexpr const char* kAssetId = "asset_0123456789-abcdef";

std::string base64(const std::string& text) {
    // The encoded length counts the terminating NUL that sodium writes, and pop_back removes it
    // again. For "x.wav", 5 bytes give 8 characters plus the NUL, so 9 are allocated and 8
    // returned.
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

std::uint16_t portOf(const FakeLibraryApi& fake) {
    const std::string base = fake.baseAddress();
    // The last colon is the one before the port; the first belongs to the scheme.
    return static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
}

// Builds a 200 answer whose metadata travels in headers. A null id or path leaves its header out
// altogether, which is also how the asset downloads are scripted, since they take their sample id
// from the command's arguments.
ScriptedReply drawn(std::optional<std::int64_t> id, std::string body = testing_support::toneWav(),
                    std::optional<std::string> sourcePath = std::nullopt) {
    ScriptedReply reply{200, {}, std::move(body), {}, {}};
    if (id) reply.headers.emplace("X-Tessarine-Sample-Id", std::to_string(*id));
    if (sourcePath) reply.headers.emplace("X-Tessarine-Source-Name-B64", base64(*sourcePath));
    return reply;
}

// The maker fake, the account token, the pools and the room's commands.
class ServicesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::HttpClient::resetAbortForTesting();
        ::setenv(common::kAccessTokenVariable, kToken, 1);
        ::setenv(common::kMakerApiBaseVariable, maker.baseAddress().c_str(), 1);
        maker.expectToken(kToken);
        pools = platform::TaskPools::createDefault();
        room.emplace(registry, setupSteps);
        services::registerServicesRoom(*room);
    }
    void TearDown() override {
        // The pools stop before the variables go, because changing the environment while another
        // thread reads it is a data race.
        pools.stop();
        ::unsetenv(common::kAccessTokenVariable);
        ::unsetenv(common::kMakerApiBaseVariable);
    }
    testing_support::Answer call(const char* name, platform::Json args, platform::ManagedStates* states) {
        // Commands run on the fixture's own pools, so a test can look at their thread counts
        // afterwards. The result is dereferenced unchecked, so the call has to yield an answer.
        return *testing_support::call(registry, name, std::move(args), shell::CommandEnvironment{states, &pools, nullptr});
    }
    testing_support::Answer region(platform::ManagedStates* states, std::string artist, std::string category,
                                   std::string region, std::string source) {
        return call("load_library_region",
                    {{"artist", artist}, {"category", category}, {"region", region}, {"source", source}}, states);
    }
    // The sample id is fixed at 77, the value a prepared candidate must bring back; the other
    // arguments can be varied or padded by a test.
    testing_support::Answer candidate(platform::ManagedStates* states, std::string assetId, std::string artist = "Kit",
                                      std::string category = "Kick", std::string filename = "k.wav") {
        return call("load_driftle_candidate",
                    {{"assetId", assetId}, {"sampleId", 77}, {"artist", artist}, {"category", category}, {"filename", filename}},
                    states);
    }

    FakeLibraryApi maker;
    platform::TaskPools pools;
    shell::CommandRegistry registry;
    std::vector<shell::SetupStep> setupSteps;
    // Built in SetUp from registry and setupSteps, and declared after both so that it is destroyed
    // before them.
    std::optional<shell::DesktopRoom> room;
};

// Runs before the real helper holds the port.
class ForeignListener : public ServicesFixture {};

// The real helper, started once as this process's child.
class RealHelper : public ServicesFixture {
protected:
    // Starts one helper for the whole suite. A failure is only stored here, and SetUp asserts on
    // it, so each test reports the reason instead of running without a helper.
    static void SetUpTestSuite() {
        calix = std::make_shared<shell::CalixBackendState>();
        platform::FolderHelperLauncher launcher(testpaths::binDir());
        startFailure = calix->start(launcher);
        states = new platform::ManagedStates();
        states->manage(calix);
    }
    static void TearDownTestSuite() {
        calix->stop();
        delete states;
        calix.reset();
    }
    void SetUp() override {
        ServicesFixture::SetUp();
        ASSERT_EQ(startFailure, std::nullopt);
        // Remembers the secret the running helper was started with. Tests replace or clear the
        // process-wide value, and TearDown puts this one back, otherwise the next test would be
        // refused by the shared helper.
        secret = shell::calix_local_secret().value_or("");
    }
    void TearDown() override {
        shell::set_calix_local_secret(secret);
        ServicesFixture::TearDown();
    }

    static inline std::shared_ptr<shell::CalixBackendState> calix;
    static inline std::optional<std::string> startFailure;
    static inline platform::ManagedStates* states = nullptr;
    std::string secret;
};

}  // namespace

// Needs port 8010 free, so it sits in a suite of its own, defined ahead of RealHelper; by default
// GoogleTest runs suites in that order and starts the helper only when RealHelper begins.
TEST_F(ForeignListener, AListenerOnTheHelperPortThatIsNotOurChildReceivesNothing) {
    httplib::Server squatter;
    std::atomic<int> received{0};
    // The pattern takes a POST to whatever path, so a request to an unexpected route would be
    // counted too. The handler runs on a server thread, hence the atomic counter.
    squatter.Post(".*", [&](const httplib::Request&, httplib::Response& response) {
        ++received;
        response.set_content("{}", "application/json");
    });
    // Binding happens on this thread before the server thread exists, so a port already in use
    // ends the test with nothing left to join.
    ASSERT_TRUE(squatter.bind_to_port("127.0.0.1", 8010));
    std::thread serving([&] { squatter.listen_after_bind(); });
    while (!squatter.is_running()) std::this_thread::sleep_for(1ms);
    // With a well-formed secret in place, the refusal can only come from the check of who owns the
    // port, not from the separate message for a missing secret.
    ASSERT_EQ(shell::set_calix_local_secret(std::string(64, 'a')), std::nullopt);
    maker.script(kDrawRoute, drawn(3));
    maker.script("GET /desktop-api/api/library/asset-auth/" + std::string(kAssetId), drawn(std::nullopt));
    platform::ManagedStates noHelper;  // no child of ours holds the port

    auto drawnRegion = region(&noHelper, "Kit", "kick", "body", "artist");
    EXPECT_EQ(drawnRegion.payload, std::string("Could not reach the local RONDELAY helper: ") + services::kHelperNotOurChild);
    auto prepared = candidate(&noHelper, kAssetId);
    EXPECT_EQ(prepared.payload,
              std::string("Could not reach the local SPANLINK preparation helper: ") + services::kHelperNotOurChild);
    // The owner of the port is checked after the download, so the maker still sees one request for
    // the region and one for the candidate.
    EXPECT_EQ(maker.requests().size(), 2u) << "both downloads happened";
    EXPECT_EQ(received.load(), 0) << "the secret went to a stranger";
    // listen_after_bind returns only once the server is stopped, so stop has to come before join.
    squatter.stop();
    serving.join();
    shell::set_calix_local_secret(std::nullopt);
}

TEST_F(RealHelper, SourceAndRegionWordsAreCheckedBeforeAnyRequest) {
    struct Case {
        const char* source;
        const char* region;
        const char* message;  // null: accepted, so the draw is sent
    };
    // One script serves all four accepted cases, as the fake goes on giving its last reply. The
    // spaces around the body show that the error text is trimmed before it is quoted.
    maker.script(kDrawRoute, ScriptedReply{404, {}, " no such artist ", {}, {}});
    // Both words are trimmed and compared without regard to case, but must match as a whole:
    // "artists" and "transient body" fail. In the last row both words are wrong and the source's
    // message wins, so the source is checked first.
    for (const Case& c : std::vector<Case>{
             {" Foley ", "body", nullptr},
             {"ARTIST", "Transient", nullptr},
             {"utility", " TAIL ", nullptr},
             {"artist", "overtone", nullptr},
             {"artists", "body", services::kUnsupportedSource},
             {"", "body", services::kUnsupportedSource},
             {"remote", "body", services::kUnsupportedSource},
             {"foley", "bodies", services::kUnsupportedRegion},
             {"foley", "", services::kUnsupportedRegion},
             {"artist", "transient body", services::kUnsupportedRegion},
             {"sample", "head", services::kUnsupportedSource},
         }) {
        // The fake's record grows through the loop, so each case is measured against the count
        // just before it.
        const size_t before = maker.requests().size();
        auto answer = region(states, "Kit", "kick", c.region, c.source);
        EXPECT_FALSE(answer.ok);
        if (c.message) {
            EXPECT_EQ(answer.payload, c.message) << c.source << "/" << c.region;
            EXPECT_EQ(maker.requests().size(), before) << c.source << "/" << c.region << " sent a request";
        } else {
            EXPECT_EQ(answer.payload, "Protected library draw failed (404 Not Found): no such artist") << c.source;
            EXPECT_EQ(maker.requests().size(), before + 1);
        }
    }
    // The last request comes from the artist/overtone row, since the rows after it are rejected
    // unsent. Its body carries neither the source nor the region.
    EXPECT_EQ(maker.requests().back().body, R"({"artist":"Kit","category":"kick"})");
}

TEST_F(RealHelper, ARegionIsPreparedByTheHelperAndTheMonthlyPackGetsItsPublicName) {
    // Only the last part of the path, "Dusty Snare.wav", goes into the public name; the folders
    // are dropped.
    maker.script(kDrawRoute, drawn(11, testing_support::toneWav(), "packs/May/Dusty Snare.wav"));
    auto monthly = region(states, "Current_Month", "Snare", "Body", "artist");
    ASSERT_TRUE(monthly.ok) << monthly.payload;
    // The helper exchange must stay on the blocking thread the command already holds. Waiting
    // there for a second thread could starve a full pool.
    EXPECT_EQ(pools.blocking->threadCount(), 1u) << "the exchange took a second blocking thread";
    const auto value = monthly.json();
    EXPECT_EQ(value["name"], shell::current_month_public_name("Dusty Snare.wav"));
    // Region and category were sent as "Body" and "Snare" and come back in lower case.
    EXPECT_EQ(value["region"], "body");
    EXPECT_EQ(value["sample_id"], 11);
    EXPECT_EQ(value["category"], "snare");
    EXPECT_FALSE(value["audio_base64"].get<std::string>().empty());

    // The monthly artist is matched in either case but not trimmed, so the leading space makes
    // this an ordinary artist. Sample 11 is accepted again because the different artist and region
    // make a different key.
    auto spaced = region(states, " current_month", "snare", "tail", "artist");
    ASSERT_TRUE(spaced.ok) << spaced.payload;
    EXPECT_NE(spaced.json()["name"], shell::current_month_public_name("Dusty Snare.wav")) << "the helper's own name";
    EXPECT_EQ(spaced.json()["region"], "tail");

    // The second draw of the same region key meets 11 again and redraws
    // without downloading it; the helper prepares 12.
    maker.reset();
    maker.expectToken(kToken);
    ScriptedReply repeated = drawn(11, "", "x.wav");
    // The repeated answer offers 32 MiB. After the pause, fewer than 16 MiB may have been sent,
    // which leaves room for bytes already in socket buffers but not for a full download.
    repeated.streamBytes = 32u << 20;
    maker.script(kDrawRoute, repeated);
    maker.script(kDrawRoute, drawn(12));
    auto next = region(states, "current_month", "snare", "body", "artist");
    ASSERT_TRUE(next.ok) << next.payload;
    EXPECT_EQ(next.json()["sample_id"], 12);
    // Counts only the draws since the reset: the rejected 11 and the accepted 12.
    EXPECT_EQ(maker.requests().size(), 2u);
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(maker.streamedBytesOf(0), 16u << 20) << "the rejected answer was downloaded";
}

TEST_F(RealHelper, HelperRefusalsAndBrokenAudioKeepTheHelpersWords) {
    // Each draw in this test has its own id (21, 22, 23), so the redraw of a repeated sample
    // cannot interfere.
    maker.script(kDrawRoute, drawn(21));
    // Well formed, so the setter accepts it, but not the secret the helper was started with, so
    // the helper answers 401.
    ASSERT_EQ(shell::set_calix_local_secret(std::string(64, 'f')), std::nullopt);
    auto refused = region(states, "Kit", "kick", "body", "artist");
    // A search with rfind from position 0 is a prefix test. The opening brace shows that the
    // helper's JSON answer follows the status unchanged.
    EXPECT_EQ(refused.payload.rfind("RONDELAY library preparation failed (401 Unauthorized): {", 0), 0u) << refused.payload;
    // The right secret must be back before the next case, or the helper would refuse the request
    // before looking at the audio.
    shell::set_calix_local_secret(secret);

    maker.reset();
    maker.expectToken(kToken);
    maker.script(kDrawRoute, drawn(22, "not audio at all"));
    auto broken = region(states, "Kit", "kick", "body", "artist");
    EXPECT_EQ(broken.payload.rfind("RONDELAY library preparation failed (500 Internal Server Error): {\"detail\":", 0), 0u)
        << broken.payload;

    shell::set_calix_local_secret(std::nullopt);
    maker.script(kDrawRoute, drawn(23));
    EXPECT_EQ(region(states, "Kit", "kick", "body", "artist").payload,
              "Local Calix helper is not authorised for this session");
}

TEST_F(RealHelper, TheRegionRequestKeepsItsKeyOrderAndLeavesOutAMissingSampleId) {
    FakeLibraryApi helper;  // a listener of this process stands in for our child
    helper.script(ScriptedReply{200, {}, R"([1,"two"])", {}, {}});
    // The listener belongs to this process, so naming our own pid satisfies the ownership check
    // and the fake can record what the helper would receive.
    const services::HelperPeer peer{::getpid(), portOf(helper)};
    services::AccessToken token(kToken);
    maker.script(kDrawRoute, drawn(std::nullopt, "RIFF"));
    auto plain = services::load_library_region_blocking(" Kit", "Kick ", "body", "artist", token, peer);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(plain.json(), platform::Json::parse(R"([1,"two"])")) << "any JSON passes unchanged";
    maker.reset();
    maker.expectToken(kToken);
    // A negative id is passed on as it is, and this reply differs from the first only in having
    // the id header.
    maker.script(kDrawRoute, drawn(-5, "RIFF"));
    services::load_library_region_blocking(" Kit", "Kick ", "body", "artist", token, peer);
    const auto record = helper.requests();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].path, "/snare-lab/load-region");
    EXPECT_EQ(record[0].body,
              R"({"artist":" Kit","category":"Kick ","region":"body","source":"artist","audio_base64":"UklGRg=="})");
    EXPECT_EQ(record[1].body,
              R"({"artist":" Kit","category":"Kick ","region":"body","source":"artist","audio_base64":"UklGRg==","sample_id":-5})");
    EXPECT_TRUE(record[0].header("Authorization").empty()) << "the token never goes to the helper";
    EXPECT_EQ(record[0].header("X-Tessarine-Local-Secret"), secret);
}

TEST_F(RealHelper, CandidateAssetIdsAreCheckedBeforeAnyRequest) {
    struct Case {
        std::string id;
        bool valid;
    };
    maker.script(ScriptedReply{404, {}, "gone", {}, {}});
    // Lengths 15 and 129 fail while 16 and 128 pass, so both limits are inclusive. A dot, a slash
    // or a letter outside ASCII is refused; a slash would otherwise add a segment to the request
    // path. Outer blanks are trimmed first.
    for (const Case& c : std::vector<Case>{
             {std::string(15, 'a'), false},
             {std::string(129, 'a'), false},
             {"asset.0123456789abcdef", false},
             {"asset/0123456789abcdef", false},
             {"asset\u00e9_0123456789abcdef", false},
             {"", false},
             {std::string(16, 'a'), true},
             {std::string(128, 'Z'), true},
             {"  " + std::string(kAssetId) + "\t", true},
         }) {
        const size_t before = maker.requests().size();
        auto answer = candidate(states, c.id);
        EXPECT_FALSE(answer.ok);
        if (!c.valid) {
            EXPECT_EQ(answer.payload, "The SPANLINK candidate asset ID is invalid.") << c.id;
            EXPECT_EQ(maker.requests().size(), before) << c.id;
        } else {
            EXPECT_EQ(answer.payload, "SPANLINK asset download failed (404 Not Found): gone") << c.id;
            ASSERT_EQ(maker.requests().size(), before + 1) << c.id;
        }
    }
    // The last case was the padded id, so this path also proves that the trimmed form is the one
    // sent.
    EXPECT_EQ(maker.requests().back().path, "/desktop-api/api/library/asset-auth/" + std::string(kAssetId));
    EXPECT_EQ(maker.requests().back().method, "GET");
    EXPECT_EQ(maker.requests().back().header("Authorization"), std::string("Bearer ") + kToken);
}

TEST_F(RealHelper, ACandidateIsDownloadedAndPreparedAsABodyRegion) {
    const std::string route = "GET /desktop-api/api/library/asset-auth/" + std::string(kAssetId);
    // The download carries no sample id, so the 77 in the result can only come from the command's
    // argument.
    maker.script(route, drawn(std::nullopt));
    auto prepared = candidate(states, kAssetId, "  Kit ", " Kick", " take.wav ");
    ASSERT_TRUE(prepared.ok) << prepared.payload;
    const auto value = prepared.json();
    EXPECT_EQ(value["region"], "body");
    EXPECT_EQ(value["sample_id"], 77);
    EXPECT_EQ(value["artist"], "Kit");
    EXPECT_FALSE(value["audio_base64"].get<std::string>().empty());

    // Without the secret the download still happens, then the secret's message.
    shell::set_calix_local_secret(std::nullopt);
    const size_t before = maker.requests().size();
    EXPECT_EQ(candidate(states, kAssetId).payload, "Local Calix helper is not authorised for this session");
    EXPECT_EQ(maker.requests().size(), before + 1);
}

TEST_F(RealHelper, CandidateDownloadsAreCappedAndAnEmptyOneNeverReachesTheHelper) {
    FakeLibraryApi helper;
    helper.script(ScriptedReply{200, {}, "[1,2]", {}, {}});
    const services::HelperPeer peer{::getpid(), portOf(helper)};
    const std::string route = "GET /desktop-api/api/library/asset-auth/" + std::string(kAssetId);
    // A negative sample id, a padded artist and two empty strings: the artist must reach the
    // helper trimmed, the rest unchanged.
    services::DriftleCandidate wanted{kAssetId, -4, " Kit ", "", ""};
    struct Case {
        ScriptedReply reply;
        std::string message;  // empty: reaches the helper
    };
    // Covers one byte over the limit with and without a declared length, and exactly 64 MiB. The
    // accepted case must stay last, because the cases before it assert that the helper's record is
    // still empty.
    for (const Case& c : std::vector<Case>{
             {{200, {}, "", {}, {}}, "The SPANLINK asset was empty."},
             {{200, {}, "", (64u << 20) + 1, {}}, "The SPANLINK asset exceeds the 64 MiB desktop limit."},
             {{200, {}, "", (64u << 20) + 1, (64u << 20) + 1}, "The SPANLINK asset exceeds the 64 MiB desktop limit."},
             {{503, {}, "", {}, {}}, "SPANLINK asset download failed (503 Service Unavailable): "},
             {{200, {}, "", 64u << 20, {}}, ""},
         }) {
        maker.reset();
        maker.expectToken(kToken);
        maker.script(route, c.reply);
        auto answer = services::load_driftle_candidate(wanted, pools, peer);
        if (c.message.empty()) {
            ASSERT_TRUE(answer.ok()) << answer.error();
            EXPECT_EQ(answer.json(), platform::Json::parse("[1,2]"));
        } else {
            EXPECT_EQ(answer.error(), c.message);
            EXPECT_TRUE(helper.requests().empty()) << c.message;
        }
    }
    const auto record = helper.requests();
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].path, "/snare-lab/prepare-driftle-candidate");
    const std::string& body = record[0].body;
    // Starts with the quote that closes the audio string, so prefix, Base64 text and tail together
    // account for the whole body.
    const std::string tail = R"(","sample_id":-4,"artist":"Kit","category":"","filename":""})";
    // Sizes are unsigned, so without this guard a short body would make the subtractions below
    // wrap around.
    ASSERT_GT(body.size(), tail.size());
    EXPECT_EQ(body.rfind(R"({"audio_base64":"QUFB)", 0), 0u);
    EXPECT_EQ(body.substr(body.size() - tail.size()), tail);
    // 67108864 bytes are 22369621 groups of three and one byte left over, so 22369622 groups of
    // four characters, which is 89478488.
    EXPECT_EQ(body.size() - tail.size() - std::string(R"({"audio_base64":")").size(), 89478488u)
        << "all 64 MiB, as Base64";
}
