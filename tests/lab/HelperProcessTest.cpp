// The helper's process: start-up checks, data folders, the secret guard in
// front of every path, /health and /shutdown, against the real executable.
#include "HelperProcess.h"
#include "LabAudioFixtures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sndfile.h>
#include <future>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

using namespace tessarine::tests;
namespace fs = std::filesystem;

namespace {

// Starts the real helper executable and checks it from outside, by exit code, error output,
// folders on disk and HTTP answers. The start-up tests launch it with chosen environments, some of
// which must make it exit; the HelperGuard tests each talk to a running helper of their own. The
// helper listens on one fixed port, so two cannot serve at once and a test that needs several runs
// them one after another. HOME and TMPDIR must be set, because the strings and paths built from
// them cannot be made from a null pointer.
std::string home() { return std::getenv("HOME"); }

TEST(HelperStartup, SecretIsTrimmedAndNeedsThirtyTwoCharacters)
{
    std::string error;
    // 31 characters inside spaces: refused before any socket is opened.
    int code = runHelperToEnd({{"TESSARINE_LOCAL_SECRET", "   " + std::string(31, 'a') + "   "}}, &error, kHelperGuardMs);
    EXPECT_NE(code, 0);
    EXPECT_NE(error.find("TESSARINE local helper secret is missing or invalid"), std::string::npos) << error;
    // No answer at all is expected here, not an error status: nothing may be listening after the
    // refusal.
    EXPECT_FALSE(helperClient()->Get("/health"));

    // Cleared so that the message of the first run cannot satisfy the check on the second.
    error.clear();
    EXPECT_NE(runHelperToEnd({{"TESSARINE_LOCAL_SECRET", ""}}, &error, kHelperGuardMs), 0);
    EXPECT_NE(error.find("TESSARINE local helper secret is missing or invalid"), std::string::npos) << error;

    // Here 2 + 32 + 1 = 35 characters trim to exactly the minimum of 32. The client sends the
    // trimmed form, so a 200 also shows that the helper compares with the trimmed secret.
    const std::string secret = "  " + std::string(32, 'b') + "\t";
    HelperProcess helper({{"TESSARINE_LOCAL_SECRET", secret}});
    ASSERT_TRUE(helper.start());
    auto result = helperClient()->Get("/health", secretHeaders(std::string(32, 'b')));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
}

// Tries the sources of the data root in order of precedence, with a fresh helper for each case,
// and looks for the folders it creates under the expected root.
TEST(HelperStartup, DataRootPrecedenceAndTilde)
{
    struct Case {
        std::map<std::string, std::string> environment;
        fs::path expectedRoot;
    };
    const std::string id = "com.tonewarden.tessarine-desktop";
    const fs::path scratch = fs::path(std::getenv("TMPDIR"));
    // The explicit folder beats LOCALAPPDATA, has its "~" expanded and is used as it stands, while
    // the other roots get the application id appended. A blank explicit folder counts as unset,
    // and an empty XDG_DATA_HOME falls back to .local/share under the home folder.
    std::vector<Case> cases = {
        {{{"TESSARINE_DESKTOP_DATA_DIR", "~/helper-root"}, {"LOCALAPPDATA", (scratch / "local").string()}},
         fs::path(home()) / "helper-root"},
        {{{"TESSARINE_DESKTOP_DATA_DIR", "   "}, {"LOCALAPPDATA", (scratch / "local").string()}}, scratch / "local" / id},
        {{{"XDG_DATA_HOME", (scratch / "xdg").string()}}, scratch / "xdg" / id},
        {{{"XDG_DATA_HOME", ""}}, fs::path(home()) / ".local" / "share" / id},
    };
    for (const Case& c : cases) {
        HelperProcess helper(c.environment);
        ASSERT_TRUE(helper.start()) << c.expectedRoot;
        EXPECT_TRUE(fs::is_directory(c.expectedRoot / "calix-data" / "previews")) << c.expectedRoot;
        EXPECT_TRUE(fs::is_directory(c.expectedRoot / "calix-data" / "masters")) << c.expectedRoot;
        // Start-up creates the previews and masters folders but must not create this one.
        EXPECT_FALSE(fs::exists(c.expectedRoot / "calix-data" / "artists")) << c.expectedRoot;
        // Frees the port, which the helper of the next case needs.
        helper.kill();
    }
}

TEST(HelperStartup, UncreatableDataFolderStopsTheProcess)
{
    // A regular file stands where the data folder should go, so no directory can be created at or
    // below that path.
    const fs::path blocker = fs::path(std::getenv("TMPDIR")) / "a-file";
    { std::ofstream(blocker) << "x"; }
    std::string error;
    // The secret is valid here, so that the failure comes from the folder and not from the secret
    // check.
    int code = runHelperToEnd({{"TESSARINE_DESKTOP_DATA_DIR", blocker.string()}, {"TESSARINE_LOCAL_SECRET", kTestSecret}},
                              &error, kHelperGuardMs);
    EXPECT_NE(code, 0);
    EXPECT_FALSE(helperClient()->Get("/health"));
}

// The second helper gets a valid secret and differs from a normal start only in that the first one
// holds the port. It must exit with an error rather than stay up without serving.
TEST(HelperStartup, PortTakenEndsWithFailure)
{
    HelperProcess first;
    ASSERT_TRUE(first.start());
    std::string error;
    EXPECT_NE(runHelperToEnd({{"TESSARINE_LOCAL_SECRET", kTestSecret}}, &error, kHelperGuardMs), 0);
}

// Gives each test its own running helper. GoogleTest builds a new fixture object per test, so the
// tests that shut the helper down do not affect the others, and a failed assertion in SetUp skips
// the test body.
class HelperGuard : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(helper.start()); }
    HelperProcess helper;
};

// Runs one table of requests through the guard: the secret is checked before path and method, so
// 404 and 405 are seen only by callers who have it.
TEST_F(HelperGuard, EveryPathNeedsTheSecret)
{
    std::string oneChanged = kTestSecret;
    // Picks a letter that differs from the present one, so the length stays the same and the
    // change lies deep in the secret. A comparison of just the first characters would let it pass.
    oneChanged[40] = oneChanged[40] == 'a' ? 'b' : 'a';
    struct Case {
        const char* what;
        std::string method, path, secret;
        httplib::Headers extra;
        int status;
    };
    // The same unknown path gives 401 with a wrong secret and 404 with the right one, so the
    // answer does not reveal which paths exist. A browser's pre-flight request gets no exemption,
    // even from an allowed origin.
    const std::vector<Case> cases = {
        {"no header", "GET", "/health", "", {}, 401},
        {"one character changed", "GET", "/health", oneChanged, {}, 401},
        {"secret with a suffix", "GET", "/health", kTestSecret + "0", {}, 401},
        {"prefix of the secret", "GET", "/health", kTestSecret.substr(0, 63), {}, 401},
        {"unknown path, wrong secret", "GET", "/no-such-path", oneChanged, {}, 401},
        {"sound-lab route, no secret", "GET", "/snare-lab/categories", "", {}, 401},
        {"shutdown, no secret", "POST", "/shutdown", "", {}, 401},
        {"pre-flight from an allowed origin", "OPTIONS", "/health", "",
         {{"Origin", "http://localhost:1420"}, {"Access-Control-Request-Method", "GET"}}, 401},
        {"unknown path, right secret", "GET", "/no-such-path", kTestSecret, {}, 404},
        {"known path, wrong method", "DELETE", "/health", kTestSecret, {}, 405},
        {"GET of a POST route", "GET", "/snare-lab/load-region", kTestSecret, {}, 405},
        {"right secret", "GET", "/snare-lab/health", kTestSecret, {}, 200},
    };
    for (const Case& c : cases) {
        httplib::Request request;
        request.method = c.method;
        request.path = c.path;
        request.headers = secretHeaders(c.secret);
        // Headers is a multimap, so the extra headers are added beside the secret and replace
        // nothing.
        request.headers.insert(c.extra.begin(), c.extra.end());
        auto result = helperClient()->send(request);
        ASSERT_TRUE(result) << c.what;
        EXPECT_EQ(result->status, c.status) << c.what;
        // A refusal has one fixed body and no cross-origin header; the pre-flight case is the one
        // that would expose such a header, as it names an allowed origin.
        if (c.status == 401) {
            EXPECT_EQ(result->body, R"({"detail":"TESSARINE local helper authentication required"})") << c.what;
            EXPECT_FALSE(result->has_header("Access-Control-Allow-Origin")) << c.what;
        } else if (c.status != 200) {
            // Other errors must be JSON with a "detail" member; a body that is not JSON makes
            // parse throw, which fails the test too.
            EXPECT_EQ(nlohmann::json::parse(result->body).contains("detail"), true) << c.what;
        }
    }
}

TEST_F(HelperGuard, HeaderNameIsCaseInsensitive)
{
    auto result = helperClient()->Get("/health", {{"x-tessarine-local-secret", kTestSecret}});
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
}

TEST_F(HelperGuard, HealthAnswersTheExactBody)
{
    auto result = helperClient()->Get("/health", secretHeaders());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, R"({"status":"ok","service":"tessarine-desktop-calix","version":1})");
}

TEST_F(HelperGuard, CrossOriginHeadersOnlyForAllowedOrigins)
{
    // The development server and the page's own origin on the desktop's app scheme.
    for (const char* origin : {"http://127.0.0.1:1420", "http://localhost:1420", "tessarine://app"}) {
        SCOPED_TRACE(origin);
        auto allowed = helperClient()->Get("/health", {{"X-Tessarine-Local-Secret", kTestSecret}, {"Origin", origin}});
        ASSERT_TRUE(allowed);
        // The origin is echoed by name because browsers reject a "*" here once credentials are
        // allowed.
        EXPECT_EQ(allowed->get_header_value("Access-Control-Allow-Origin"), origin);
        EXPECT_EQ(allowed->get_header_value("Access-Control-Allow-Credentials"), "true");
    }

    // A foreign origin with the right secret is still served: the secret decides on access, and
    // the missing header merely keeps a browser page from reading the answer.
    auto foreign = helperClient()->Get("/health", {{"X-Tessarine-Local-Secret", kTestSecret}, {"Origin", "https://elsewhere.example"}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->status, 200);
    EXPECT_FALSE(foreign->has_header("Access-Control-Allow-Origin"));
}

// Sends only a request head to the helper and answers the head of its reply,
// or what arrived when `guard` ran out.
std::string answerHeadToHeadOnly(const std::string& head, std::chrono::seconds guard)
{
    // A plain socket is used so that the test can declare a body and then send none of it.
    const int connection = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(8010);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test program. A failed connect or a short send leaves the answer empty.
    if (::connect(connection, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::send(connection, head.data(), head.size(), MSG_NOSIGNAL) == (ssize_t) head.size()) {
        const auto giveUp = std::chrono::steady_clock::now() + guard;
        char buffer[4096];
        // The blank line "\r\n\r\n" ends a response head. It is searched for in everything
        // received so far, since it may be split between two reads.
        while (answer.find("\r\n\r\n") == std::string::npos && std::chrono::steady_clock::now() < giveUp) {
            pollfd ready{connection, POLLIN, 0};
            // Waiting in steps of 100 ms lets the loop look at its deadline even when nothing
            // arrives.
            if (::poll(&ready, 1, 100) <= 0)
                continue;
            const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
            // 0 means that the helper closed the connection and a negative value is an error; what
            // arrived before either is still returned.
            if (got <= 0)
                break;
            answer.append(buffer, (std::size_t) got);
        }
    }
    ::close(connection);
    return answer;
}

TEST_F(HelperGuard, LargeBodyWithoutSecretIsRefusedUnread)
{
    // A large body declared and never sent: only a refusal made before the
    // body is read can arrive (the guard is a hang guard, not a speed check).
    const std::string head = "POST /snare-lab/load-region HTTP/1.1\r\nHost: 127.0.0.1:8010\r\n"
                             "Content-Type: application/json\r\nContent-Length: 8388608\r\n\r\n";
    const std::string answer = answerHeadToHeadOnly(head, std::chrono::seconds(30));
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 401 ")) << "answered: " << answer;
    // The abandoned request must not leave the helper stuck, so a normal one has to succeed
    // afterwards.
    auto healthy = helperClient()->Get("/health", secretHeaders());
    ASSERT_TRUE(healthy);
    EXPECT_EQ(healthy->status, 200);
}

TEST_F(HelperGuard, ChunkedBodiesAreRefusedUnread)
{
    // A body without a declared length would pass the payload cap: refused before it is read.
    const std::string body = R"({"artist":"A","region":"body","audio_base64":""})";
    // This form of Post takes no length, so httplib sends the body chunked. The provider is called
    // again with the offset reached: the first call writes the whole body, and the next finds
    // offset equal to body.size() and ends it.
    auto chunked = helperClient()->Post(
        "/snare-lab/load-region", secretHeaders(),
        [&](size_t offset, httplib::DataSink& sink) {
            if (offset < body.size())
                sink.write(body.data() + offset, body.size() - offset);
            else
                sink.done();
            return true;
        },
        "application/json");
    // Either the refusal arrives or the connection is cut before the body is read.
    if (chunked) {
        EXPECT_EQ(chunked->status, 411);
        EXPECT_EQ(chunked->body, R"({"detail":"Length Required"})");
    }
    auto healthy = helperClient()->Get("/health", secretHeaders());
    ASSERT_TRUE(healthy);
    EXPECT_EQ(healthy->status, 200);
    // The same body with its length is read as usual.
    auto declared = helperClient()->Post("/snare-lab/load-region", secretHeaders(), body, "application/json");
    ASSERT_TRUE(declared);
    // Whether this body is otherwise acceptable does not matter here; the length check alone must
    // not refuse it.
    EXPECT_NE(declared->status, 411);
}

TEST_F(HelperGuard, ShutdownAnswersAndTheProcessEnds)
{
    auto result = helperClient()->Post("/shutdown", secretHeaders(), "", "application/json");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(result->body, R"({"status":"shutting_down"})");
    // The wait is bounded, so a helper that answers but never exits fails the test instead of
    // hanging it.
    std::optional<int> code = helper.waitForExit(kHelperGuardMs);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0);
    EXPECT_FALSE(helperClient()->Get("/health", secretHeaders()));
}

TEST_F(HelperGuard, ShutdownWithoutContentLengthStillWorks)
{
    // Raw request: no Content-Length and no body at all.
    httplib::Request request;
    request.method = "POST";
    request.path = "/shutdown";
    request.headers = secretHeaders();
    auto result = helperClient()->send(request);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_TRUE(helper.waitForExit(kHelperGuardMs).has_value());
}

// Two promises fix the order of events across the threads: half the body sent, /shutdown answered,
// the rest sent. The interrupted request must still end with 200 before the helper exits.
TEST_F(HelperGuard, ShutdownLetsARunningRequestFinish)
{
    nlohmann::json request;
    request["artist"] = "Slow";
    request["category"] = "snare";
    request["region"] = "body";
    // The audio is long so that half of the request is far larger than the 32 KiB send buffer set
    // below.
    request["audio_base64"] = wavBase64(sineAudio(44100, 44100 * 10, 2, 220.0, 0.5), SF_FORMAT_PCM_24);
    const std::string body = request.dump();
    // The first half of the body goes out, then /shutdown, then the rest. The
    // client's send buffer is small and fixed, so the first half can only have
    // gone out once the helper has been reading this request: it is surely
    // running when the helper is told to stop. (With the kernel's grown
    // buffers, the whole half could sit unread while the request still waited
    // for a worker, and a stopping server drops a connection it has not begun.)
    std::promise<void> stopAnswered;
    std::shared_future<void> resume = stopAnswered.get_future().share();
    std::promise<void> halfSent;
    // Post blocks until its answer arrives, so it runs on a thread of its own. It uses the locals
    // by reference, and they stay alive because the future is declared after the promises and its
    // destructor waits for the thread.
    auto running = std::async(std::launch::async, [&] {
        const size_t half = body.size() / 2;
        auto client = helperClient();
        client->set_socket_options([](int socket) {
            const int bytes = 32 * 1024;
            ::setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
        });
        // httplib passes the offset sent so far and the bytes remaining, and the provider may
        // write fewer. With a body of 1001 bytes, half is 500: the first call writes 500, the
        // second starts at offset 500, waits and writes the other 501.
        return client->Post(
            "/snare-lab/load-region", secretHeaders(), body.size(),
            [&, sentHalf = false](size_t offset, size_t length, httplib::DataSink& sink) mutable {
                if (offset < half) {
                    sink.write(body.data() + offset, std::min(length, half - offset));
                    return true;
                }
                // set_value() throws when called a second time, so the flag keeps the signal and
                // the wait to one call.
                if (!sentHalf) {
                    sentHalf = true;
                    halfSent.set_value();
                    resume.wait();
                }
                sink.write(body.data() + offset, std::min(length, body.size() - offset));
                return true;
            },
            "application/json");
    });
    halfSent.get_future().wait();
    auto stop = helperClient()->Post("/shutdown", secretHeaders(), "", "application/json");
    // Set before the assertion on stop: if that failed first, the early return would wait in the
    // future's destructor for a thread still blocked on resume, and the test would hang.
    stopAnswered.set_value();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->status, 200);
    // Joins the request's result before the exit check, so the helper is known to have answered it
    // in full.
    auto finished = running.get();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->status, 200);
    EXPECT_TRUE(helper.waitForExit(kHelperGuardMs).has_value());
}

} // namespace
