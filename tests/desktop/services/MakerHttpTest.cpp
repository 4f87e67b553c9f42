// The HTTP client and the helper bridge against loopback fakes of the
// maker's hosts: where the token goes, caps, head decisions, stalls, the
// exit abort, multipart bodies and heads cut off.
#include "ConnectProxyRecorder.h"
#include "DripServer.h"
#include "FakeLibraryApi.h"
#include "HelperBridge.h"
#include "MakerApi.h"
#include "ServiceMessages.h"
#include "platform/HelperLauncher.h"
#include "shell/CalixBackend.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

using namespace tessarine;
using namespace std::chrono_literals;
using fakes::FakeLibraryApi;
using fakes::ScriptedReply;
using platform::HttpClient;
using platform::HttpFailure;
using platform::HttpRequest;
using platform::HttpResult;

namespace {

constexpr const char* kToken = "tok-3f9a.B_c~d";

// Takes the request by value and overwrites only its address, so one prepared request can be
// reused for several routes. It bypasses targetMaker, so no token is attached.
HttpResult get(const std::string& url, HttpRequest request = {}) {
    request.url = url;
    return HttpClient::create()->perform(request);
}

// Tests for the header's presence, so one with an empty value would count as well.
bool hasAuthorization(const fakes::RecordedRequest& request) { return request.headers.count("Authorization") != 0; }

class MakerHttp : public ::testing::Test {
protected:
    // An abort stays in force for the whole process until it is reset. Clearing it before and
    // after each test keeps the exit abort test from failing the others.
    void SetUp() override { HttpClient::resetAbortForTesting(); }
    void TearDown() override {
        HttpClient::resetAbortForTesting();
        ::unsetenv(common::kMakerApiBaseVariable);
        // The helper bridge test starts by expecting that no secret is set, so none may be left
        // over from another test.
        shell::set_calix_local_secret(std::nullopt);
    }
};

}  // namespace

TEST_F(MakerHttp, TheTokenGoesToTheMakerHostAndNeverFollowsARedirect) {
    FakeLibraryApi maker, elsewhere;
    maker.expectToken(kToken);
    // The target is a second listener on another port, so a client that followed the redirect
    // would leave a request in its record.
    maker.script("GET /moved", ScriptedReply{302, {{"Location", elsewhere.baseAddress() + "/stolen"}}, "", {}, {}});
    maker.script("POST /desktop-api/api/library/draw-audio-nginx-auth",
                 ScriptedReply{200, {{"X-Tessarine-Sample-Id", "42"}}, "RIFF", {}, {}});
    ::setenv(common::kMakerApiBaseVariable, maker.baseAddress().c_str(), 1);
    services::AccessToken token(kToken);

    HttpRequest draw;
    draw.method = "POST";
    services::setJsonBody(draw, R"({"artist":"Kit","category":"kick"})");
    // targetMaker fills in the address and the token and returns nothing on success; a returned
    // string is the reason for refusal.
    ASSERT_EQ(services::targetMaker(draw, services::MakerHost::Api, "/desktop-api/api/library/draw-audio-nginx-auth",
                                    token),
              std::nullopt);
    HttpResult drawn = HttpClient::create()->perform(draw);
    ASSERT_TRUE(drawn.ok()) << drawn.error;
    EXPECT_EQ(drawn.response->status, 200);
    EXPECT_EQ(drawn.response->body, "RIFF");
    // Header names are looked up without regard to case.
    EXPECT_EQ(drawn.response->header("x-tessarine-SAMPLE-id"), "42");

    HttpRequest moved;
    ASSERT_EQ(services::targetMaker(moved, services::MakerHost::Api, "/moved", token), std::nullopt);
    HttpResult redirect = HttpClient::create()->perform(moved);
    // ok() means that the exchange was completed, not that the status was a success: the 302
    // passes here and becomes an error text only in exchangeFailure.
    ASSERT_TRUE(redirect.ok()) << redirect.error;
    EXPECT_EQ(redirect.response->status, 302);
    // Of the two phrases, the first is for a host that could not be reached and the second for an
    // answer with a bad status. The empty body leaves nothing after the colon.
    EXPECT_EQ(services::exchangeFailure(redirect, {"Could not contact", "Moved failed"}), "Moved failed (302 Found): ");

    const auto record = maker.requests();
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].method, "POST");
    EXPECT_EQ(record[0].path, "/desktop-api/api/library/draw-audio-nginx-auth");
    EXPECT_EQ(record[0].header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(record[0].header("Content-Type"), "application/json");
    EXPECT_EQ(record[0].body, R"({"artist":"Kit","category":"kick"})");
    EXPECT_TRUE(elsewhere.requests().empty()) << "a redirect target must receive nothing";

    // A wrong token is the fake's 401.
    services::AccessToken wrong("other");
    HttpRequest refused;
    services::targetMaker(refused, services::MakerHost::Api, "/moved", wrong);
    // Shows that the fake really checks the token, so the 200 and the 302 above prove that the
    // right one was sent.
    EXPECT_EQ(HttpClient::create()->perform(refused).response->status, 401);
}

TEST_F(MakerHttp, MakerHostsTakeTheEnvironmentsProxyAndLoopbackPeersNeverDo) {
    fakes::ConnectProxyRecorder proxy;
    const char* proxyVariables[] = {"https_proxy", "HTTPS_PROXY", "http_proxy", "all_proxy", "ALL_PROXY"};
    for (const char* name : proxyVariables) ::setenv(name, proxy.address().c_str(), 1);
    ::unsetenv("no_proxy");
    ::unsetenv("NO_PROXY");
    // Unsets the variables in a destructor, so an ASSERT that returns early cannot leave the proxy
    // set for later tests. The pointer carries no array size, so the 5 must match the number of
    // names above.
    struct Restore {
        const char* const* names;
        ~Restore() {
            for (int i = 0; i < 5; ++i) ::unsetenv(names[i]);
            ::unsetenv("no_proxy");
        }
    } restore{proxyVariables};
    services::AccessToken token(kToken);
    // Calls targetMaker on every run, so each draw follows the base address and proxy variables in
    // force at that moment.
    auto draw = [&] {
        HttpRequest request;
        request.method = "POST";
        request.connectTimeout = 10s;
        request.totalTimeout = 30s;  // a hang guard
        services::setJsonBody(request, R"({"artist":"Kit","category":"kick"})");
        EXPECT_EQ(services::targetMaker(request, services::MakerHost::Api,
                                        "/desktop-api/api/library/draw-audio-nginx-auth", token),
                  std::nullopt);
        return HttpClient::create()->perform(request);
    };

    // A maker host by name goes through the proxy, which sees only the
    // tunnel's CONNECT line and the start of the TLS handshake.
    ::setenv(common::kMakerApiBaseVariable, "https://maker.tessarine.test", 1);
    EXPECT_FALSE(draw().ok()) << "the recorder tunnels nowhere";
    auto seen = proxy.connections();
    ASSERT_EQ(seen.size(), 1u) << "the request did not reach the proxy";
    EXPECT_TRUE(seen[0].head.starts_with("CONNECT maker.tessarine.test:443 HTTP/1.1\r\n")) << seen[0].head;
    // Must hold before the first byte is read below.
    ASSERT_FALSE(seen[0].tunnel.empty());
    EXPECT_EQ(seen[0].tunnel[0], '\x16') << "the first record in the tunnel is a TLS handshake";
    // The token is searched for in the raw bytes, the header name and the path in a lower-case
    // copy. Only the host name and port may be visible to the proxy; the path belongs inside the
    // encrypted stream.
    for (const std::string& bytes : {seen[0].head, seen[0].tunnel}) {
        EXPECT_EQ(bytes.find(kToken), std::string::npos);
        std::string lower = bytes;
        // The tunnel holds binary data, and tolower is undefined for negative values, so each char
        // goes through unsigned char first.
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_EQ(lower.find("authorization"), std::string::npos);
        EXPECT_EQ(lower.find("/desktop-api/"), std::string::npos);
    }

    // no_proxy keeps a host off the proxy.
    ::setenv("no_proxy", "maker.tessarine.test", 1);
    // The draw still fails, since names under .test are reserved and lead to no real host. The
    // proof is the proxy's count, which stays at 1.
    EXPECT_FALSE(draw().ok());
    EXPECT_EQ(proxy.connections().size(), 1u);
    ::unsetenv("no_proxy");

    // Loopback peers are reached directly whatever the environment says:
    // the maker fakes, and the helper's own requests.
    FakeLibraryApi maker;
    maker.expectToken(kToken);
    maker.script("POST /desktop-api/api/library/draw-audio-nginx-auth", ScriptedReply{200, {}, "RIFF", {}, {}});
    const std::string port = maker.baseAddress().substr(maker.baseAddress().rfind(':') + 1);
    // Tries the numeric address and the name localhost, with the proxy variables still set and
    // no_proxy removed.
    for (const std::string base : {maker.baseAddress(), "http://localhost:" + port}) {
        ::setenv(common::kMakerApiBaseVariable, base.c_str(), 1);
        const HttpResult direct = draw();
        ASSERT_TRUE(direct.ok()) << base << ": " << direct.error;
        EXPECT_EQ(direct.response->status, 200) << base;
    }
    EXPECT_EQ(maker.requests().size(), 2u);
    shell::CalixTimings helperOnTheFake;
    helperOnTheFake.port = static_cast<std::uint16_t>(std::stoi(port));
    // The result is ignored because the fake has no script for a health probe; what matters is
    // that the request arrives, as the third in its record.
    shell::calix_backend_is_ready("a-secret-of-the-helper-000000000000", helperOnTheFake);
    EXPECT_EQ(maker.requests().size(), 3u) << "the health probe went straight to the listener";
    EXPECT_EQ(proxy.connections().size(), 1u) << "no loopback request reached the proxy";
}

TEST_F(MakerHttp, PlainHttpIsRefusedBeforeAnyRequestUnlessLoopback) {
    ::setenv(common::kMakerApiBaseVariable, "http://maker.example.com", 1);
    HttpRequest request;
    services::AccessToken token(kToken);
    auto refused = services::targetMaker(request, services::MakerHost::Api, "/x", token);
    ASSERT_TRUE(refused);
    EXPECT_NE(refused->find("plain http is accepted only for loopback addresses"), std::string::npos) << *refused;
    // The address is checked before the request is touched, so a refused request has neither a
    // target nor a token and cannot be sent by mistake.
    EXPECT_TRUE(request.url.empty());
    EXPECT_TRUE(request.sensitiveHeaders.empty()) << "the token is not even attached";

    // The client itself refuses a non-loopback http address, and other schemes.
    for (const char* url : {"http://192.0.2.1/x", "ftp://127.0.0.1/x", "file:///etc/passwd", "not a url"}) {
        const auto started = std::chrono::steady_clock::now();
        HttpResult result = get(url);
        EXPECT_EQ(result.failure, HttpFailure::Transport) << url;
        EXPECT_FALSE(result.response) << url;
        // A contact attempt to an unrouted address would take minutes.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << url << " was contacted";
    }
}

TEST_F(MakerHttp, ASelfSignedHttpsHostReceivesNothing) {
    const std::string folder = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp";
    const std::string cert = folder + "/maker-cert.pem", key = folder + "/maker-key.pem";
    const std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -keyout " + key + " -out " + cert +
                                " -days 1 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    FakeLibraryApi maker(cert, key);
    maker.script(ScriptedReply{200, {}, "{}", {}, {}});
    ::setenv(common::kMakerApiBaseVariable, maker.baseAddress().c_str(), 1);
    HttpRequest request;
    services::AccessToken token(kToken);
    // The address passes because it is https; the refusal has to come from the TLS handshake in
    // perform, before any HTTP bytes are sent.
    ASSERT_EQ(services::targetMaker(request, services::MakerHost::Api, "/wp-json/x", token), std::nullopt);
    HttpResult result = HttpClient::create()->perform(request);
    EXPECT_EQ(result.failure, HttpFailure::Transport);
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(maker.requests().empty());
}

TEST_F(MakerHttp, BodiesAreCappedWhileTheyStream) {
    FakeLibraryApi maker;
    const uint64_t cap = 1u << 20;
    // A body of exactly the cap is accepted. The other two offer 64 MiB against a cap of 1 MiB,
    // one with a declared length and one without, where the excess shows only as the bytes are
    // counted.
    maker.script("/exact", ScriptedReply{200, {}, "", cap, cap});
    maker.script("/declared", ScriptedReply{200, {}, "", 64u << 20, 64u << 20});
    maker.script("/chunked", ScriptedReply{200, {}, "", 64u << 20, {}});
    HttpRequest capped;
    capped.maxBodyBytes = cap;
    // Sends the body into the response's audio buffer, so its text body stays empty.
    capped.audioBody = true;

    HttpResult exact = get(maker.baseAddress() + "/exact", capped);
    ASSERT_TRUE(exact.ok()) << exact.error;
    EXPECT_EQ(exact.response->audio.size(), cap);
    EXPECT_TRUE(exact.response->body.empty());
    EXPECT_EQ(exact.response->audio.data()[cap - 1], 'A');

    for (const char* route : {"/declared", "/chunked"}) {
        HttpResult over = get(maker.baseAddress() + route, capped);
        // An oversized answer keeps its status and head but gives up its partial audio, so a
        // caller cannot take a cut sample for a whole one.
        EXPECT_EQ(over.failure, HttpFailure::OverCap) << route;
        ASSERT_TRUE(over.response) << route;
        EXPECT_EQ(over.response->status, 200);
        EXPECT_TRUE(over.response->audio.empty());
        std::this_thread::sleep_for(100ms);
        EXPECT_LT(maker.streamedBytes(), 16u << 20) << route << ": the download went on past its cap";
    }
}

TEST_F(MakerHttp, AnErrorBodyOverItsCapIsReportedByItsFirstPartMarkedAsCut) {
    FakeLibraryApi maker;
    const std::size_t cap = 256u << 10;
    maker.script("/declared", ScriptedReply{500, {}, std::string(300u << 10, 'e'), {}, {}});
    maker.script("/chunked", ScriptedReply{502, {}, "", 64u << 20, {}});
    // Three characters of two bytes each, 6 in all. The cap of 5 falls inside the third, so 4
    // bytes are kept, while the marker names the cap of 5 and not the length kept.
    maker.script("/split", ScriptedReply{400, {}, "\u00e9\u00e9\u00e9", {}, {}});
    struct Case {
        const char* route;
        std::size_t cap;
        std::string expected;
    };
    const std::string marker = " \u2026 (cut at ";
    const Case cases[] = {
        {"/declared", cap, "Draw failed (500 Internal Server Error): " + std::string(cap, 'e') + marker + "262144 bytes)"},
        {"/chunked", cap, "Draw failed (502 Bad Gateway): " + std::string(cap, 'A') + marker + "262144 bytes)"},
        // A cut inside a character keeps the whole characters before it.
        {"/split", 5, "Draw failed (400 Bad Request): \u00e9\u00e9" + marker + "5 bytes)"},
    };
    for (const Case& c : cases) {
        HttpRequest request;
        request.maxErrorBodyBytes = c.cap;
        HttpResult error = get(maker.baseAddress() + c.route, request);
        // An error body over its cap is still OverCap, yet unlike capped audio its first part is
        // kept, because exchangeFailure quotes it.
        EXPECT_EQ(error.failure, HttpFailure::OverCap) << c.route;
        EXPECT_EQ(services::exchangeFailure(error, {"Could not contact", "Draw failed"}), c.expected) << c.route;
    }
    std::this_thread::sleep_for(100ms);
    // Index 1 is the second request, the chunked one that offers 64 MiB.
    EXPECT_LT(maker.streamedBytesOf(1), 16u << 20) << "an error body streamed on past its cap";

    // A body that fits is reported whole, as before.
    maker.script("/fits", ScriptedReply{500, {}, "  busy  ", {}, {}});
    EXPECT_EQ(services::exchangeFailure(get(maker.baseAddress() + "/fits"), {"Could not contact", "Draw failed"}),
              "Draw failed (500 Internal Server Error): busy");
}

TEST_F(MakerHttp, AHeadDecisionDropsTheAnswerUnread) {
    FakeLibraryApi maker;
    maker.script(ScriptedReply{200, {{"X-Tessarine-Sample-Id", "7"}}, "", 64u << 20, {}});
    HttpRequest request;
    std::optional<std::string> seen;
    // Runs once the head is complete and before the body is read. Returning false ends the
    // exchange as Dropped, and the head stays available in the result.
    request.acceptHead = [&](const platform::HttpResponse& head) {
        // Copied into a string of its own, so the value outlives the callback's argument.
        seen = std::string(head.header("x-tessarine-sample-id").value_or(""));
        return false;
    };
    HttpResult result = get(maker.baseAddress() + "/draw", request);
    EXPECT_EQ(result.failure, HttpFailure::Dropped);
    EXPECT_EQ(seen, "7");
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->header("X-Tessarine-Sample-Id"), "7");
    std::this_thread::sleep_for(100ms);
    EXPECT_LT(maker.streamedBytes(), 16u << 20);
}

TEST_F(MakerHttp, AStalledHeadIsATransportFailureAndAStalledBodyABodyFailure) {
    FakeLibraryApi maker;
    ScriptedReply stalledHead{200, {}, "late", {}, {}};
    stalledHead.stallHead = true;
    ScriptedReply stalledBody{200, {}, "", 1u << 20, {}};
    // 1000 bytes are far below the 65536 expected within one wait limit, so a body that starts and
    // then stops counts as stalled.
    stalledBody.stallAfterBytes = 1000;
    maker.script("/head", stalledHead);
    maker.script("/body", stalledBody);
    HttpRequest request;
    // The one limit covers both phases: the head must be complete within it, and the body must
    // keep bringing 65536 bytes in that time.
    request.waitLimit = 300ms;

    HttpResult head = get(maker.baseAddress() + "/head", request);
    EXPECT_EQ(head.failure, HttpFailure::Transport);
    EXPECT_FALSE(head.response);
    EXPECT_EQ(head.error, "the answer head was not complete within 300 ms");

    HttpResult body = get(maker.baseAddress() + "/body", request);
    // Once the head has arrived the failure is BodyRead and the status is kept, so a caller can
    // tell a host that never answered from one that broke off.
    EXPECT_EQ(body.failure, HttpFailure::BodyRead);
    EXPECT_EQ(body.error, "the answer body brought fewer than 65536 bytes in 300 ms");
    ASSERT_TRUE(body.response);
    EXPECT_EQ(body.response->status, 200);
    maker.release();
}

TEST_F(MakerHttp, AHeadTheServerCutsOffIsATransportFailure) {
    fakes::DripServer drip(fakes::DripPart::Head, 20ms);
    // Runs on its own thread because get blocks until the connection is closed, which this thread
    // does below.
    auto pending = std::async(std::launch::async, [&] { return get(drip.baseAddress() + "/draw"); });
    // Waits until the request has arrived, so that the stop cuts off an answer and not a
    // connection attempt. The 20 seconds only bound a failing run.
    ASSERT_TRUE(drip.waitForRequests(1, 20s));
    drip.stop();  // closes the connection inside the head
    HttpResult result = pending.get();
    EXPECT_EQ(result.failure, HttpFailure::Transport);
    EXPECT_EQ(result.error, "the connection closed before the answer head was complete");
    EXPECT_FALSE(result.response);
}

TEST_F(MakerHttp, TheExitAbortEndsARequestWithoutTimeOutsAtOnce) {
    FakeLibraryApi maker;
    ScriptedReply stalled{200, {}, "never", {}, {}};
    stalled.stallHead = true;
    maker.script(stalled);
    // This request sets no limits of its own and its head never comes, so within this test only
    // the abort can end it.
    auto pending = std::async(std::launch::async, [&] { return get(maker.baseAddress() + "/envisia"); });
    // The abort must meet a request already in flight; called earlier, it would only show that new
    // requests are refused.
    ASSERT_TRUE(maker.waitForRequests(1, 5s));
    HttpClient::abortAll();
    ASSERT_EQ(pending.wait_for(20s), std::future_status::ready) << "a stalled request kept the exit waiting";
    HttpResult result = pending.get();
    EXPECT_EQ(result.failure, HttpFailure::Aborted);

    // Later requests fail at once; the helper's own exit requests still run.
    maker.reset();
    maker.script(ScriptedReply{200, {}, "ok", {}, {}});
    EXPECT_EQ(get(maker.baseAddress() + "/later").failure, HttpFailure::Aborted);
    HttpRequest exitRequest;
    // Exempts a request from the abort, so a shutdown call can still be made after everything else
    // was cancelled.
    exitRequest.abortAtExit = false;
    EXPECT_TRUE(get(maker.baseAddress() + "/shutdown", exitRequest).ok());
    // The record was cleared by the reset, so the one entry is the shutdown request, and the
    // refused one never left the client.
    EXPECT_EQ(maker.requests().size(), 1u);
    maker.release();
}

TEST_F(MakerHttp, MultipartPartsArriveInOrderWithTheirNamesAndTypes) {
    FakeLibraryApi maker;
    maker.script(ScriptedReply{200, {}, R"({"success":true})", {}, {}});
    std::string audio = "RIFF";
    // The explicit length is needed: built from the literal alone, the string would end at its
    // first NUL and be empty. The content is 4 + 8 + 100000 = 100012 bytes, with NULs that must
    // survive the transfer.
    audio += std::string("\0\0\0\0WAVE", 8);
    audio += std::string(100000, '\x7f');
    HttpRequest request;
    request.method = "POST";
    request.url = maker.baseAddress() + "/desktop-api/api/library/driftle/embed";
    // Without a file name this is a plain form field, which the fake reports with an empty name;
    // the audio part below has both a name and a type.
    request.form.push_back({"category", "kick", std::nullopt, ""});
    request.form.push_back({"audio", audio, std::string("anchor.wav"), "audio/wav"});
    HttpResult result = HttpClient::create()->perform(request);
    ASSERT_TRUE(result.ok()) << result.error;
    const auto record = maker.requests();
    ASSERT_EQ(record.size(), 1u);
    // The boundary is chosen for each request, so only the text before it can be compared.
    EXPECT_EQ(record[0].header("Content-Type").rfind("multipart/form-data; boundary=", 0), 0u);
    ASSERT_EQ(record[0].parts.size(), 2u);
    EXPECT_EQ(record[0].parts[0].name, "category");
    EXPECT_EQ(record[0].parts[0].content, "kick");
    EXPECT_EQ(record[0].parts[0].filename, "");
    EXPECT_EQ(record[0].parts[1].name, "audio");
    EXPECT_EQ(record[0].parts[1].filename, "anchor.wav");
    EXPECT_EQ(record[0].parts[1].contentType, "audio/wav");
    EXPECT_EQ(record[0].parts[1].content, audio);
}

TEST_F(MakerHttp, TheHelperBridgeSendsTheSecretOnlyToOurOwnListenerAndNeverTheToken) {
    FakeLibraryApi helper;  // a listener of this very process stands in for our child
    helper.script(ScriptedReply{200, {}, R"({"name":"x.wav"})", {}, {}});
    const auto port = static_cast<std::uint16_t>(std::stoi(helper.baseAddress().substr(helper.baseAddress().rfind(':') + 1)));
    ::setenv(common::kAccessTokenVariable, kToken, 1);

    // The peer is valid here, so the missing secret alone stops the call. It is reported in
    // secretFailure, apart from the HTTP result.
    auto noSecret = services::postToHelper({"/snare-lab/load-region", "{}", 5s, 45s, {}}, {::getpid(), port});
    EXPECT_EQ(noSecret.secretFailure, "Local Calix helper is not authorised for this session");
    EXPECT_TRUE(helper.requests().empty());

    const std::string secret(64, 'c');
    ASSERT_EQ(shell::set_calix_local_secret(secret), std::nullopt);
    // Names process 1 as the expected owner while this process holds the port, so the ownership
    // check fails before anything is sent.
    auto stranger = services::postToHelper({"/snare-lab/load-region", "{}", 5s, 45s, {}}, {1, port});
    EXPECT_FALSE(stranger.secretFailure);
    // A wrong owner is reported as a transport failure, so exchangeFailure words it like a helper
    // that cannot be reached.
    EXPECT_EQ(stranger.result.failure, HttpFailure::Transport);
    EXPECT_EQ(services::exchangeFailure(stranger.result, {"Could not reach the local RONDELAY helper", "x"}),
              std::string("Could not reach the local RONDELAY helper: ") + services::kHelperNotOurChild);
    EXPECT_TRUE(helper.requests().empty()) << "the secret went to a listener that is not ours";

    auto ours = services::postToHelper({"/snare-lab/load-region", R"({"region":"body"})", 5s, 45s, {}},
                                       {::getpid(), port});
    ASSERT_TRUE(ours.result.ok()) << ours.result.error;
    EXPECT_EQ(ours.result.response->body, R"({"name":"x.wav"})");
    const auto record = helper.requests();
    // Three calls were made and only the last arrived.
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].path, "/snare-lab/load-region");
    EXPECT_EQ(record[0].header("X-Tessarine-Local-Secret"), secret);
    EXPECT_EQ(record[0].header("Content-Type"), "application/json");
    EXPECT_EQ(record[0].body, R"({"region":"body"})");
    // The account token is in the environment throughout this test, so its absence here shows that
    // the bridge does not add it.
    EXPECT_FALSE(hasAuthorization(record[0]));
    ::unsetenv(common::kAccessTokenVariable);
}

TEST_F(MakerHttp, TheHelperChildDoesNotInheritTheAccessToken) {
    const std::string out = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/helper-env.txt";
    ::setenv(common::kAccessTokenVariable, kToken, 1);
    platform::HelperCommand command;
    command.executable = "/bin/sh";
    // The form with a bare hyphen prints "unset" only if the variable does not exist; an empty one
    // would print nothing. The name is written out here and must stay the same as
    // kAccessTokenVariable, or the check would pass without testing the removal.
    command.arguments = {"-c", "echo \"token=${TESSARINE_ACCESS_TOKEN-unset} secret=$TESSARINE_LOCAL_SECRET\" > " + out};
    command.environment = {{"TESSARINE_LOCAL_SECRET", "s"}};
    command.removedEnvironment = {common::kAccessTokenVariable};
    auto spawned = platform::spawnHelper(command);
    // The first alternative of the result is the running child, which get<0> takes below.
    ASSERT_EQ(spawned.index(), 0u);
    auto child = std::move(std::get<0>(spawned));
    std::string line;
    // The shell writes its file in its own time, so the test polls for up to 300 times 10 ms,
    // about 3 seconds. A file that does not exist yet leaves the line empty and the loop goes on.
    for (int i = 0; i < 300 && line.empty(); ++i) {
        std::this_thread::sleep_for(10ms);
        std::ifstream in(out);
        std::getline(in, line);
    }
    EXPECT_EQ(line, "token=unset secret=s");
    child->kill();
    ::unsetenv(common::kAccessTokenVariable);
}
