// The account session and desktop_token_balance through the command
// registry, against a loopback fake of the maker web host.
#include "AccessToken.h"
#include "FakeLibraryApi.h"
#include "EnvisiaSound.h"
#include "ServicesRoom.h"
#include "TokenBalance.h"
#include "desktop/shell/CommandHarness.h"
#include "platform/HttpClient.h"
#include "service_address/ServiceAddress.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace tessarine;
using fakes::FakeLibraryApi;
using fakes::ScriptedReply;

namespace {

constexpr const char* kToken = "wallet-token-123";

// Runs the commands through a real registry and real task pools, with separate fakes for the web
// and API hosts so that a request to the wrong one shows.
class TokenBalance : public ::testing::Test {
protected:
    // Without the two session variables no session bus is found, which keeps the tests away from
    // the secret store of whoever runs them. The token comes from the environment unless a test
    // removes it.
    void SetUp() override {
        platform::HttpClient::resetAbortForTesting();
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::unsetenv("XDG_RUNTIME_DIR");
        ::setenv(common::kAccessTokenVariable, kToken, 1);
        ::setenv(common::kMakerWebBaseVariable, web.baseAddress().c_str(), 1);
        ::setenv(common::kMakerApiBaseVariable, api.baseAddress().c_str(), 1);
        web.expectToken(kToken);
        api.expectToken(kToken);
        pools = platform::TaskPools::createDefault();
        // Registration goes through the room, which fills the registry and the step lists; the
        // exit steps run by a later test are the ones collected here.
        room.emplace(registry, setupSteps, exitSteps);
        services::registerServicesRoom(*room);
    }
    void TearDown() override {
        // A test's lookup may refer to locals of that test, which are gone by now, so it is
        // dropped before anything else.
        services::setSecretStoreLookupForTesting({});
        pools.stop();
        for (const char* name : {common::kAccessTokenVariable, common::kMakerWebBaseVariable, common::kMakerApiBaseVariable})
            ::unsetenv(name);
    }

    // Sends the command and waits for its answer. Of the environment only the pools are given, as
    // the command has to do its blocking work there.
    testing_support::Answer balance() {
        return *testing_support::call(registry, "desktop_token_balance", platform::Json::object(),
                                      shell::CommandEnvironment{nullptr, &pools, nullptr});
    }

    FakeLibraryApi web, api;
    platform::TaskPools pools;
    shell::CommandRegistry registry;
    std::vector<shell::SetupStep> setupSteps;
    std::vector<shell::ExitStep> exitSteps;
    // Declared last and so destroyed first, before the registry and the step lists it was built
    // on.
    std::optional<shell::DesktopRoom> room;
};

}  // namespace

TEST_F(TokenBalance, DecodesTheWalletAnswer) {
    struct Case {
        const char* body;
        const char* answer;  // the command's JSON, or its message
        bool ok;
    };
    // Values must be integers within the signed 64-bit range: both extremes pass, while
    // 9223372036854775808, one above the maximum, fails like 12.5 or "12". A repeated field is an
    // error instead of the last one winning. Unknown fields are dropped.
    for (const Case& c : std::vector<Case>{
             {R"({"balance":12,"free_balance":2,"paid_balance":10})",
              R"({"balance":12,"free_balance":2,"paid_balance":10})", true},
             {R"({"paid_balance":-3,"extra":"x","free_balance":9223372036854775807,"balance":-9223372036854775808})",
              R"({"balance":-9223372036854775808,"free_balance":9223372036854775807,"paid_balance":-3})", true},
             {R"({"balance":12,"free_balance":2})",
              "The token wallet returned an invalid response: missing field `paid_balance`", false},
             {R"({"balance":12.5,"free_balance":2,"paid_balance":10})",
              "The token wallet returned an invalid response: invalid type for `balance`: expected a signed 64-bit integer",
              false},
             {R"({"balance":9223372036854775808,"free_balance":2,"paid_balance":10})",
              "The token wallet returned an invalid response: invalid type for `balance`: expected a signed 64-bit integer",
              false},
             {R"({"balance":"12","free_balance":2,"paid_balance":10})",
              "The token wallet returned an invalid response: invalid type for `balance`: expected a signed 64-bit integer",
              false},
             {R"({"balance":1,"balance":2,"free_balance":2,"paid_balance":10})",
              "The token wallet returned an invalid response: duplicate field `balance`", false},
             {"<html>maintenance</html>", "The token wallet returned an invalid response: the answer is not valid JSON",
              false},
             {"[12,2,10]", "The token wallet returned an invalid response: the answer is not a JSON object", false},
         }) {
        web.reset();
        web.expectToken(kToken);
        web.script(ScriptedReply{200, {{"Content-Type", "application/json"}}, c.body, {}, {}});
        auto answer = balance();
        EXPECT_EQ(answer.ok, c.ok) << c.body << " -> " << answer.payload;
        // Compared as text, so the order of the fields counts too: balance, free, paid, whatever
        // order the wallet used.
        EXPECT_EQ(answer.payload, c.answer) << c.body;
    }
    // Each round resets the fake, so this record holds only the request of the last case.
    const auto record = web.requests();
    ASSERT_FALSE(record.empty());
    EXPECT_EQ(record[0].method, "GET");
    EXPECT_EQ(record[0].path, "/wp-json/tessarine-desktop/v1/token-balance");
    EXPECT_EQ(record[0].header("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_TRUE(record[0].body.empty());
    EXPECT_TRUE(api.requests().empty()) << "the balance is read from the web host only";
}

TEST_F(TokenBalance, FailuresAreTheCommandsOwnMessages) {
    // Lifts the token check, so that the 401 received is the scripted one and not the fake's own.
    web.expectToken(std::nullopt);
    web.script(ScriptedReply{401, {}, "", {}, {}});
    EXPECT_EQ(balance().payload, "Token balance request failed (401 Unauthorized): ");
    web.reset();
    web.script(ScriptedReply{503, {}, "  wallet down\n", {}, {}});
    EXPECT_EQ(balance().payload, "Token balance request failed (503 Service Unavailable): wallet down");

    // The fake's own 401 for a token it does not expect.
    web.reset();
    web.expectToken("someone-else");
    EXPECT_EQ(balance().payload, "Token balance request failed (401 Unauthorized): ");

    ::setenv(common::kMakerWebBaseVariable, "http://wallet.example.com", 1);
    // A plain http address on a remote host is refused as a setting, and the message names the
    // variable to correct.
    auto refused = balance();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.payload.rfind("Could not contact the TESSARINE token wallet: The setting TESSARINE_MAKER_WEB_BASE", 0), 0u)
        << refused.payload;

    // Nothing is expected to listen on this loopback port. The text of the connection error varies
    // with the system, so only the opening words are checked.
    const std::string closedPort = "http://127.0.0.1:9";
    ::setenv(common::kMakerWebBaseVariable, closedPort.c_str(), 1);
    auto unreachable = balance();
    EXPECT_EQ(unreachable.payload.rfind("Could not contact the TESSARINE token wallet: ", 0), 0u) << unreachable.payload;
}

TEST_F(TokenBalance, WithoutATokenTheProducerIsAskedToSignInAndNothingIsSent) {
    // An empty value and one of only blanks count as no token, the same as the variable being
    // unset further down.
    for (const char* value : {"", "   "}) {
        ::setenv(common::kAccessTokenVariable, value, 1);
        auto answer = balance();
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.payload, services::kSignInMessage);
    }
    ::unsetenv(common::kAccessTokenVariable);
    EXPECT_EQ(balance().payload, services::kSignInMessage);
    EXPECT_TRUE(web.requests().empty());
}

TEST_F(TokenBalance, AMalformedTokenIsRefusedBeforeAnyRequest) {
    // A line break inside the value would start a new header line. Inner spaces, tabs and bytes
    // outside ASCII are refused as well, before a request is built.
    for (const char* value : {"abc\r\nX-Injected: 1", "two words", "caf\xc3\xa9", "tab\tinside"}) {
        ::setenv(common::kAccessTokenVariable, value, 1);
        auto answer = balance();
        EXPECT_EQ(answer.payload, services::kMalformedTokenMessage) << value;
        EXPECT_EQ(answer.payload.find(value), std::string::npos) << "the token must never reach a message";
    }
    EXPECT_TRUE(web.requests().empty());
    // White space around a pasted token is not part of it.
    ::setenv(common::kAccessTokenVariable, "  wallet-token-123\n", 1);
    web.script(ScriptedReply{200, {}, R"({"balance":1,"free_balance":0,"paid_balance":1})", {}, {}});
    // The fake still expects the bare token and answers 401 to anything else, so success shows
    // that the trimmed value was sent.
    EXPECT_TRUE(balance().ok);
}

TEST_F(TokenBalance, TheSecretStoreServesWhenTheSettingIsAbsentAndRunsOnTheBlockingPool) {
    ::unsetenv(common::kAccessTokenVariable);
    // A default-constructed id stands for no thread. The first check below therefore proves that
    // the lookup ran, the second that it didn't run on the calling thread.
    std::thread::id lookupThread;
    services::setSecretStoreLookupForTesting([&]() -> std::optional<std::string> {
        lookupThread = std::this_thread::get_id();
        return std::string(kToken);
    });
    web.script(ScriptedReply{200, {}, R"({"balance":5,"free_balance":5,"paid_balance":0})", {}, {}});
    auto answer = balance();
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.json()["balance"], 5);
    EXPECT_NE(lookupThread, std::thread::id());
    EXPECT_NE(lookupThread, std::this_thread::get_id());
    // The lookup and the request share one blocking thread. A lookup handed to the pool as a job
    // of its own would raise the count to 2, and with a full pool the outer job could wait for it
    // forever.
    EXPECT_EQ(pools.blocking->threadCount(), 1u) << "the lookup took a second blocking thread";

    services::setSecretStoreLookupForTesting([]() -> std::optional<std::string> { return std::nullopt; });
    EXPECT_EQ(balance().payload, services::kSignInMessage);
    // Without a session bus the system's own store is never asked.
    services::setSecretStoreLookupForTesting({});
    // Both session variables were removed in SetUp, so the read ends with the sign-in message
    // instead of reaching the system's store.
    EXPECT_FALSE(services::sessionBusAvailable());
    EXPECT_EQ(std::get<1>(services::readAccessTokenBlocking()), services::kSignInMessage);
}

TEST_F(TokenBalance, AStalledWalletEndsWhenTheApplicationExits) {
    ScriptedReply stalled{200, {}, "{}", {}, {}};
    // Holds back even the status line, so the command hangs waiting for the head of the answer.
    stalled.stallHead = true;
    web.script(stalled);
    auto responder = std::make_shared<testing_support::CapturingResponder>();
    platform::Invocation invocation("desktop_token_balance", platform::Json::object(), responder);
    // Dispatched without waiting, since this thread has to run the exit steps while the command
    // hangs.
    ASSERT_TRUE(registry.dispatch(invocation, shell::CommandEnvironment{nullptr, &pools, nullptr}));
    // The request must have arrived first; otherwise the exit could come before it was sent and no
    // stalled read would be tested.
    ASSERT_TRUE(web.waitForRequests(1, std::chrono::seconds(5)));
    platform::ManagedStates states;
    shell::runExitSteps(exitSteps, states);
    // The fake is still holding its answer here, so the reply can come only from the exit steps
    // ending the request.
    const auto answer = responder->wait();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.payload.rfind("Could not contact the TESSARINE token wallet: ", 0), 0u) << answer.payload;
    web.release();
}

TEST_F(TokenBalance, StalledReadsHoldNoOtherCommand) {
    // More stalled reads than the task pool has workers on any machine here.
    constexpr int kStalled = 12;
    ScriptedReply stalled{200, {}, R"({"balance":1,"free_balance":1,"paid_balance":0})", {}, {}};
    stalled.stallHead = true;
    for (int i = 0; i < kStalled; ++i) web.script(stalled);
    // Served thirteenth, after the twelve stalled ones. Its balance of 7 tells it apart from their
    // 1.
    web.script(ScriptedReply{200, {}, R"({"balance":7,"free_balance":7,"paid_balance":0})", {}, {}});
    services::registerEnvisiaCommand(*room);
    // Releases the fake on an early return from an ASSERT_ too, so TearDown doesn't stop the pools
    // with reads still held. On the normal path release runs twice.
    struct ReleaseAtEnd {
        FakeLibraryApi& fake;
        ~ReleaseAtEnd() { fake.release(); }
    } releaseAtEnd{web};
    const shell::CommandEnvironment env{nullptr, &pools, nullptr};
    auto dispatch = [&](const char* name, platform::Json args) { return testing_support::send(registry, name, std::move(args), env); };
    constexpr auto kHangGuard = std::chrono::seconds(30);

    std::vector<std::shared_ptr<testing_support::CapturingResponder>> reads;
    for (int i = 0; i < kStalled; ++i) reads.push_back(dispatch("desktop_token_balance", platform::Json::object()));
    // Reads that queued behind a limited set of workers would never all arrive, because none of
    // them finishes before the release.
    EXPECT_TRUE(web.waitForRequests(kStalled, kHangGuard)) << "every read is under way at once";

    // An empty prompt is refused before any network use, so the only thing that could delay this
    // answer is a lack of free threads.
    auto empty = dispatch("generate_envisia_sound", {{"prompt", ""}, {"duration", 4}})->waitFor(kHangGuard);
    ASSERT_TRUE(empty) << "a command that needs no network waited for the stalled reads";
    EXPECT_FALSE(empty->ok);
    EXPECT_EQ(empty->payload, "ENVISIA prompt is empty.");

    auto another = dispatch("desktop_token_balance", platform::Json::object())->waitFor(kHangGuard);
    ASSERT_TRUE(another) << "a second network command waited for the stalled reads";
    ASSERT_TRUE(another->ok) << another->payload;
    EXPECT_EQ(another->json()["balance"], 7);
    // Still no answer counted, which proves that the two commands above finished while the twelve
    // reads were held, not after them.
    for (auto& read : reads) EXPECT_EQ(read->current().count, 0) << "the stalled reads are still held";

    web.release();
    for (auto& read : reads) {
        // After the release each read must still get its own proper answer: being held is not a
        // failure.
        auto answer = read->waitFor(kHangGuard);
        ASSERT_TRUE(answer) << "hang guard";
        EXPECT_EQ(answer->json()["balance"], 1) << answer->payload;
    }
}

TEST_F(TokenBalance, ThePageLearnsTheApiHost) {
    auto answer = testing_support::call(registry, "desktop_maker_api_base");
    ASSERT_TRUE(answer->ok) << answer->payload;
    // The answer is a bare JSON string, not an object. The refused address below yields an error
    // naming the variable, so the page never receives that host.
    EXPECT_EQ(answer->json(), api.baseAddress());
    ::setenv(common::kMakerApiBaseVariable, "http://api.example.com", 1);
    auto refused = testing_support::call(registry, "desktop_maker_api_base");
    EXPECT_FALSE(refused->ok);
    EXPECT_NE(refused->payload.find("TESSARINE_MAKER_API_BASE"), std::string::npos);
}
