// The pure rules of the maker layer: settings, message forms, answer
// headers, path names, the page policy and the wider argument decoders.
#include "AnswerHeaders.h"
#include "ServiceMessages.h"
#include "platform/PathNames.h"
#include "service_address/ServiceAddress.h"
#include "shell/ArgumentSchema.h"
#include "shell/Run.h"
#include "desktop/shell/CommandHarness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

using namespace tessarine;
using platform::HttpFailure;
using platform::HttpResponse;
using platform::HttpResult;

namespace {

// The response is filled even when a failure is given. That models an answer whose head arrived,
// so its status is known, but whose body could not be read or was too long. A transport failure
// has no response and is built by hand where it is needed.
HttpResult answered(long status, std::string body, HttpFailure failure = HttpFailure::None) {
    HttpResult result;
    result.failure = failure;
    result.response.emplace();
    result.response->status = status;
    result.response->body = std::move(body);
    return result;
}

HttpResponse withHeader(const std::string& name, const std::string& value) {
    HttpResponse head;
    head.status = 200;
    head.headers.emplace_back(name, value);
    return head;
}

}  // namespace

// Each row is parsed on its own. An accepted base is compared in its normalised form, and a
// refused one must leave an explanation in the error text.
TEST(MakerSettings, BaseAddressRules) {
    struct Case {
        const char* text;
        bool accepted;
        const char* address;  // url("") of the accepted base
    };
    for (const Case& c : std::vector<Case>{
             {"https://API.Example.com/", true, "https://api.example.com"},
             {"  https://api.example.com:443/v2//  ", true, "https://api.example.com:443/v2"},
             {"HTTP://127.0.0.1:9000", true, "http://127.0.0.1:9000"},
             {"http://LOCALHOST:1", true, "http://localhost:1"},
             {"http://[::1]:8080/base", true, "http://[::1]:8080/base"},
             {"http://10.0.0.1", false, ""},
             {"http://127.0.0.256", false, ""},
             {"http://127.0.0", false, ""},
             {"http://[::2]", false, ""},
             {"https://user:pw@api.example.com", false, ""},
             {"https://api.example.com/?q=1", false, ""},
             {"https://api.example.com/#top", false, ""},
             {"https://api.example.com:0", false, ""},
             {"https://api.example.com:65536", false, ""},
             {"https://api.example.com:80x", false, ""},
             {"https://api example.com", false, ""},
             {"https://", false, ""},
             {"ws://127.0.0.1", false, ""},
             {"api.example.com", false, ""},
         }) {
        // Declared inside the loop so that text left by one refusal cannot satisfy the check for
        // the next.
        std::string error;
        auto base = common::parseServiceBase(c.text, error);
        EXPECT_EQ(base.has_value(), c.accepted) << c.text << ": " << error;
        if (base) {
            EXPECT_EQ(base->url(""), c.address) << c.text;
        } else {
            EXPECT_FALSE(error.empty()) << c.text;
        }
    }
}

// One setting is unset and the other holds just blanks, and both must fall back to the defaults. A
// setting that is present but unacceptable is refused instead, with no fallback.
TEST(MakerSettings, UnsetOrBlankGivesTheMakersHostsAndARefusalNamesTheSetting) {
    std::string error;
    ::unsetenv(common::kMakerApiBaseVariable);
    ::setenv(common::kMakerWebBaseVariable, "   ", 1);
    // Comparing with the constant also requires the default to be written in normalised form
    // already, since url("") gives the parsed address back.
    EXPECT_EQ(common::makerApiBase(error)->url(""), common::kDefaultMakerApiBase);
    EXPECT_EQ(common::makerWebBase(error)->url(""), common::kDefaultMakerWebBase);
    ::setenv(common::kMakerWebBaseVariable, "http://maker.example.com", 1);
    EXPECT_FALSE(common::makerWebBase(error));
    // The message has to name the variable and mention loopback, so that the user learns which
    // setting to change and why plain http was refused.
    EXPECT_NE(error.find("TESSARINE_MAKER_WEB_BASE"), std::string::npos) << error;
    EXPECT_NE(error.find("loopback"), std::string::npos) << error;
    ::unsetenv(common::kMakerWebBaseVariable);
}

// The first part covers the wording for a given status, the second the choice between a contact
// failure, a status failure and no failure at all.
TEST(MakerMessages, StatusAndTransportForms) {
    using services::DetailForm;
    struct Case {
        HttpResult result;
        DetailForm form;
        // Stands in for the detail when the body could not be read; a body that was read but is
        // empty does not use it.
        const char* unreadable;
        const char* expected;
    };
    std::vector<Case> cases;
    // An empty body that was read properly gives an empty detail, so the message ends in a colon
    // and a space.
    cases.push_back({answered(401, ""), DetailForm::Trimmed, services::kNoErrorDetailsSentence,
                     "Token balance request failed (401 Unauthorized): "});
    cases.push_back({answered(500, "  busy \n"), DetailForm::Trimmed, services::kNoErrorDetailsSentence,
                     "Token balance request failed (500 Internal Server Error): busy"});
    // Trimming covers Unicode blanks too: here an ideographic space in front and a no-break space
    // behind.
    cases.push_back({answered(500, "\u3000busy\u00a0"), DetailForm::Trimmed, services::kNoErrorDetails,
                     "Token balance request failed (500 Internal Server Error): busy"});
    // The form that keeps the body as received leaves its leading space, hence two spaces after
    // the colon, and its final line break.
    cases.push_back({answered(404, " {\"detail\":\"x\"}\n"), DetailForm::AsReceived, services::kNoErrorDetails,
                     "Token balance request failed (404 Not Found):  {\"detail\":\"x\"}\n"});
    // A status without a known reason phrase still gets a message, with a placeholder where the
    // phrase would stand.
    cases.push_back({answered(599, "odd"), DetailForm::Trimmed, services::kNoErrorDetails,
                     "Token balance request failed (599 <unknown status code>): odd"});
    // A redirect status that reaches this layer is worded like any other refusal.
    cases.push_back({answered(302, ""), DetailForm::Trimmed, services::kNoErrorDetails,
                     "Token balance request failed (302 Found): "});
    // The body failed while being read, so the caller's sentence replaces it. This row passes the
    // form without a full stop and the next one the form with it, which shows that the text is
    // used exactly as given.
    cases.push_back({answered(502, "", HttpFailure::BodyRead), DetailForm::Trimmed, services::kNoErrorDetails,
                     "Token balance request failed (502 Bad Gateway): No error details were returned"});
    cases.push_back({answered(503, "", HttpFailure::OverCap), DetailForm::Trimmed, services::kNoErrorDetailsSentence,
                     "Token balance request failed (503 Service Unavailable): No error details were returned."});
    // The byte 0xff is not valid UTF-8 and becomes U+FFFD, the replacement character, while the
    // text around it is kept.
    cases.push_back({answered(400, "bad \xff byte"), DetailForm::Trimmed, services::kNoErrorDetails,
                     "Token balance request failed (400 Bad Request): bad \xef\xbf\xbd byte"});
    for (const Case& c : cases) {
        EXPECT_EQ(services::statusFailureMessage("Token balance request failed", c.result, c.form, c.unreadable),
                  c.expected);
    }

    // No response is set, so there is no status to report and the message is the contact sentence
    // followed by the transport's own error.
    HttpResult transport;
    transport.failure = HttpFailure::Transport;
    transport.error = "Couldn't connect to server";
    const services::ExchangeMessages messages{"Could not contact the TESSARINE token wallet", "Token balance request failed"};
    EXPECT_EQ(services::exchangeFailure(transport, messages),
              "Could not contact the TESSARINE token wallet: Couldn't connect to server");
    EXPECT_EQ(services::exchangeFailure(answered(418, "tea"), messages),
              "Token balance request failed (418 I'm a teapot): tea");
    // An empty optional means there is no failure to report, and a 2xx with no body counts as
    // success.
    EXPECT_EQ(services::exchangeFailure(answered(204, ""), messages), std::nullopt);
    // A 2xx whose body failed is left to the caller's own body message.
    EXPECT_EQ(services::exchangeFailure(answered(200, "", HttpFailure::BodyRead), messages), std::nullopt);
}

// Both headers are run through the same table, so their number rules must stay the same.
TEST(MakerHeaders, TokenBalanceAndSampleId) {
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    struct Case {
        const char* value;
        std::optional<std::int64_t> expected;
    };
    // A value is one optional sign followed by ASCII digits and nothing else, within the signed
    // 64-bit range. The largest value passes and the next one up gives nothing rather than
    // wrapping or being clamped. Blanks, fractions (even 12.0) and exponents are refused, as are
    // the two Arabic-Indic digits in the last row.
    for (const Case& c : std::vector<Case>{
             {"12", 12},
             {"+12", 12},
             {"-7", -7},
             {"0", 0},
             {"9223372036854775807", max},
             {"-9223372036854775808", min},
             {"9223372036854775808", std::nullopt},
             {"-9223372036854775809", std::nullopt},
             {"12.5", std::nullopt},
             {"12.0", std::nullopt},
             {"-", std::nullopt},
             {"+", std::nullopt},
             {"", std::nullopt},
             {"1 2", std::nullopt},
             {"\t12", std::nullopt},
             {"++1", std::nullopt},
             {"1e3", std::nullopt},
             {"\xd9\xa1\xd9\xa2", std::nullopt},
         }) {
        EXPECT_EQ(services::tokenBalanceHeader(withHeader("X-Tessarine-Token-Balance", c.value)), c.expected)
            << "'" << c.value << "'";
        // This name is in lower case while the balance header above has capitals, and both must be
        // found.
        EXPECT_EQ(services::sampleIdHeader(withHeader("x-tessarine-sample-id", c.value)), c.expected) << c.value;
    }
    EXPECT_EQ(services::tokenBalanceHeader(withHeader("x-other", "12")), std::nullopt);
}

// Names from the maker are cut down to their last path component, so a header cannot name another
// folder.
TEST(MakerHeaders, ResultAndSourceNames) {
    struct Case {
        const char* value;
        std::optional<std::string> expected;
    };
    // "../../etc/passwd" leaves just "passwd", and a trailing slash is ignored, so "renders/kick/"
    // gives "kick". A value that ends in ".." or has no component gives nothing. A tab is kept,
    // but another control byte or a non-ASCII byte voids the whole value instead of being dropped
    // from it.
    for (const Case& c : std::vector<Case>{
             {"Envisia Bass.wav", "Envisia Bass.wav"},
             {"renders/2026/kick.wav", "kick.wav"},
             {"renders/kick/", "kick"},
             {"../../etc/passwd", "passwd"},
             {"x/..", std::nullopt},
             {"..", std::nullopt},
             {".", std::nullopt},
             {"/", std::nullopt},
             {"", std::nullopt},
             {"tab\tname.wav", "tab\tname.wav"},
             {"caf\xc3\xa9.wav", std::nullopt},
             {"bell\x07.wav", std::nullopt},
         }) {
        EXPECT_EQ(services::resultNameHeader(withHeader("X-Tessarine-Name", c.value)), c.expected) << c.value;
    }
    struct Encoded {
        const char* base64;
        std::optional<std::string> expected;
    };
    // Base64 lets a source name carry characters that the plain header refuses, such as the é
    // here. The first value is 24 characters for 18 bytes and needs no padding, so one "=" more or
    // one character fewer is refused. The decoded text must be UTF-8 and is then cut to its last
    // component like a plain name.
    for (const Encoded& c : std::vector<Encoded>{
             {"Zm9sZGVyL0tpY2sgMDEud2F2", "Kick 01.wav"},  // folder/Kick 01.wav
             {"Y2Fmw6kud2F2", "caf\xc3\xa9.wav"},           // café.wav
             {"Zm9sZGVyL0tpY2sgMDEud2F2=", std::nullopt},    // bad padding
             {"Zm9sZGVyL0tpY2sgMDEud2F", std::nullopt},      // not canonical
             {"/w==", std::nullopt},                         // 0xff: not UTF-8
             {"Lw==", std::nullopt},                         // "/": no file name
         }) {
        EXPECT_EQ(services::sourceNameHeader(withHeader("x-tessarine-source-name-b64", c.base64)), c.expected)
            << c.base64;
    }
}

TEST(PathNames, LastComponentStemAndExtension) {
    struct Case {
        const char* path;
        // An empty optional and an empty string differ: "kick/" has no extension at all, while
        // "take." has one that is empty.
        std::optional<std::string> last, stem, extension;
    };
    // The last dot divides stem from extension, so "a.b.wave" gives "a.b" and "wave", but a
    // leading dot belongs to the stem and ".wav" has no extension. A trailing slash or "/." is
    // skipped, and a path ending in ".." has no last component, hence no stem either.
    for (const Case& c : std::vector<Case>{
             {"kick.wav", "kick.wav", "kick", "wav"},
             {"/tmp/a/Bass Take #1.WAV", "Bass Take #1.WAV", "Bass Take #1", "WAV"},
             {"kick/", "kick", "kick", std::nullopt},
             {"kick/.", "kick", "kick", std::nullopt},
             {".wav", ".wav", ".wav", std::nullopt},
             {"take.", "take.", "take", ""},
             {"a.b.wave", "a.b.wave", "a.b", "wave"},
             {"x/..", std::nullopt, std::nullopt, std::nullopt},
             {"", std::nullopt, std::nullopt, std::nullopt},
             {"/", std::nullopt, std::nullopt, std::nullopt},
         }) {
        EXPECT_EQ(platform::lastPathComponent(c.path), c.last) << c.path;
        EXPECT_EQ(platform::pathStem(c.path), c.stem) << c.path;
        EXPECT_EQ(platform::pathExtension(c.path), c.extension) << c.path;
    }
    // Letter case is ignored, but the whole extension must match, so "wave" does not pass for
    // "wav".
    EXPECT_TRUE(platform::hasExtension("a/Take.Wav", "wav"));
    EXPECT_FALSE(platform::hasExtension("a/take.wave", "wav"));
    EXPECT_FALSE(platform::hasExtension(".wav", "wav"));
    EXPECT_FALSE(platform::hasExtension("take", "wav"));
}

TEST(PagePolicy, AdmitsTheMakerApiOriginOnlyWhenItsSettingIsAccepted) {
    std::string error;
    // The base has a path, yet the policy must list the origin alone: scheme, host and port
    // without "/base".
    const auto policy = shell::contentSecurityPolicy(common::parseServiceBase("http://127.0.0.1:5000/base", error));
    // The closing semicolon is part of the searched text, so an extra source at the end of the
    // directive would fail the test.
    EXPECT_NE(policy.find("connect-src 'self' http://127.0.0.1:8010 http://127.0.0.1:5000;"), std::string::npos)
        << policy;
    EXPECT_NE(policy.find("media-src 'self' data: blob: http://127.0.0.1:5000;"), std::string::npos) << policy;
    // Without an accepted base the maker's origin is left out and the fixed sources remain.
    const auto without = shell::contentSecurityPolicy(std::nullopt);
    EXPECT_NE(without.find("connect-src 'self' http://127.0.0.1:8010;"), std::string::npos) << without;
}

// A probe command declares one argument of each kind and echoes what it decoded, so the checks see
// the values as a real handler would.
TEST(ArgumentDecoders, WideIntegersRealsMapsAndNullable) {
    using shell::ArgumentKind;
    using shell::CommandOutcome;
    shell::CommandRegistry registry;
    registry.add("probe", shell::CommandMode::Main, [](shell::CommandCall& call) {
        // The declared kinds are checked before any typed read below.
        shell::checkArguments(call, {{"id", ArgumentKind::Integer64},
                                     {"ratio", ArgumentKind::OptionalReal64},
                                     {"gains", ArgumentKind::RealMap},
                                     {"source", ArgumentKind::Nullable}});
        platform::Json out = platform::Json::object();
        out["id"] = call.integer64("id");
        // An absent optional number is echoed as null, since the optional cannot be read when it
        // is empty.
        out["ratio"] = call.optionalReal64("ratio") ? platform::Json(*call.optionalReal64("ratio")) : nullptr;
        out["gains"] = call.realMap("gains").size();
        out["source"] = call.nullable("source");
        return CommandOutcome::value(out);
    });
    auto run = [&](const char* args) { return testing_support::call(registry, "probe", platform::Json::parse(args)); };

    // The id is the lowest signed 64-bit value and has to come back unchanged.
    auto good = run(R"({"id":-9223372036854775808,"ratio":0.1,"gains":{"a":1,"b":2.5},"source":null})");
    ASSERT_TRUE(good->ok) << good->payload;
    EXPECT_EQ(good->json()["id"].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(good->json()["ratio"].get<double>(), 0.1);
    EXPECT_EQ(good->json()["gains"], 2);
    EXPECT_TRUE(good->json()["source"].is_null());

    // Each row breaks one rule: an id one past the largest value, a fractional id, a ratio of the
    // wrong type, a gain that is not a number, gains given as an array, and a missing source. The
    // last shows that a nullable argument may be null but must be present, whereas ratio may be
    // left out, as it is in most rows.
    for (const char* bad : {
             R"({"id":9223372036854775808,"gains":{},"source":1})",
             R"({"id":1.5,"gains":{},"source":1})",
             R"({"id":1,"ratio":"x","gains":{},"source":1})",
             R"({"id":1,"gains":{"a":"loud"},"source":1})",
             R"({"id":1,"gains":[1],"source":1})",
             R"({"id":1,"gains":{}})",
         }) {
        auto answer = run(bad);
        EXPECT_FALSE(answer->ok) << bad;
        EXPECT_NE(answer->payload.find("invalid argument"), std::string::npos) << answer->payload;
    }
}
