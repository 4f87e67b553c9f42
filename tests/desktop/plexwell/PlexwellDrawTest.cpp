// The Plexwell library draws against the maker fake and the real helper
// (this process's child on 127.0.0.1:8010, in a network namespace of its own).
#include "PlexwellFixture.h"
#include "shell/PublicSampleNames.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <future>

using namespace tessarine;
using namespace tessarine::testing_support;
using fakes::ScriptedReply;

namespace {

// Takes library draws through the whole path: a request to the maker, normalisation in the helper,
// storage in the cache, then an asset or an error message. Plain and Carvex draws share one result
// type, which asset() unwraps. Replies are scripted before the draws that use them, and the last
// one repeats. The base fixture empties the Carvex memory before each test, so sample ids seen in
// one test do not affect another.
constexpr const char* kToken = kPlexwellToken;
constexpr const char* kDrawRoute = kLibraryDrawRoute;

std::string base64(const std::string& text)
{
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    // The encoded length counts the terminating zero byte, which must not end up in the header
    // value.
    out.pop_back();
    return out;
}

// Without an id the reply has no sample id header, which leaves a Carvex draw nothing to recognise
// a repeat by.
ScriptedReply drawn(std::optional<std::int64_t> id, std::string body = toneWav(48000),
                    std::optional<std::string> sourceHeader = std::nullopt)
{
    return libraryDrawReply(id, std::move(body), std::move(sourceHeader));
}

class PlexwellDraw : public PlexwellFixture {
protected:
    // The token is passed in directly, so these tests do not need to sign in.
    plexwell::LibraryDrawResult draw(plexwell::LibraryDrawArgs args)
    {
        return plexwell::draw_remote_plexwell_sample_async(pools, *cache, std::move(args),
                                                           services::AccessToken(kToken), helper);
    }
    plexwell::LibraryDrawResult carvex(plexwell::LibraryDrawArgs args)
    {
        return plexwell::draw_remote_plexwell_carvex_sample_async(pools, *cache, std::move(args),
                                                                  services::AccessToken(kToken), helper);
    }
    // The reference points into the result passed in, so callers must copy the asset when they
    // pass a temporary, as the tests do with const auto. On an error the message becomes a test
    // failure and an empty asset lets the test carry on.
    static const plexwell::LibraryAsset& asset(const plexwell::LibraryDrawResult& result)
    {
        if (const auto* message = std::get_if<std::string>(&result))
            ADD_FAILURE() << *message;
        static const plexwell::LibraryAsset none;
        const auto* value = std::get_if<plexwell::LibraryAsset>(&result);
        return value ? *value : none;
    }
};

}  // namespace

TEST_F(PlexwellDraw, TheHelperNormalisesAndTheCacheKeepsOneCopy)
{
    maker.script(kDrawRoute, drawn(std::nullopt));
    const auto first = asset(draw({"Kit", "kick", "artist"}));
    const auto second = asset(draw({"Kit", "kick", "artist"}));
    EXPECT_EQ(first.durationSeconds, 1.0f);
    EXPECT_TRUE(first.uri.starts_with("tessarine-cache://")) << first.uri;
    EXPECT_EQ(first.uri, second.uri);
    EXPECT_FALSE(first.name.empty());
    // The second draw also goes to the maker; what the cache saves is a second copy of the same
    // audio, not the request.
    ASSERT_EQ(maker.requests().size(), 2u);
    EXPECT_EQ(maker.requests()[0].body, R"({"artist":"Kit","category":"kick"})");
    auto loaded = cache->load_uri(first.uri);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(std::string(loaded->span().begin(), loaded->span().begin() + 4), "RIFF");
}

TEST_F(PlexwellDraw, TheMonthlyArtistNamesItsSampleFromTheSourceHeader)
{
    struct Case {
        const char* artist;
        std::optional<std::string> header;
        bool publicName;
    };
    // The artist matches in any case, but a trailing space breaks the match. The folder part of
    // the source name is dropped, so "packs/May/Dusty Snare.wav" gives the same public name as the
    // bare file. A header that is missing, not base64 or not UTF-8 (byte 0xff never is) does not
    // fail the draw; the sample just gets some other name.
    const Case cases[] = {
        {"Current_Month", base64("packs/May/Dusty Snare.wav"), true},
        {"CURRENT_MONTH", base64("Dusty Snare.wav"), true},
        {"current_month ", base64("Dusty Snare.wav"), false},
        {"current_month", std::string("not base64!"), false},
        {"current_month", base64("bad\xff.wav"), false},
        {"current_month", std::nullopt, false},
        {"Kit", base64("Dusty Snare.wav"), false},
    };
    for (const auto& c : cases)  // the fake repeats the last reply: script every one first
        maker.script(kDrawRoute, drawn(std::nullopt, testing_support::toneWav(48000), c.header));
    for (const auto& c : cases) {
        const auto result = asset(draw({c.artist, "snare", "artist"}));
        if (c.publicName)
            EXPECT_EQ(result.name, shell::current_month_public_name("Dusty Snare.wav")) << c.artist;
        else
            EXPECT_NE(result.name, shell::current_month_public_name("Dusty Snare.wav")) << c.artist;
        EXPECT_FALSE(result.name.empty()) << c.artist;
    }
}

TEST_F(PlexwellDraw, FailuresOfEachStageKeepTheirMessagesAndStoreNothing)
{
    // The body is trimmed before it joins the message, so "  gone  " ends as "gone" and an empty
    // body leaves the text ending in ": ".
    const std::pair<ScriptedReply, std::string> cases[] = {
        {ScriptedReply{503, {}, "", {}, {}}, "Protected library draw failed (503 Service Unavailable): "},
        {ScriptedReply{404, {}, "  gone  ", {}, {}}, "Protected library draw failed (404 Not Found): gone"},
        {drawn(std::nullopt, ""), "Protected library returned an empty audio file"},
    };
    for (const auto& [reply, message] : cases)
        maker.script(kDrawRoute, reply);
    // This reply passes the maker stage and is refused by the helper. It is queued last so that
    // the replies before it line up with the loop's rows.
    maker.script(kDrawRoute, drawn(std::nullopt, "this is not audio"));
    for (const auto& [reply, message] : cases) {
        const auto result = draw({"Kit", "kick", "artist"});
        ASSERT_TRUE(std::holds_alternative<std::string>(result));
        EXPECT_EQ(std::get<std::string>(result), message);
    }
    const auto refused = draw({"Kit", "kick", "artist"});
    ASSERT_TRUE(std::holds_alternative<std::string>(refused));
    EXPECT_TRUE(std::get<std::string>(refused).starts_with("Local library normalisation failed (")) << std::get<std::string>(refused);
    auto stats = cache->stats();
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats->entryCount, 0u);
}

TEST_F(PlexwellDraw, ASourceWhoseNormalisedWavPassesTheLimitGetsTheLimitMessage)
{
    // 22 MB of 16-bit mono become 24-bit stereo: 6 bytes a frame, past 64 MiB.
    constexpr std::uint32_t frames = (67108864u - 44u) / 6u + 1u;
    maker.script(kDrawRoute, drawn(std::nullopt, testing_support::toneWav(frames)));
    const auto result = draw({"Kit", "kick", "artist"});
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "Desktop library audio exceeds the 64 MiB limit");
    auto stats = cache->stats();
    ASSERT_TRUE(stats.ok());
    EXPECT_EQ(stats->entryCount, 0u);
}

TEST_F(PlexwellDraw, CarvexBagsIgnoreCaseAndSpacesAndRejectRepeatsUnread)
{
    // The first draw takes 501. The second is offered 501 again, turns it down and asks once more,
    // which gives 502. Each reply has its own length, so accepting the repeat would show as 0.5
    // seconds instead of 0.25.
    maker.script(kDrawRoute, drawn(501, testing_support::toneWav(48000)));
    maker.script(kDrawRoute, drawn(501, testing_support::toneWav(24000)));
    maker.script(kDrawRoute, drawn(502, testing_support::toneWav(12000)));
    const auto first = asset(carvex({"Kit", "Kick", "artist"}));
    // The spaces and the small k must lead to the same bag as "Kit" and "Kick", or the repeated
    // 501 would not be noticed.
    const auto second = asset(carvex({" kit", " kick ", "artist"}));
    EXPECT_EQ(first.durationSeconds, 1.0f);
    EXPECT_EQ(second.durationSeconds, 0.25f) << "the repeated id was accepted";
    EXPECT_EQ(maker.requests().size(), 3u);

    // Another bag key may hand out the same id.
    maker.script(kDrawRoute, drawn(501));
    asset(carvex({"Other", "Kick", "artist"}));
    // One more request means that 501 was accepted at the first try.
    EXPECT_EQ(maker.requests().size(), 4u);
}

TEST_F(PlexwellDraw, CarvexWithoutSampleIdsIsThePlainDraw)
{
    // The same reply serves both draws. With no id to compare, the second is accepted without a
    // retry, hence one address and two requests.
    maker.script(kDrawRoute, drawn(std::nullopt));
    const auto a = asset(carvex({"Kit", "bass", "artist"}));
    const auto b = asset(carvex({"Kit", "bass", "artist"}));
    EXPECT_EQ(a.uri, b.uri);
    EXPECT_EQ(maker.requests().size(), 2u);
}

TEST_F(PlexwellDraw, ADrawHoldsOneBlockingThreadWhereverItIsCalledFrom)
{
    // A Blocking command already runs on a blocking worker, so its draw stays
    // there; from a lane the draw goes over to the blocking pool.
    struct Case {
        const char* caller;
        bool onBlockingPool;
    };
    maker.script(kDrawRoute, drawn(std::nullopt));
    for (const Case& c : {Case{"a Blocking command", true}, Case{"an Ordered command", false}}) {
        // Each case gets pools of its own, so the thread count below covers this one draw.
        platform::TaskPools own = platform::TaskPools::createDefault();
        // A packaged_task can only be moved; the shared pointer lets the submitted lambda be
        // copied and keeps the task alive until a worker has run it.
        auto task = std::make_shared<std::packaged_task<plexwell::LibraryDrawResult()>>([&] {
            return plexwell::draw_remote_plexwell_sample_async(own, *cache, {"Kit", "kick", "artist"},
                                                               services::AccessToken(kToken), helper);
        });
        auto result = task->get_future();
        ASSERT_TRUE((c.onBlockingPool ? own.blocking : own.lanes->lane("commands"))->submit([task] { (*task)(); }));
        asset(result.get());
        // In the first case the one thread is the caller itself, and handing the draw to another
        // worker would make it two. In the second it is the thread the lane passed the draw to.
        EXPECT_EQ(own.blocking->threadCount(), 1u) << c.caller;
        own.stop();
    }
}
