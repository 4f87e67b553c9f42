// Whole exchanges with the maker through a network proxy that tunnels: the
// maker is a TLS fake under a remote host name, its certificate signed by a
// certificate authority made for this run, which only this test's client
// trusts. What the maker answers must be read from the maker's own head, not
// from the proxy's, and the proxy must never see the token.
#include "MakerTestSupport.h"
#include "TunnellingProxy.h"

#include "services/EnvisiaSound.h"
#include "services/ProtectedLibraryDraw.h"

#include <cctype>
#include <cstdlib>
#include <fstream>

using namespace tessarine;
using namespace tessarine::testing_support;
using fakes::ScriptedReply;
using platform::HttpClient;

namespace {

constexpr const char* kMakerHost = "maker.tessarine.test";
const char* const kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};

struct TestAuthority {
    std::string authority, certificate, key;
};

// A certificate authority and a certificate for the maker's host name signed by it.
TestAuthority makeTestAuthority() {
    const std::string folder = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/tunnel-tls";
    std::filesystem::create_directories(folder);
    TestAuthority made{folder + "/authority.pem", folder + "/maker.pem", folder + "/maker-key.pem"};
    { std::ofstream(folder + "/maker.ext") << "subjectAltName=DNS:" << kMakerHost << "\n"; }
    const std::string quiet = " >/dev/null 2>&1";
    const std::string commands[] = {
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj '/CN=Tessarine test authority' -keyout " + folder +
            "/authority-key.pem -out " + made.authority,
        "openssl req -newkey rsa:2048 -nodes -subj /CN=" + std::string(kMakerHost) + " -keyout " + made.key +
            " -out " + folder + "/maker.csr",
        "openssl x509 -req -days 1 -in " + folder + "/maker.csr -CA " + made.authority + " -CAkey " + folder +
            "/authority-key.pem -CAcreateserial -extfile " + folder + "/maker.ext -out " + made.certificate,
    };
    for (const std::string& command : commands) EXPECT_EQ(std::system((command + quiet).c_str()), 0) << command;
    return made;
}

std::string lowerCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class MakerThroughTunnel : public MakerServiceTest {
protected:
    void SetUp() override {
        MakerServiceTest::SetUp();
        authority = makeTestAuthority();
        point(std::make_unique<fakes::FakeLibraryApi>(authority.certificate, authority.key));
        maker->expectToken(kTestToken);
        const std::string base = maker->baseAddress();
        const auto port = static_cast<std::uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
        proxy = std::make_unique<fakes::TunnellingProxy>(port);
        // The maker by a remote name: only the proxy knows where it is.
        ::setenv("TESSARINE_MAKER_API_BASE", ("https://" + std::string(kMakerHost) + ":" + std::to_string(port)).c_str(), 1);
        for (const char* name : kProxyVariables) ::setenv(name, proxy->address().c_str(), 1);
        ::unsetenv("no_proxy");
        ::unsetenv("NO_PROXY");
        trustTestAuthority(true);
    }
    void TearDown() override {
        HttpClient::setTestHooks({});
        for (const char* name : kProxyVariables) ::unsetenv(name);
        MakerServiceTest::TearDown();
    }
    void trustTestAuthority(bool trusted) {
        HttpClient::TestHooks hooks;
        if (trusted) hooks.certificateAuthorities = authority.authority;
        HttpClient::setTestHooks(hooks);
    }
    void replyOn(const std::string& route, ScriptedReply reply) {
        maker->reset();
        maker->expectToken(kTestToken);
        maker->script(route, std::move(reply));
    }

    TestAuthority authority;
    std::unique_ptr<fakes::TunnellingProxy> proxy;
};

}  // namespace

TEST_F(MakerThroughTunnel, AnswersAreTheMakersOwnAndTheProxySeesNoToken) {
    const std::string envisia = std::string("POST ") + services::kEnvisiaPath;

    // A result: its name and balance come from the maker's head.
    replyOn(envisia, {200, {{"X-Tessarine-Name", "Deep_Kick.wav"}, {"X-Tessarine-Token-Balance", "41"}}, smallWav(), {}, {}});
    auto made = services::generate_envisia_sound(pools, "deep kick", 4);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->name, "Deep_Kick.wav");
    EXPECT_EQ(made->tokenBalance, 41);
    ASSERT_EQ(maker->requests().size(), 1u) << "the request went through the tunnel to the maker";

    // A refusal is the maker's status, worded as the Part's status message.
    replyOn(envisia, {402, {}, "Not enough tokens", {}, {}});
    EXPECT_EQ(errorOf(services::generate_envisia_sound(pools, "deep kick", 4)),
              "ENVISIA failed (402 Payment Required): Not enough tokens");

    // A library draw keeps its sample id.
    replyOn(std::string("POST ") + services::kProtectedDrawPath,
            {200, {{"X-Tessarine-Sample-Id", "4242"}}, smallWav(), {}, {}});
    services::AccessToken token(kTestToken);
    auto drawn = services::drawProtectedLibraryAudio("Kit", "kick", token);
    ASSERT_EQ(drawn.index(), 0u) << (drawn.index() == 2 ? std::get<2>(drawn) : "dropped");
    EXPECT_EQ(std::get<0>(drawn).sampleId, 4242);

    const auto seen = proxy->connections();
    ASSERT_EQ(seen.size(), 3u) << "every exchange went through the proxy";
    for (const auto& connection : seen) {
        const std::string expected = "CONNECT " + std::string(kMakerHost) + ":";
        EXPECT_TRUE(connection.head.starts_with(expected)) << connection.head;
        ASSERT_FALSE(connection.tunnel.empty());
        EXPECT_EQ(connection.tunnel[0], '\x16') << "the tunnel carries TLS from its first byte";
        for (const std::string& bytes : {connection.head, connection.tunnel}) {
            EXPECT_EQ(bytes.find(kTestToken), std::string::npos) << "the token reached the proxy";
            EXPECT_EQ(lowerCase(bytes).find("authorization"), std::string::npos);
            EXPECT_EQ(bytes.find(services::kEnvisiaPath), std::string::npos);
        }
    }
}

TEST_F(MakerThroughTunnel, ATlsFailurePastTheProxyIsAContactFailure) {
    replyOn(std::string("POST ") + services::kEnvisiaPath, {200, {}, smallWav(), {}, {}});
    trustTestAuthority(false);  // the maker's certificate is now from an unknown authority
    const std::string error = errorOf(services::generate_envisia_sound(pools, "deep kick", 4));
    EXPECT_TRUE(error.starts_with("Could not contact the ENVISIA service: ")) << error;
    EXPECT_TRUE(maker->requests().empty());
    EXPECT_EQ(proxy->connections().size(), 1u);
}
