// Every maker and helper request with a time limit against a peer that
// drips its head, or its body, one byte at a time: the limit must end the
// exchange (a drip never lets a wait run out on its own) with the request's
// own message. The limits of requests to the drip run scaled down (each
// request's real values are checked as it was built); a peer that answers
// normally keeps its real limits.
#include "DriftleCandidateLoad.h"
#include "DriftleSpanlink.h"
#include "DripServer.h"
#include "EnvisiaSound.h"
#include "MakerTestSupport.h"
#include "ProtectedLibraryDraw.h"
#include "RondelayRegionDraw.h"
#include "ServiceTestAudio.h"
#include "plexwell/PlexwellLibraryDraw.h"
#include "shell/CalixBackend.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <future>

using namespace tessarine;
using namespace std::chrono_literals;
using fakes::DripPart;
using fakes::DripServer;
using platform::HttpClient;
using Millis = std::chrono::milliseconds;
namespace fs = std::filesystem;

namespace {

// The wait a scaled limit is brought down to; the drip is five times faster.
constexpr Millis kScaledLimit = 1500ms;
constexpr Millis kDripInterval = 300ms;
// Far above the 1500 ms a scaled limit takes, yet below 45 s, the smallest governing limit in the
// table, so a request whose limit was not scaled is reported as hanging too.
constexpr auto kHangGuard = 40s;

// An empty optional means the request sets no such limit. The defaulted comparison tells that
// apart from a limit of zero, so a dropped limit and an added one both show up as a difference.
struct Limits {
    std::optional<Millis> connect;
    std::optional<Millis> wait;
    std::optional<Millis> total;
    bool operator==(const Limits&) const = default;
};

// GoogleTest finds this operator beside the type and prints both sides with it when limits differ;
// {10s, 45s, {}} reads "connect=10000ms wait=45000ms total=none ".
std::ostream& operator<<(std::ostream& out, const Limits& limits) {
    auto show = [&](const char* name, const std::optional<Millis>& limit) {
        out << name << '=' << (limit ? std::to_string(limit->count()) + "ms" : "none") << ' ';
    };
    show("connect", limits.connect);
    show("wait", limits.wait);
    show("total", limits.total);
    return out;
}

enum class Dripping { Maker, Helper };

// What a request kind needs to run against the drip.
struct Scene {
    // The references point at members of the fixture, and the request thread holds the Scene
    // itself by reference, so the Scene has to stay alive until that thread has ended.
    platform::TaskPools& pools;
    services::HelperPeer helper;
    const storage::LibraryAudioCache& cache;
    std::string wavPath;  // a small WAV on disk
};

struct DripCase {
    const char* kind;
    Dripping dripping;  // the other host, if any, answers normally
    Limits limits;      // the Part's, as the request sets them
    // Divides kScaledLimit in the test, so it must not be zero, and it has to equal the wait or
    // the total of the same row for a drip to end after 1500 ms.
    Millis governing;   // the limit that must end a drip
    std::function<std::string(Scene&)> run;  // the failure message ("(accepted)" otherwise)
    const char* headPrefix;
    const char* bodyPrefix;
};

// Searching at position 0 makes rfind a starts-with test. The added slash ends the port, so a base
// on port 4100 does not match a URL on port 41000.
bool sentTo(const std::string& url, const std::string& base) { return url.rfind(base + "/", 0) == 0; }

// Scales the limits of requests to `base` only.
std::function<double(const platform::HttpRequest&)> scaledTowards(std::string base, double scale) {
    return [base = std::move(base), scale](const platform::HttpRequest& request) {
        return sentTo(request.url, base) ? scale : 1.0;
    };
}

std::string messageOf(const shell::CommandOutcome& outcome) {
    return outcome.ok() ? "(accepted)" : outcome.error();
}

const services::AccessToken& token() {
    static const services::AccessToken value(testing_support::kTestToken);
    return value;
}

services::ProtectedLibraryAudio drawnAudio() {
    services::ProtectedLibraryAudio audio;
    const std::string wav = testing_support::toneWav();
    audio.audio.append(wav.data(), wav.size());
    return audio;
}

// The rows are built at the first call and stay in place, so the instantiation, the case names and
// the test body address one table by index. A new row is picked up through the table's size, but
// one that drips the helper may also need a scripted maker reply in the test.
const std::vector<DripCase>& dripCases() {
    static const std::vector<DripCase> cases = {
        {"protected library draw", Dripping::Maker, {10s, 45s, {}}, 45s,
         [](Scene&) {
             // The draw answers either audio or a message, so get_if gives null on success. The
             // expected texts name 1500 ms because the 45 s wait is multiplied by 1500/45000 for
             // this request.
             auto drawn = services::drawProtectedLibraryAudio("Kit", "kick", token());
             auto* message = std::get_if<std::string>(&drawn);
             return message ? *message : std::string("(accepted)");
         },
         "Could not reach the protected TESSARINE library: the answer head was not complete within 1500 ms",
         "Could not read protected library audio: the answer body brought fewer than 65536 bytes in 1500 ms"},
        {"Plexwell normalisation by the helper", Dripping::Helper, {5s, 45s, {}}, 45s,
         [](Scene& scene) {
             auto stored = plexwell::normalise_and_store(scene.cache, {"Kit", "kick", "artist"}, drawnAudio(),
                                                         scene.helper);
             auto* message = std::get_if<std::string>(&stored);
             return message ? *message : std::string("(accepted)");
         },
         "Could not reach the local TESSARINE library bridge: the answer head was not complete within",
         "Desktop library returned invalid data: the answer body brought fewer than"},
        {"RONDELAY region preparation by the helper", Dripping::Helper, {5s, 90s, {}}, 90s,
         [](Scene& scene) {
             return messageOf(services::load_library_region_blocking("Kit", "snare", "body", "artist", token(),
                                                                     scene.helper));
         },
         "Could not reach the local RONDELAY helper: the answer head was not complete within",
         "RONDELAY helper returned invalid data: the answer body brought fewer than"},
        {"SPANLINK candidate asset", Dripping::Maker, {15s, {}, 60s}, 60s,
         [](Scene& scene) {
             // This row and the next make the same call, which fetches the asset from the maker
             // and then hands it to the helper. The host that drips decides which of the two
             // requests fails, and so which message is expected.
             return messageOf(services::load_driftle_candidate({"asset_0123456789-abcdef", 7, "Kit", "body", "a.wav"},
                                                               scene.pools, scene.helper));
         },
         "Could not contact the SPANLINK asset service: ", "Could not read the SPANLINK audio: "},
        {"SPANLINK candidate preparation by the helper", Dripping::Helper, {15s, {}, 60s}, 60s,
         [](Scene& scene) {
             // The asset id must match the path scripted on the maker in the test, since here the
             // fetch has to succeed before the helper is asked.
             return messageOf(services::load_driftle_candidate({"asset_0123456789-abcdef", 7, "Kit", "body", "a.wav"},
                                                               scene.pools, scene.helper));
         },
         "Could not reach the local SPANLINK preparation helper: ",
         "The local SPANLINK helper returned invalid data: "},
        {"SPANLINK search", Dripping::Maker, {15s, {}, 60s}, 60s,
         [](Scene& scene) { return messageOf(services::search_driftle_candidates(1, 3, 10, scene.pools)); },
         "Could not contact the SPANLINK search service: ", "The SPANLINK search service returned invalid JSON: "},
        {"SPANLINK anchor embedding", Dripping::Maker, {15s, {}, 180s}, 180s,
         [](Scene& scene) {
             return messageOf(services::embed_driftle_anchor(scene.wavPath, "kick", false, scene.pools));
         },
         "Could not contact the SPANLINK embedding service: ",
         "The SPANLINK embedding service returned invalid JSON: "},
        {"ENVISIA generation", Dripping::Maker, {20s, {}, 360s}, 360s,
         [](Scene& scene) {
             auto generated = services::generate_envisia_sound(scene.pools, "rain on a tin roof", 2);
             return generated ? std::string("(accepted)") : generated.error();
         },
         "Could not contact the ENVISIA service: ", "Could not read the ENVISIA WAV: "},
    };
    return cases;
}

struct Seen {
    std::string url;
    Limits limits;
};

class DripLimits : public testing_support::MakerServiceTest,
                   public ::testing::WithParamInterface<std::tuple<std::size_t, DripPart>> {
protected:
    void SetUp() override {
        MakerServiceTest::SetUp();
        HttpClient::resetAbortForTesting();
        ASSERT_EQ(shell::set_calix_local_secret(std::string(64, 's')), std::nullopt);
        const fs::path data = fs::path(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") / "drip-data";
        fs::create_directories(data);
        auto opened = storage::LibraryAudioCache::open(storage::Result<fs::path>(data / "cache"));
        ASSERT_TRUE(opened.ok()) << opened.error();
        cache.emplace(*opened);
        wavPath = (data / "anchor.wav").string();
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a request reads it.
        std::ofstream(wavPath, std::ios::binary) << testing_support::toneWav();
    }
    void TearDown() override {
        // The hooks set by the test refer to its local mutex and list, which are gone by now, so
        // they are dropped before the other steps of the teardown.
        HttpClient::setTestHooks({});
        shell::set_calix_local_secret(std::nullopt);
        MakerServiceTest::TearDown();
    }

    std::optional<storage::LibraryAudioCache> cache;
    std::string wavPath;
};

class MakerPeerLimits : public testing_support::MakerServiceTest {
protected:
    void TearDown() override {
        HttpClient::setTestHooks({});
        MakerServiceTest::TearDown();
    }
};

std::string caseName(const ::testing::TestParamInfo<std::tuple<std::size_t, DripPart>>& info) {
    std::string name = dripCases()[std::get<0>(info.param)].kind;
    // GoogleTest allows letters, digits and underscores in such a name, so "SPANLINK search"
    // dripping its head becomes "SPANLINK_search_head". The names must also be unique, so two
    // kinds may not differ in punctuation alone.
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return name + (std::get<1>(info.param) == DripPart::Head ? "_head" : "_body");
}

}  // namespace

TEST_P(DripLimits, ADripEndsAtTheLimitWithTheRequestsOwnMessage) {
    const DripCase& row = dripCases()[std::get<0>(GetParam())];
    const DripPart part = std::get<1>(GetParam());
    // Both counts are cast because 1500 / 45000 in integers would be 0. For the 360 s row the
    // factor is about 0.0042, under which a 20 s connect limit comes down to some 83 ms.
    const double scale = static_cast<double>(kScaledLimit.count()) / static_cast<double>(row.governing.count());

    DripServer drip(part, kDripInterval);
    if (row.dripping == Dripping::Maker) {
        ::setenv("TESSARINE_MAKER_API_BASE", drip.baseAddress().c_str(), 1);
    } else {
        // No library id: the RONDELAY shuffle memory stays out of it.
        maker->script("POST " + std::string(services::kProtectedDrawPath),
                      {200, {}, testing_support::toneWav(), {}, {}});
        maker->script("GET " + std::string(services::kDriftleAssetPath) + "/asset_0123456789-abcdef",
                      {200, {}, testing_support::toneWav(), {}, {}});
    }
    // The hook may run on another thread than the test's, so the list is guarded both here and
    // where the test reads it.
    std::mutex seenMutex;
    std::vector<Seen> seen;
    HttpClient::setTestHooks({scaledTowards(drip.baseAddress(), scale), [&](const platform::HttpRequest& request) {
                                  std::lock_guard<std::mutex> lock(seenMutex);
                                  seen.push_back({request.url, {request.connectTimeout, request.waitLimit,
                                                                request.totalTimeout}});
                              }});
    // Maker rows get the dripping port as their helper as well, so a request that went on to the
    // helper after a failed fetch would show up as a second request line.
    Scene scene{pools, {::getpid(), drip.port()}, *cache, wavPath};

    const auto started = std::chrono::steady_clock::now();
    // launch::async forces a thread. A deferred call would make wait_for return at once without
    // being ready, which would look like a hang.
    auto pending = std::async(std::launch::async, [&] { return row.run(scene); });
    if (pending.wait_for(kHangGuard) != std::future_status::ready) {
        drip.stop();  // lets the request end, so the test can report it
        FAIL() << row.kind << ": the drip kept the request waiting for " << pending.get();
    }
    const auto took = std::chrono::steady_clock::now() - started;
    const std::string message = pending.get();

    EXPECT_EQ(message.rfind(part == DripPart::Head ? row.headPrefix : row.bodyPrefix, 0), 0u) << message;
    // Leaves 5 percent for timer rounding, so 1425 ms passes. A shorter time means something other
    // than the limit ended the exchange, such as a refused connection.
    EXPECT_GE(took, kScaledLimit * 0.95) << "ended before its limit: " << message;
    EXPECT_EQ(drip.requestLines().size(), 1u);
    std::lock_guard<std::mutex> lock(seenMutex);
    // In helper rows the maker's requests may stand in the list before the one that matters, so
    // the search goes by address, not by position.
    const auto toDrip = std::find_if(seen.begin(), seen.end(), [&](const Seen& request) {
        return sentTo(request.url, drip.baseAddress());
    });
    ASSERT_NE(toDrip, seen.end()) << "no request went to the dripping peer";
    // The observer gets the request with the values it was built with, so 45 s is compared here,
    // not the 1500 ms in force.
    EXPECT_EQ(toDrip->limits, row.limits) << row.kind;
}

INSTANTIATE_TEST_SUITE_P(EveryLimitedRequest, DripLimits,
                         ::testing::Combine(::testing::Range<std::size_t>(0, dripCases().size()),
                                            ::testing::Values(DripPart::Head, DripPart::Body)),
                         caseName);

// The scale reaches only the dripping peer: a peer that answers normally in
// the same test keeps its real limits however late within them it answers.
TEST_F(MakerPeerLimits, APeerOutsideTheScaleKeepsItsRealLimits) {
    // Nothing is sent to this server; it supplies an address for the scale to apply to.
    const DripServer drip(DripPart::Head, kDripInterval);
    // 10 s times 1e-4 is 1 ms, so if the scale reached the maker's request too, that request would
    // be over long before the 200 ms pause ends.
    HttpClient::setTestHooks({scaledTowards(drip.baseAddress(), 1e-4), {}});
    fakes::ScriptedReply late{200, {}, "late but in time", {}, {}};
    late.stallHead = true;
    maker->script(late);
    auto answered = std::async(std::launch::async, [&] {
        platform::HttpRequest request;
        request.url = maker->baseAddress() + "/late";
        request.connectTimeout = 10s;
        request.waitLimit = 10s;
        return HttpClient::create()->perform(request);
    });
    ASSERT_TRUE(maker->waitForRequests(1, 10s));
    std::this_thread::sleep_for(200ms);  // far beyond the limit scaled down, far within the real one
    // Must come before get(), which would otherwise sit out the stalled head until the 10 s wait
    // limit ended the request.
    maker->release();
    const platform::HttpResult result = answered.get();
    ASSERT_TRUE(result.ok()) << result.error;
    EXPECT_EQ(result.response->body, "late but in time");
}
