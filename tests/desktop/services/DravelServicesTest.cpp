// Dravel Brute render and remodel, source publishing and remote audio
// against the maker fake: request bytes, strict decoding, clamps, the path
// checks and the 32 MiB limits.
#include "MakerTestSupport.h"

#include "services/DravelBrute.h"
#include "services/DravelSources.h"

#include <unistd.h>

using namespace tessarine;
using namespace tessarine::testing_support;
using platform::Json;
namespace fs = std::filesystem;

namespace {

// Each test scripts an answer with reply or replyStreamed, makes a call through pools, and
// compares the decoded result or error text with what lastRequest and requestCount recorded. Token
// and host address come from environment variables, so signOut or setenv in a test changes the
// calls after it, and several tests rely on that to show how far a call got. Source files for
// publishing are written under data, while cached downloads are looked for in the render folder.
// The stem table at the end of the naming rules needs none of this and runs without the fixture.
class DravelTest : public MakerServiceTest {
protected:
    void SetUp() override {
        MakerServiceTest::SetUp();
        data = fs::temp_directory_path() / "dravel";
        // temp_directory_path consults TMPDIR on POSIX, so it is asked after the base set-up, when
        // a change made there would already count. create_directories accepts a directory that
        // exists, so repeated set-ups do not throw.
        fs::create_directories(data);
    }
    fs::path data;
};

}  // namespace

TEST_F(DravelTest, RenderSendsAnEmptyObjectAndPrefersTheHeaderBalance) {
    struct Case {
        std::string body;
        httplib::Headers headers;
        std::vector<double> dna;
        // Empty means the service gave no balance, which must stay distinct from a balance of 0.
        std::optional<std::int64_t> balance;
    };
    // The header wins only when it reads as a whole integer: "+12" gives 12 although the body says
    // 7, while "12.0" is refused and the body's 7 is used. With "1 2" the header is refused too,
    // and the null in the body then leaves no balance. A missing dna is an empty list and an
    // unknown key such as extra is ignored; neither is an error.
    const std::vector<Case> cases{
        {R"({"name":"Sub 1","url":"/samples/uploads/a.wav"})", {{"x-tessarine-token-balance", "12"}}, {}, 12},
        {R"({"name":"Sub 1","url":"/samples/uploads/a.wav"})", {}, {}, std::nullopt},
        {R"({"name":"Sub 1","url":"/u","tokenBalance":7,"dna":[1,0.5,-2]})", {{"x-tessarine-token-balance", "12"}},
         {1, 0.5, -2}, 12},
        {R"({"name":"Sub 1","url":"/u","tokenBalance":7})", {{"x-tessarine-token-balance", "+12"}}, {}, 12},
        {R"({"name":"Sub 1","url":"/u","tokenBalance":7,"extra":{"a":1}})", {{"x-tessarine-token-balance", "12.0"}},
         {}, 7},
        {R"({"name":"Sub 1","url":"/u","tokenBalance":null})", {{"x-tessarine-token-balance", "1 2"}}, {},
         std::nullopt},
    };
    for (const auto& c : cases) {
        reply(200, c.body, c.headers);
        auto rendered = services::render_dravel_brute(pools);
        ASSERT_TRUE(rendered) << rendered.error();
        EXPECT_EQ(rendered->dna, c.dna);
        EXPECT_EQ(rendered->tokenBalance, c.balance) << c.body;
        const auto request = lastRequest();
        EXPECT_EQ(request.path, "/api/dravel-brute/render");
        EXPECT_EQ(request.body, "{}");
        EXPECT_EQ(header(request, "Content-Type"), "application/json");
        EXPECT_EQ(header(request, "Authorization"), std::string("Bearer ") + kTestToken);
    }
    // The integer 2 comes out as 2.0 because dna holds doubles, and an absent balance is written
    // as null, not left out.
    reply(200, R"({"name":" Sub ","url":"/u","dna":[2]})");
    EXPECT_EQ(services::to_wire(*services::render_dravel_brute(pools)).dump(),
              R"({"name":" Sub ","url":"/u","dna":[2.0],"tokenBalance":null})")
        << "name and url answered as received";
}

TEST_F(DravelTest, RenderAndRemodelAnswerFailuresInTheirOwnWords) {
    const std::string renderJson = "The Dravel Brute service returned invalid JSON: ";
    const std::string remodelJson = "The Dravel Brute AI service returned invalid JSON: ";
    struct Case {
        bool remodel;
        int status;
        std::string body;
        std::string prefix;  // the message begins with it
    };
    const std::vector<Case> cases{
        {false, 200, R"({"name":"   ","url":"/u"})", "The Dravel Brute service returned an incomplete result."},
        {false, 200, R"({"name":"a","url":"\u2003"})", "The Dravel Brute service returned an incomplete result."},
        {false, 200, R"({"name":"a"})", renderJson},
        {false, 200, R"({"name":"a","url":"/u","name":"b"})", renderJson},
        {false, 200, R"({"name":"a","url":"/u","dna":["x"]})", renderJson},
        {false, 200, R"({"name":"a","url":"/u","tokenBalance":1.5})", renderJson},
        {false, 200, "not json", renderJson},
        {false, 500, "  busy  ", "Dravel Brute render failed (500 Internal Server Error): busy"},
        {true, 200, R"({"name":"a","url":" "})", "The Dravel Brute AI service returned an incomplete result."},
        {true, 200, R"({"name":"a","url":"/u","tokenBalance":1,"token_balance":1})", remodelJson},
        {true, 200, R"({"url":"/u"})", remodelJson},
        {true, 401, "sign in", "Dravel Brute remodel failed (401 Unauthorized): sign in"},
    };
    for (const auto& c : cases) {
        reply(c.status, c.body);
        const std::string message =
            c.remodel ? errorOf(services::remodel_dravel_brute(pools, "/samples/uploads/x.wav", {}))
                      : errorOf(services::render_dravel_brute(pools));
        EXPECT_TRUE(message.starts_with(c.prefix)) << c.body << " gave " << message;
        // Prefixes ending in ": " stop where the decoder's own text starts, so this demands that
        // some detail follows.
        if (c.prefix.ends_with(": ")) EXPECT_GT(message.size(), c.prefix.size()) << "the decoder says why";
    }
    // Nothing is expected to listen on loopback port 1, so the connection itself fails and no
    // status exists to report. The variable stays changed for the rest of the test, which is why
    // this comes after the scripted cases.
    setenv("TESSARINE_MAKER_API_BASE", "http://127.0.0.1:1", 1);
    EXPECT_TRUE(errorOf(services::render_dravel_brute(pools)).starts_with("Could not contact the Dravel Brute service: "));
    EXPECT_TRUE(errorOf(services::remodel_dravel_brute(pools, "/samples/uploads/x", {}))
                    .starts_with("Could not contact the Dravel Brute AI service: "));
}

// The error text shows which check ended the call: signed out, a bad source gives the source
// message and a good one gives the sign-in message. Swapping the two checks would turn the first
// group into sign-in errors.
TEST_F(DravelTest, RemodelChecksItsSourceBeforeTheTokenAndClampsItsControls) {
    signOut();
    // The prefix is compared from the first character and with case, so a full address that merely
    // contains the path is refused, as is a missing leading slash.
    for (const std::string source : {"/Samples/uploads/a.wav", "samples/uploads/a.wav",
                                     "https://api.example/samples/uploads/a.wav", "/samples/upload/a.wav", ""})
        EXPECT_EQ(errorOf(services::remodel_dravel_brute(pools, source, {})),
                  "The Dravel Brute source is not a valid server source.")
            << source;
    EXPECT_EQ(errorOf(services::remodel_dravel_brute(pools, "/samples/uploads/", {})), services::kSignInMessage)
        << "the bare prefix passes the check";
    EXPECT_EQ(requestCount(), 0u);

    // With the token back, the calls below get past the sign-in check and reach the fake.
    setenv("TESSARINE_ACCESS_TOKEN", kTestToken, 1);
    reply(200, R"({"name":"Remodel","url":"/samples/previews/r.wav","token_balance":-4})");
    // Controls are held to 0 to 100: -5 becomes 0 and 250 becomes 100, while 50 and 100 pass
    // unchanged. Previews are accepted as a source as well as uploads, and the space in the path
    // goes into the JSON as it is, without percent-encoding.
    auto remodelled = services::remodel_dravel_brute(pools, "/samples/previews/p q.wav", {-5, 50, 100, 250});
    ASSERT_TRUE(remodelled) << remodelled.error();
    // The value arrives as token_balance and leaves as tokenBalance. A negative balance is kept,
    // not clamped like the controls.
    EXPECT_EQ(remodelled->tokenBalance, -4);
    EXPECT_EQ(lastRequest().path, "/api/dravel-brute/remodel");
    EXPECT_EQ(lastRequest().body,
              R"({"sourceUrl":"/samples/previews/p q.wav","tone":0,"length":50,"character":100,"complexity":100})");
    EXPECT_EQ(services::to_wire(*remodelled).dump(),
              R"({"name":"Remodel","url":"/samples/previews/r.wav","tokenBalance":-4})");

    reply(200, R"({"name":"R","url":"/u","tokenBalance":9})", {{"x-tessarine-token-balance", "12"}});
    EXPECT_EQ(services::remodel_dravel_brute(pools, "/samples/uploads/a", {})->tokenBalance, 9)
        << "the remodel reads no header";
}

TEST_F(DravelTest, PublishChecksTheFileBeforeReadingIt) {
    // Gives one string for either outcome: the error message, or "(accepted)" when the call
    // succeeds.
    const auto publish = [&](const fs::path& path, const std::string& name = "take.wav") {
        return errorOf(services::publish_dravel_source(pools, path.string(), name));
    };
    // This answer stays in force, so it serves each accepted upload in the test without being
    // scripted again.
    reply(200, R"({"name":"DRAVEL_LOAD","url":"/samples/uploads/load.wav"})");
    EXPECT_EQ(publish(data / "missing.wav"), "The Dravel Brute LOAD source does not exist.");
    // A directory exists but is no regular file, and it gets the same message as a missing path.
    EXPECT_EQ(publish(data), "The Dravel Brute LOAD source does not exist.");
    writeFile(data / "empty.wav", "");
    EXPECT_EQ(publish(data / "empty.wav"), "The Dravel Brute LOAD source is empty.");

    struct Extension {
        std::string file;
        bool accepted;
    };
    // The extension is compared without case and must match whole, so .wave fails. A file named
    // just ".wav" fails too, because std::filesystem treats a leading dot as part of the stem and
    // reports no extension.
    for (const auto& e : {Extension{"a.wav", true}, Extension{"b.WAV", true}, Extension{"c.Wav", true},
                          Extension{"d.wave", false}, Extension{"e", false}, Extension{".wav", false}}) {
        writeFile(data / e.file, smallWav());
        EXPECT_EQ(publish(data / e.file), e.accepted ? "(accepted)" : "Dravel Brute LOAD currently accepts WAV files only.")
            << e.file;
    }
    // Only the first four bytes differ from a WAV that was accepted above, so the tag alone causes
    // the refusal.
    writeFile(data / "rifx.wav", "RIFX" + smallWav().substr(4));
    EXPECT_EQ(publish(data / "rifx.wav"), "The Dravel Brute LOAD source is not a valid RIFF WAV.");
    writeFile(data / "twelve.wav", "RIFF" + std::string(8, '\x7f'));
    EXPECT_EQ(publish(data / "twelve.wav"), "(accepted)") << "only RIFF is looked at";
    EXPECT_EQ(fromBase64(Json::parse(lastRequest().body)["audioBase64"]), "RIFF" + std::string(8, '\x7f'));

    // Sparse files: exactly 32 MiB is sent, one byte more is refused unread.
    const fs::path big = data / "big.wav";
    writeFile(big, "RIFF");
    // truncate lengthens the four-byte file with zeros up to 33554433 bytes, which is 32 * 1024 *
    // 1024 + 1. The "RIFF" at the front stays, so size is the one thing wrong with it.
    ASSERT_EQ(::truncate(big.c_str(), 33554433), 0);
    // Earlier uploads in this test have already been recorded, so the count is compared with this
    // value, not with zero.
    const std::size_t before = requestCount();
    EXPECT_EQ(publish(big), "The Dravel Brute LOAD source exceeds the 32 MiB desktop limit.");
    EXPECT_EQ(requestCount(), before);
    ASSERT_EQ(::truncate(big.c_str(), 33554432), 0);
    EXPECT_EQ(publish(big), "(accepted)");
    // The limit applies to the raw file, not to the encoded body: 33554432 bytes become 44739244
    // base64 characters, and the request still has to go through.
    const std::string sent = fromBase64(Json::parse(lastRequest().body)["audioBase64"]);
    EXPECT_EQ(sent.size(), 33554432u);
    EXPECT_EQ(sent.substr(0, 4), "RIFF");
}

// The name on disk, "local take.wav", must not appear in the request; the uploaded name comes from
// the preferred name or the default.
TEST_F(DravelTest, PublishUploadsUnderThePreferredFileName) {
    writeFile(data / "local take.wav", smallWav());
    struct Case {
        std::string preferred;
        std::string fileName;
    };
    // The last component of the preferred name is used, and a trailing slash does not hide it:
    // "bass/Sub Drop/" gives "Sub Drop", with no extension added. An empty name, or one whose last
    // component is "..", gives DRAVEL_LOAD.wav. Case, spaces and UTF-8 bytes are kept.
    for (const auto& c : {Case{"", "DRAVEL_LOAD.wav"}, Case{"folder/..", "DRAVEL_LOAD.wav"},
                          Case{"..", "DRAVEL_LOAD.wav"}, Case{"bass/Sub Drop.WAV", "Sub Drop.WAV"},
                          Case{"bass/Sub Drop/", "Sub Drop"}, Case{"Grit \xC3\xA9.wav", "Grit \xC3\xA9.wav"}}) {
        reply(200, R"({"name":"LOAD","url":"/samples/uploads/l.wav","extra":1})");
        auto published = services::publish_dravel_source(pools, (data / "local take.wav").string(), c.preferred);
        ASSERT_TRUE(published) << published.error();
        const auto request = lastRequest();
        EXPECT_EQ(request.path, "/api/dravel-brute/desktop-source");
        EXPECT_EQ(header(request, "Authorization"), std::string("Bearer ") + kTestToken);
        const Json upload = Json::parse(request.body);
        // Parsing and dumping gives the same bytes only if the body had no extra whitespace and
        // Json keeps insertion order. A sorted object would put audioBase64 ahead of fileName and
        // fail the next check.
        EXPECT_EQ(request.body, upload.dump()) << "compact, fileName first";
        EXPECT_EQ(upload.begin().key(), "fileName");
        EXPECT_EQ(upload["fileName"], c.fileName) << c.preferred;
        EXPECT_EQ(fromBase64(upload["audioBase64"]), smallWav());
        EXPECT_EQ(services::to_wire(*published).dump(), R"({"name":"LOAD","url":"/samples/uploads/l.wav"})");
    }
    // A missing or repeated url is a decoding failure, while an empty name decodes and is then
    // refused as incomplete. The comparison is by prefix because decoder detail follows the JSON
    // message.
    for (const auto& [status, body, message] : std::vector<std::tuple<int, std::string, std::string>>{
             {200, R"({"name":"LOAD"})", "The Dravel LOAD bridge returned invalid JSON: "},
             {200, R"({"name":"a","url":"b","url":"c"})", "The Dravel LOAD bridge returned invalid JSON: "},
             {200, R"({"name":"","url":"/u"})", "The Dravel LOAD bridge returned an incomplete result."},
             {413, "too big", "Dravel LOAD source publish failed (413 Payload Too Large): too big"}}) {
        reply(status, body);
        const std::string got = errorOf(services::publish_dravel_source(pools, (data / "local take.wav").string(), ""));
        EXPECT_TRUE(got.starts_with(message)) << got;
    }
    // The file is still valid here, so the missing token is what ends the call.
    signOut();
    EXPECT_EQ(errorOf(services::publish_dravel_source(pools, (data / "local take.wav").string(), "")),
              services::kSignInMessage);
}

TEST(DravelNames, RemoteStemTable) {
    struct Case {
        std::string preferred;
        std::string stem;
    };
    // The extension goes first, then characters such as spaces, "#" and inner dots become
    // underscores one for one: "Bass Take #1.wav" gives "Bass_Take__1", with two underscores for "
    // #". Outer underscores are not kept, so ".hidden" gives "hidden" and "___" has nothing left
    // and falls back to "dravel". Dashes at the ends survive. A stem of 100 characters is cut to
    // 80.
    for (const auto& c : {Case{"Bass Take #1.wav", "Bass_Take__1"}, Case{"___.wav", "dravel"},
                          Case{"\xC3\xA9\xE2\x82\xAC.wav", "dravel"}, Case{"", "dravel"},
                          Case{"dir/.hidden", "hidden"}, Case{"a.b.wav", "a_b"}, Case{"-x-.wav", "-x-"},
                          Case{std::string(100, 'k') + ".wav", std::string(80, 'k')}})
        EXPECT_EQ(services::dravelRemoteStem(c.preferred), c.stem) << c.preferred;
}

TEST_F(DravelTest, RemoteAudioRefusesUncleanPathsBeforeAnyRequest) {
    signOut();  // a path that passes would ask for the token
    // Previews are refused here although the remodel accepts them. Dot segments are refused raw,
    // percent-encoded in either case, or half encoded as in ".%2e", and so are encoded slashes and
    // backslashes in the path. Fragments, control characters, non-ASCII bytes and backslashes are
    // refused, in the query as well where the list has them there. The explicit length on one
    // entry keeps its NUL byte, at which a plain literal would end.
    const std::vector<std::string> refused{
        "/samples/previews/a.wav",      "/samples/uploads",           "/SAMPLES/uploads/a.wav",
        "/samples/uploads/../keys",     "/samples/uploads/a/../../x", "/samples/uploads/./a.wav",
        "/samples/uploads/..",          "/samples/uploads/%2e%2e/x",  "/samples/uploads/%2E./x",
        "/samples/uploads/.%2e",        "/samples/uploads/a%2fb",     "/samples/uploads/a%2F..%2Fb",
        "/samples/uploads/a%5cb",       "/samples/uploads/a\\..\\b",  "/samples/uploads/a.wav?x#1",
        "/samples/uploads/a.wav#f",     "/samples/uploads/../x?y=1",  "/samples/uploads/a?x=\\",
        "/samples/uploads/a?x=\r\n",  "/samples/uploads/a?\xC3\xA9",  "/samples/previews/?/samples/uploads/a",
        "/samples/uploads/a\r\nb",    "/samples/uploads/a\tb",
        "/samples/uploads/\xC3\xA9.wav", std::string("/samples/uploads/a\0b", 19), "/samples/uploads/a\x7f",
    };
    for (const auto& path : refused)
        EXPECT_EQ(errorOf(services::cache_dravel_remote_audio(pools, path, "x.wav")),
                  "The Dravel Brute desktop source is not a clean desktop audio path.")
            << path;
    // These mark the other side of the rule: dots inside a name, a directory starting with a dot,
    // and %20 are allowed. %2F is allowed after the "?" although the same escape is refused in the
    // path.
    for (const std::string path : {"/samples/uploads/", "/samples/uploads/a..b.wav", "/samples/uploads/.x/y%20z.wav",
                                   "/samples/uploads/a.wav?x=1", "/samples/uploads/a.wav?sig=a%2Fb&exp=9"})
        EXPECT_EQ(errorOf(services::cache_dravel_remote_audio(pools, path, "x.wav")), services::kSignInMessage) << path;
    EXPECT_EQ(requestCount(), 0u);
}

TEST_F(DravelTest, RemoteAudioFailuresLeaveNoFile) {
    const std::string wave = smallWav();
    std::string notWave = wave;
    // Bytes 8 to 11 of a RIFF file name its form. Replacing "WAVE" there leaves the RIFF tag and
    // the length intact, so this download check must look further than the publish check does.
    notWave.replace(8, 4, "AVI ");
    struct Case {
        int status;
        std::string body;
        std::string message;
    };
    // The third body is 11 bytes, one short of the 12 that the RIFF tag, size and form name take
    // up. Its length is given because the literal contains zeros.
    for (const auto& c : std::vector<Case>{
             {200, "", "The Dravel Brute desktop audio was empty."},
             {200, notWave, "The Dravel Brute desktop source was not a valid WAV file."},
             {200, std::string("RIFF\x04\0\0\0WAV", 11), "The Dravel Brute desktop source was not a valid WAV file."},
             {404, " gone ", "Dravel Brute desktop audio retrieval failed (404 Not Found): gone"}}) {
        reply(c.status, c.body);
        EXPECT_EQ(errorOf(services::cache_dravel_remote_audio(pools, "/samples/uploads/r.wav", "r.wav")), c.message);
        EXPECT_EQ(lastRequest().method, "GET");
        EXPECT_EQ(lastRequest().path, "/samples/uploads/r.wav");
        EXPECT_EQ(header(lastRequest(), "Authorization"), std::string("Bearer ") + kTestToken);
        // Checked after each failure, so neither a rejected download nor a partly written one may
        // stay in the render folder.
        EXPECT_EQ(renderFolderNames(), std::vector<std::string>{});
    }
    // A signed address reaches the host with its query.
    reply(404, "");
    // A 404 is enough here, since only the path the host received matters. %2F must arrive still
    // encoded.
    EXPECT_FALSE(services::cache_dravel_remote_audio(pools, "/samples/uploads/r.wav?sig=a%2Fb&exp=9", "r.wav"));
    EXPECT_EQ(lastRequest().path, "/samples/uploads/r.wav?sig=a%2Fb&exp=9");

    // 32 MiB + 1 fails while it streams, whether declared or chunked.
    for (const std::optional<std::uint64_t> declared : {std::optional<std::uint64_t>(33554433), std::optional<std::uint64_t>()}) {
        replyStreamed(33554433, declared);
        EXPECT_EQ(errorOf(services::cache_dravel_remote_audio(pools, "/samples/uploads/r.wav", "r.wav")),
                  "The Dravel Brute desktop audio exceeds the 32 MiB limit.");
        // An upper bound, not an exact count, because the client may hang up before the fake has
        // sent everything.
        EXPECT_LE(maker->streamedBytes(), 33554433u);
        EXPECT_EQ(renderFolderNames(), std::vector<std::string>{});
    }
}
