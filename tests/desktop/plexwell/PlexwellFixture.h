// What the Plexwell tests with remote draws share: the real helper (this
// process's child on 127.0.0.1:8010, in the test's own network namespace,
// started once per binary), the maker fake, the task pools, a library audio
// cache of the test's own and an empty Carvex bag; and a probe for engine
// samples a command left behind.
#pragma once

#include "AccessToken.h"
#include "FakeLibraryApi.h"
#include "desktop/services/ServiceTestAudio.h"
#include "platform/HelperLauncher.h"
#include "platform/HttpClient.h"
#include "plexwell/PlexwellLibraryDraw.h"
#include "service_address/ServiceAddress.h"
#include "shell/CalixBackend.h"
#include "tessarine_engine.h"
#include "support/BuildPaths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::testing_support {

inline constexpr const char* kPlexwellToken = "plexwell-token-3";
inline constexpr const char* kLibraryDrawRoute = "POST /desktop-api/api/library/draw-audio-nginx-auth";

// One library draw answer: the audio, its library id and its source-name header.
inline fakes::ScriptedReply libraryDrawReply(std::optional<std::int64_t> id, std::string body = toneWav(48000),
                                             std::optional<std::string> sourceHeader = std::nullopt)
{
    fakes::ScriptedReply reply{200, {}, std::move(body), {}, {}};
    if (id)
        reply.headers.emplace("X-Tessarine-Sample-Id", std::to_string(*id));
    if (sourceHeader)
        reply.headers.emplace("X-Tessarine-Source-Name-B64", *sourceHeader);
    return reply;
}

// A tone of its own pitch per library id, so that two draws never match.
inline fakes::ScriptedReply libraryToneReply(std::int64_t id, std::uint32_t frames = 24000)
{
    return libraryDrawReply(id, toneWav(frames, 90.0 + id % 50 * 10));
}

// A fresh engine sample's id marks how far ids have gone; every id between
// two marks that can still be cloned is a sample a command left behind.
inline int engineMark()
{
    const std::string wav = toneWav(480);
    const int id = tessarine_engine_cache_wav_memory(reinterpret_cast<const uint8_t*>(wav.data()), wav.size());
    tessarine_engine_unload_cached(id);
    return id;
}

// An engine sample is alive while it can still be cloned.
inline bool engineSampleAlive(int id)
{
    const int clone = tessarine_engine_clone_cached(id);
    if (clone > 0)
        tessarine_engine_unload_cached(clone);
    return clone > 0;
}

inline std::vector<int> engineSamplesBetween(int from, int to)
{
    std::vector<int> alive;
    for (int id = from + 1; id < to; ++id)
        if (engineSampleAlive(id))
            alive.push_back(id);
    return alive;
}

class PlexwellFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        calix = std::make_shared<shell::CalixBackendState>();
        platform::FolderHelperLauncher launcher(testpaths::binDir());
        startFailure = calix->start(launcher);
    }
    static void TearDownTestSuite()
    {
        calix->stop();
        calix.reset();
    }
    void SetUp() override
    {
        ASSERT_EQ(startFailure, std::nullopt);
        platform::HttpClient::resetAbortForTesting();
        ::setenv(common::kMakerApiBaseVariable, maker.baseAddress().c_str(), 1);
        ::unsetenv(common::kAccessTokenVariable);
        // Signed out, the session falls back to this stand-in for the system's secret store.
        secretStoreReads = 0;
        services::setSecretStoreLookupForTesting([] {
            ++secretStoreReads;
            return std::optional<std::string>();
        });
        maker.expectToken(kPlexwellToken);
        pools = platform::TaskPools::createDefault();
        folder = std::filesystem::temp_directory_path() /
                 ("plexwell-" + std::string(::testing::UnitTest::GetInstance()->current_test_suite()->name()) + "-" +
                  std::to_string(::getpid()));
        std::filesystem::remove_all(folder);
        auto opened = storage::LibraryAudioCache::open(folder);
        ASSERT_TRUE(opened.ok()) << opened.error();
        cache.emplace(std::move(*opened));
        helper = {calix->childPid(), 8010};
        plexwell::carvexShuffleMemory().resetForTesting();
    }
    void TearDown() override
    {
        pools.stop();
        ::unsetenv(common::kMakerApiBaseVariable);
        ::unsetenv(common::kAccessTokenVariable);
        services::setSecretStoreLookupForTesting({});
        std::filesystem::remove_all(folder);
    }
    // The producer's account session hands out the token the fake expects.
    static void signIn() { ::setenv(common::kAccessTokenVariable, kPlexwellToken, 1); }

    std::vector<std::string> makerBodies() const
    {
        std::vector<std::string> bodies;
        for (const auto& request : maker.requests())
            bodies.push_back(request.body);
        return bodies;
    }

    static inline std::shared_ptr<shell::CalixBackendState> calix;
    static inline std::optional<std::string> startFailure;
    static inline std::atomic<int> secretStoreReads{0};  // token reads while signed out
    fakes::FakeLibraryApi maker;
    platform::TaskPools pools;
    std::filesystem::path folder;
    std::optional<storage::LibraryAudioCache> cache;
    services::HelperPeer helper;
};

}  // namespace tessarine::testing_support
