// The helper's own library client against a loopback fake of the maker's
// library API: request bodies, the sample-id header, the 64 MiB cap, asset
// ids and the failure messages of the own-draw routes.
#include "FakeLibraryApi.h"
#include "RouteCalls.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sndfile.h>

using namespace tessarine::tests;
using tessarine::fakes::FakeLibraryApi;
using tessarine::fakes::ScriptedReply;
using nlohmann::json;

namespace {

// Copies by iterator range because audio data contains zero bytes, at which a C string would end.
std::string wavBytes(const TestAudio& audio, int subtype)
{
    std::vector<unsigned char> bytes = makeSoundFile(audio, subtype);
    return std::string(bytes.begin(), bytes.end());
}

// Each test gets its own fake so scripts never leak between tests.
class RemoteLibraryCase : public ::testing::Test {
protected:
    // The fake comes first because its address goes into the helper's environment, and the replies
    // are queued before the helper can ask for one. The tests rely on replies being served in the
    // order given here.
    void start(std::vector<ScriptedReply> script)
    {
        fake = std::make_unique<FakeLibraryApi>();
        for (ScriptedReply& r : script)
            fake->script(std::move(r));
        helper = std::make_unique<HelperProcess>(std::map<std::string, std::string>{{"TESSARINE_MAKER_API_BASE", fake->baseAddress()}});
        ASSERT_TRUE(helper->start());
    }
    // Declared before the helper and therefore destroyed after it: the helper process is killed
    // while its peer still exists.
    std::unique_ptr<FakeLibraryApi> fake;
    std::unique_ptr<HelperProcess> helper;
};

TEST_F(RemoteLibraryCase, DrawSendsTheExactRequestAndNormalisesTheAnswer)
{
    start({ScriptedReply{200, {{"X-Tessarine-Sample-ID", " 4242 "}}, wavBytes(sineAudio(44100, 4410, 1, 440, 0.5), SF_FORMAT_PCM_16), {}, {}}});
    // The blanks around the artist and the capitals in the category are there to be normalised:
    // the answer and the outgoing request must both carry the trimmed name and "snare".
    RouteAnswer answer = postJson("/snare-lab/draw-library-sample", json{{"artist", " Ünï Bänd "}, {"category", "SNARE"}});
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    EXPECT_EQ(answer.json["artist"], "Ünï Bänd");
    EXPECT_EQ(answer.json["category"], "snare");
    EXPECT_EQ(answer.json["sample_rate"], 44100);
    EXPECT_EQ(answer.json["frames"], 4410);
    // The accents survive in the file name, the inner space turns into an underscore, and twelve
    // hex digits follow.
    EXPECT_TRUE(std::regex_match(answer.json["name"].get<std::string>(), std::regex("TSSRN_Ünï_Bänd_snare_[0-9a-f]{12}\\.wav")));
    TestAudio out = answerAudio(answer);
    // The fake sent one channel of 16-bit audio; the route answers with two channels of 24 bits,
    // while rate and frame count stay as they were.
    EXPECT_EQ(out.channels.size(), 2u);
    EXPECT_EQ(out.format, SF_FORMAT_PCM_24);

    auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/desktop-api/api/library/draw-audio-nginx");
    EXPECT_EQ(requests[0].body, R"({"artist": "\u00dcn\u00ef B\u00e4nd", "category": "snare"})");
    auto type = requests[0].headers.find("Content-Type");
    ASSERT_NE(type, requests[0].headers.end());
    EXPECT_EQ(type->second, "application/json");
    EXPECT_EQ(requests[0].headers.count("Authorization"), 0u);
    EXPECT_NE(helper->standardOutput().find("[KILNWORTH TIMING] remote"), std::string::npos);
}

TEST_F(RemoteLibraryCase, RegionDrawCarriesTheLibrarySampleId)
{
    const std::string wav = wavBytes(constantAudio(48000, 4800, 2, 0.25f), SF_FORMAT_PCM_24);
    // Three forms of the id header: a number under a lower-case name, which must still be found, a
    // value that is not a whole number, and no header.
    start({ScriptedReply{200, {{"x-tessarine-sample-id", "4242"}}, wav, {}, {}},
           ScriptedReply{200, {{"X-Tessarine-Sample-ID", "12a"}}, wav, {}, {}},
           ScriptedReply{200, {}, wav, {}, {}}});
    RouteAnswer first = postJson("/snare-lab/load-region", json{{"artist", "Kit"}, {"region", "body"}, {"sample_id", 5}});
    ASSERT_EQ(first.status, 200) << first.body.substr(0, 300);
    // The id from the response header wins over the 5 sent in the request.
    EXPECT_EQ(first.json["sample_id"], 4242);
    // The request named no category, so the body region falls back to "fx", which is also what the
    // library is asked for.
    EXPECT_EQ(first.json["category"], "fx");
    // The body region leaves out 1920 frames, 40 ms at 48 kHz, so 2880 of the 4800 remain.
    EXPECT_EQ(first.json["frames"], 4800 - 1920);
    RouteAnswer unparsable = postJson("/snare-lab/load-region", json{{"artist", "Kit"}, {"region", "tail"}, {"category", "washy"}, {"source", "foley"}});
    ASSERT_EQ(unparsable.status, 200) << unparsable.body.substr(0, 300);
    // An id that cannot be parsed costs only the id: the draw still succeeds and reports null,
    // just as it does without the header.
    EXPECT_TRUE(unparsable.json["sample_id"].is_null());
    RouteAnswer none = postJson("/snare-lab/load-region", json{{"artist", "Kit"}, {"region", "transient"}, {"source", "utility"}, {"category", "60hz.wav"}});
    ASSERT_EQ(none.status, 200);
    EXPECT_TRUE(none.json["sample_id"].is_null());
    auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body, R"({"artist": "Kit", "category": "fx"})");
    // When a source is given it takes the place of the artist in the library request, and the
    // category is passed on as it came.
    EXPECT_EQ(requests[1].body, R"({"artist": "foley", "category": "washy"})");
    EXPECT_EQ(requests[2].body, R"({"artist": "utility", "category": "60hz.wav"})");
}

TEST_F(RemoteLibraryCase, OwnDrawsCleanNonFiniteSamples)
{
    TestAudio wild = constantAudio(48000, 4800, 1, 0.5f);
    wild.channels[0][10] = NAN;
    wild.channels[0][3000] = INFINITY;
    // Float samples are needed here, since integer PCM can hold neither NaN nor infinity.
    const std::string wav = wavBytes(wild, SF_FORMAT_FLOAT);
    start({ScriptedReply{200, {}, wav, {}, {}}});
    RouteAnswer region = postJson("/snare-lab/load-region", json{{"artist", "Kit"}, {"region", "transient"}});
    ASSERT_EQ(region.status, 200) << region.body.substr(0, 300);
    TestAudio out = answerAudio(region);
    // NaN becomes silence. The transient region begins at the first frame of the sample, so the
    // indexes set above still apply.
    EXPECT_EQ(out.channels[0][10], 0.0f);
    EXPECT_NEAR(out.channels[0][3000], 0.97f, 1e-6f); // the largest float, then the safe peak
    // Scaling that huge peak down to 0.97 shrinks the ordinary 0.5 samples to about 1.4e-39, which
    // is zero within the tolerance.
    EXPECT_NEAR(out.channels[0][100], 0.5f * 0.97f / 3.4028235e38f, 1e-6f);
    RouteAnswer draw = postJson("/snare-lab/draw-library-sample", json{{"artist", "Kit"}, {"category", "kick"}});
    ASSERT_EQ(draw.status, 200);
    auto pcm = answerPcm(draw);
    EXPECT_EQ(pcm[0][10], 0);
    // The draw route does not scale to 0.97: infinity ends at 8388607, or 2^23 - 1, the largest
    // 24-bit sample. A 0.97 peak would give about 8136949.
    EXPECT_EQ(pcm[0][3000], 8388607);
}

TEST_F(RemoteLibraryCase, FailureTable)
{
    // 64 × 1024 × 1024 bytes. The cap itself is still accepted and one byte more is refused, hence
    // the cases at limit and limit + 1.
    const uint64_t limit = 67108864;
    // A well-formed sound file with zero frames: it gets through download and decoding and fails
    // at the later check for content.
    std::vector<unsigned char> emptyWav = makeSoundFile(constantAudio(48000, 0, 1, 0.0f), SF_FORMAT_PCM_16);
    struct Case {
        const char* what;
        ScriptedReply reply;
        std::string detail; // of the draw route; empty: only a 500 prefix with a decoder text
    };
    // The last two fields of a reply are the number of bytes to stream and the declared length.
    // The message shows how far a draw got: faults of the transfer carry "Remote library download
    // failed", while a decoder error or a sample without frames comes after the download and lacks
    // it. The stream of exactly the cap gets past the size check and then fails in the decoder,
    // because its content is not audio.
    std::vector<Case> cases = {
        {"declared length above the cap", ScriptedReply{200, {}, "", limit + 1, limit + 1},
         "Desktop library draw failed: Remote library download failed: Remote audio exceeds the 64 MiB desktop limit"},
        {"stream without length above the cap", ScriptedReply{200, {}, "", limit + 1, {}},
         "Desktop library draw failed: Remote library download failed: Remote audio exceeds the 64 MiB desktop limit"},
        {"stream of exactly the cap passes it", ScriptedReply{200, {}, "", limit, {}}, ""},
        {"error status", ScriptedReply{503, {}, "busy", {}, {}},
         "Desktop library draw failed: Remote library download failed: Remote library draw-audio answered HTTP 503"},
        {"empty body", ScriptedReply{200, {}, "", {}, {}},
         "Desktop library draw failed: Remote library download failed: Remote library draw-audio download was empty"},
        {"no frames", ScriptedReply{200, {}, std::string(emptyWav.begin(), emptyWav.end()), {}, {}},
         "Desktop library draw failed: Remote library sample contains no audio"},
    };
    // The replies are queued in table order and the loop below sends one request per row, so row
    // and reply stay paired as long as no request is repeated or left out.
    std::vector<ScriptedReply> script;
    for (const Case& c : cases)
        script.push_back(c.reply);
    start(script);
    for (const Case& c : cases) {
        RouteAnswer answer = postJson("/snare-lab/draw-library-sample", json{{"artist", "Kit"}, {"category", "kick"}});
        EXPECT_EQ(answer.status, 500) << c.what;
        const std::string detail = answer.json.value("detail", "");
        // The decoder's own wording is not pinned down; rfind from position 0 tests only that the
        // text starts with the prefix.
        if (c.detail.empty())
            EXPECT_EQ(detail.rfind("Desktop library draw failed: Remote library audio decode failed: ", 0), 0u) << c.what << ": " << detail;
        else
            EXPECT_EQ(detail, c.detail) << c.what;
        // A declared length above the cap must be refused from the header alone, so far less than
        // the body may have been sent. Without a declared length the client has to count bytes as
        // they arrive.
        if (c.reply.declaredLength)
            EXPECT_LT(fake->streamedBytes(), limit / 2) << "the body was read anyway";
    }
}

TEST_F(RemoteLibraryCase, DriftleAssetIdIsTrimmedAndFullyEncoded)
{
    const std::string wav = wavBytes(constantAudio(44100, 44100, 1, 0.5f), SF_FORMAT_PCM_16);
    start({ScriptedReply{200, {}, wav, {}, {}}, ScriptedReply{200, {}, "", {}, {}}});
    // The outer blanks are dropped and the inner one is kept. The slash has to be encoded or it
    // would split the id into two path segments; the tilde needs no encoding, and é becomes its
    // two UTF-8 bytes, %C3%A9.
    RouteAnswer answer = postJson("/snare-lab/load-driftle-candidate",
                                  json{{"asset_id", "  ab/c d~é  "}, {"sample_id", 31}, {"artist", "Ödön"}, {"category", "Snare"}});
    ASSERT_EQ(answer.status, 200) << answer.body.substr(0, 300);
    // The reply has no id header, so the id from the request comes back.
    EXPECT_EQ(answer.json["sample_id"], 31);
    // One second at 44100 Hz becomes 48000 frames at 48 kHz; without the first 40 ms, 1920 frames,
    // 46080 are left.
    EXPECT_EQ(answer.json["frames"], 46080);
    EXPECT_EQ(answer.json["category"], "snare");
    // Upper-casing has to reach beyond ASCII: Ödön turns into ÖDÖN. This name ends in nine hex
    // digits and has no extension.
    EXPECT_TRUE(std::regex_match(answer.json["name"].get<std::string>(), std::regex("TESSRN_SNARELAB_BODY_ÖDÖN_[0-9a-f]{9}")));
    auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].path, "/desktop-api/api/library/asset/ab%2Fc%20d~%C3%A9");

    RouteAnswer empty = postJson("/snare-lab/load-driftle-candidate", json{{"asset_id", "x"}, {"sample_id", 1}, {"artist", "A"}, {"category", "b"}});
    EXPECT_EQ(empty.status, 500);
    EXPECT_EQ(empty.json["detail"], "DRIFTLE candidate load failed: DRIFTLE candidate download was empty");
    // An id of blanks is empty once trimmed and is refused before anything is sent, which is why
    // the request count below stays at two.
    RouteAnswer blank = postJson("/snare-lab/load-driftle-candidate", json{{"asset_id", "   "}, {"sample_id", 1}, {"artist", "A"}, {"category", "b"}});
    EXPECT_EQ(blank.status, 500);
    EXPECT_EQ(blank.json["detail"], "DRIFTLE candidate load failed: DRIFTLE asset_id is required");
    EXPECT_EQ(fake->requests().size(), 2u);
}

TEST(RemoteLibraryAddress, PlainHttpOnlyForLoopbackAndTransportErrorsReported)
{
    struct Case {
        std::string base;
        std::string detail;
    };
    // The first row fails because its host is not loopback, the second because of its scheme
    // although the host is loopback. The third passes the address check and fails on connecting,
    // provided nothing listens on that port.
    for (const Case& c : std::vector<Case>{
             {"http://library.example.com", "Desktop library draw failed: Remote library download failed: The library API address is refused: plain http is accepted only for loopback addresses"},
             {"ftp://127.0.0.1", "Desktop library draw failed: Remote library download failed: The library API address is refused: the base address must use https"},
             {"http://127.0.0.1:9", "Desktop library draw failed: Remote library download failed: Remote library draw-audio request failed: Connection"},
         }) {
        // The address is handed over in the environment at start, so each row needs a helper of
        // its own. It ends with the loop turn and frees the fixed port for the next.
        HelperProcess helper({{"TESSARINE_MAKER_API_BASE", c.base}});
        ASSERT_TRUE(helper.start());
        RouteAnswer answer = postJson("/snare-lab/draw-library-sample", json{{"artist", "Kit"}, {"category", "kick"}});
        EXPECT_EQ(answer.status, 500) << c.base;
        EXPECT_EQ(answer.json.value("detail", ""), c.detail) << c.base;
    }
}

TEST(RemoteLibraryAddress, HttpsChecksTheCertificate)
{
    // A self-signed certificate for 127.0.0.1: the fake serves, the helper must refuse it.
    const std::string folder = std::getenv("TMPDIR");
    const std::string cert = folder + "/fake-cert.pem", key = folder + "/fake-key.pem";
    // The certificate names the IP address as a subject alternative name, so the host matches and
    // the missing trusted issuer is the reason left for refusal.
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert
                              + " -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    FakeLibraryApi fake(cert, key);
    fake.script(ScriptedReply{200, {}, wavBytes(constantAudio(48000, 480, 2, 0.1f), SF_FORMAT_PCM_16), {}, {}});

    // The fake itself answers over TLS when the client skips the check.
    httplib::Client unchecked(fake.baseAddress());
    unchecked.enable_server_certificate_verification(false);
    auto direct = unchecked.Get("/desktop-api/api/library/asset/x");
    // Shows that the fake really serves TLS; without this, a broken fake could pass for a refused
    // certificate.
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->status, 200);

    HelperProcess helper({{"TESSARINE_MAKER_API_BASE", fake.baseAddress()}});
    ASSERT_TRUE(helper.start());
    RouteAnswer answer = postJson("/snare-lab/draw-library-sample", json{{"artist", "Kit"}, {"category", "kick"}});
    EXPECT_EQ(answer.status, 500);
    EXPECT_EQ(answer.json.value("detail", ""),
              "Desktop library draw failed: Remote library download failed: Remote library draw-audio request failed: SSLServerVerification");
    // The helper gives up during the handshake, before any HTTP request goes out, so the fake has
    // no second one to record.
    EXPECT_EQ(fake.requests().size(), 1u); // only the unchecked request
}

} // namespace
