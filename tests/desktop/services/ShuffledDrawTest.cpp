// The shared protected-library draw and the shuffled draw over it, against
// a loopback fake of the maker API host: messages of the draw, the cycle
// of a small id supply, rejected answers left undownloaded, concurrent
// acceptance of one id, and the poisoned memory.
#include "FakeLibraryApi.h"
#include "ShuffledLibraryDraw.h"
#include "platform/HttpClient.h"
#include "service_address/ServiceAddress.h"

#include <gtest/gtest.h>

#include <sodium.h>

#include <future>
#include <sstream>
#include <thread>

using namespace tessarine;
using namespace std::chrono_literals;
using fakes::FakeLibraryApi;
using fakes::ScriptedReply;
using services::ProtectedLibraryAudio;

namespace {

constexpr const char* kToken = "draw-token-77";
// 32 MiB, so that a draw which stops after the head stays clearly below the 16 MiB the tests
// compare with, even when socket buffers have swallowed part of the body.
constexpr uint64_t kRejectedStream = 32u << 20;

std::string base64(const std::string& text) {
    // The length macro counts the terminating zero that sodium writes, which pop_back drops again:
    // the 8 bytes of "Kick.wav" need 12 characters and get a buffer of 13.
    std::string out(sodium_base64_ENCODED_LEN(text.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(text.data()), text.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
}

// An answer the loop accepts: a small body.
ScriptedReply kept(std::int64_t id, std::string body = "RIFF-kept") {
    return ScriptedReply{200, {{"X-Tessarine-Sample-Id", std::to_string(id)}}, std::move(body), {}, {}};
}
// An answer the loop rejects: a large streamed body it must never download.
ScriptedReply rejected(std::int64_t id) {
    // The fourth member makes the fake stream that many bytes in place of the literal body, and
    // streamedBytesOf later tells how far it got.
    return ScriptedReply{200, {{"X-Tessarine-Sample-Id", std::to_string(id)}}, "", kRejectedStream, {}};
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    // Anything else written to stderr during the capture is dropped.
    for (std::string line; std::getline(in, line);)
        if (line.rfind("[TEST]", 0) == 0) out.push_back(line);
    return out;
}

// One ShuffleMemory lives for a whole test, so successive draws build on each other's accepted
// ids, while a new test starts with nothing seen.
class ShuffledDraw : public ::testing::Test {
protected:
    void SetUp() override {
        // The abort state belongs to the process, not to a fixture. Left set by an earlier test,
        // it would end the requests made here.
        platform::HttpClient::resetAbortForTesting();
        ::setenv(common::kMakerApiBaseVariable, maker.baseAddress().c_str(), 1);
        maker.expectToken(kToken);
    }
    void TearDown() override { ::unsetenv(common::kMakerApiBaseVariable); }

    // Yields the audio at index 0 or a message at index 1. Only the memory key varies; artist,
    // category and log words stay the same, so a test can switch memories without changing the
    // request.
    std::variant<ProtectedLibraryAudio, std::string> draw(const std::string& key = "artist:kit:kick") {
        return services::drawShuffled(memory, key, words, "Kit", "Kick", token);
    }
    static std::int64_t idOf(const std::variant<ProtectedLibraryAudio, std::string>& drawn) {
        // ADD_FAILURE records the failure but doesn't return, so the next line has to check the
        // index again before reading the audio. Both a message and an audio without an id come out
        // as -1, which no scripted id equals.
        if (drawn.index() != 0) ADD_FAILURE() << std::get<1>(drawn);
        return drawn.index() == 0 ? std::get<0>(drawn).sampleId.value_or(-1) : -1;
    }
    void script(std::initializer_list<ScriptedReply> replies) {
        // Replies queue up under the draw route and are served in the order given, which is what
        // lets the tests below trace a draw request by request.
        for (const auto& reply : replies) maker.script("POST /desktop-api/api/library/draw-audio-nginx-auth", reply);
    }

    FakeLibraryApi maker;
    services::ShuffleMemory memory;
    // In order: the prefix of each log line, the details put into it, and the message a draw
    // returns when its memory can't be used.
    services::ShuffleWords words{"[TEST]", "artist=Kit category=Kick", "TEST shuffle state is unavailable"};
    services::AccessToken token{kToken};
};

}  // namespace

TEST_F(ShuffledDraw, TheDrawSendsItsTwoMembersAndWordsEveryFailureItsOwnWay) {
    script({kept(5, "RIFF-one")});
    auto drawn = services::drawProtectedLibraryAudio(" Kit", "Kick ", token);
    ASSERT_EQ(drawn.index(), 0u) << std::get<2>(drawn);
    const auto& audio = std::get<0>(drawn);
    EXPECT_EQ(std::string(audio.audio.span().begin(), audio.audio.span().end()), "RIFF-one");
    EXPECT_EQ(audio.sampleId, 5);
    const auto record = maker.requests();
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record[0].method, "POST");
    EXPECT_EQ(record[0].path, "/desktop-api/api/library/draw-audio-nginx-auth");
    EXPECT_EQ(record[0].body, R"({"artist":" Kit","category":"Kick "})") << "sent exactly as received";
    EXPECT_EQ(record[0].header("Authorization"), std::string("Bearer ") + kToken);

    struct Case {
        ScriptedReply reply;
        std::string message;
    };
    // An error body is trimmed before it joins the message, an empty one leaves nothing after the
    // colon, and a status without a known phrase gets a placeholder. The size cases are one byte
    // over the limit: 67108864 + 1.
    for (const Case& c : std::vector<Case>{
             {{503, {}, "  library busy \n", {}, {}}, "Protected library draw failed (503 Service Unavailable): library busy"},
             {{404, {}, "", {}, {}}, "Protected library draw failed (404 Not Found): "},
             {{599, {}, "x", {}, {}}, "Protected library draw failed (599 <unknown status code>): x"},
             {{200, {}, "", {}, {}}, "Protected library returned an empty audio file"},
             {{200, {}, "", (64u << 20) + 1, {}}, "Protected library audio exceeds the 64 MiB limit"},
             {{200, {}, "", (64u << 20) + 1, (64u << 20) + 1}, "Protected library audio exceeds the 64 MiB limit"},
         }) {
        // Reset drops the recorded requests and the expected token along with the script, so the
        // token has to be set again.
        maker.reset();
        maker.expectToken(kToken);
        maker.script(c.reply);
        auto failed = services::drawProtectedLibraryAudio("Kit", "Kick", token);
        ASSERT_EQ(failed.index(), 2u) << c.message;
        EXPECT_EQ(std::get<2>(failed), c.message);
    }

    maker.reset();
    maker.script(ScriptedReply{200, {}, "", 64u << 20, {}});
    auto exact = services::drawProtectedLibraryAudio("Kit", "Kick", token);
    ASSERT_EQ(exact.index(), 0u) << "exactly 64 MiB is accepted";
    EXPECT_EQ(std::get<0>(exact).audio.size(), 64u << 20);
    EXPECT_FALSE(std::get<0>(exact).sampleId);

    ::setenv(common::kMakerApiBaseVariable, "http://maker.example.com", 1);
    auto refused = services::drawProtectedLibraryAudio("Kit", "Kick", token);
    ASSERT_EQ(refused.index(), 2u);
    // Only the opening words are compared, as the reason after them comes from the layer below.
    EXPECT_EQ(std::get<2>(refused).rfind("Could not reach the protected TESSARINE library: ", 0), 0u) << std::get<2>(refused);
}

TEST_F(ShuffledDraw, TheHeadCarriesTheSampleIdAndTheSourceFileName) {
    struct Case {
        httplib::Headers headers;
        std::optional<std::int64_t> id;
        std::optional<std::string> name;
    };
    // A bad header costs only its own field and the draw still succeeds. 9223372036854775808 is
    // one more than a signed 64-bit integer holds, and "12a" is refused whole rather than read as
    // 12. A source name is cut to its last path part; broken base64, bytes that aren't UTF-8 and a
    // last part of ".." give no name.
    for (const Case& c : std::vector<Case>{
             {{{"X-Tessarine-Sample-Id", "-42"}, {"X-Tessarine-Source-Name-B64", base64("packs/May/Snare 01.wav")}},
              -42, "Snare 01.wav"},
             {{{"X-Tessarine-Sample-Id", "+7"}, {"X-Tessarine-Source-Name-B64", base64("Kick.wav")}}, 7, "Kick.wav"},
             {{{"X-Tessarine-Sample-Id", "9223372036854775808"}, {"X-Tessarine-Source-Name-B64", "not base64!"}},
              std::nullopt, std::nullopt},
             {{{"X-Tessarine-Sample-Id", "12a"}, {"X-Tessarine-Source-Name-B64", base64("\xff\xfe.wav")}},
              std::nullopt, std::nullopt},
             {{{"X-Tessarine-Source-Name-B64", base64("folder/..")}}, std::nullopt, std::nullopt},
         }) {
        maker.reset();
        maker.script(ScriptedReply{200, c.headers, "RIFF", {}, {}});
        std::optional<services::ProtectedDrawHead> seen;
        // The callback sees the head before the body is taken, and returning true lets the
        // download go on. The shuffled draw uses this point to turn duplicates away.
        auto drawn = services::drawProtectedLibraryAudio("Kit", "Kick", token, [&](const services::ProtectedDrawHead& head) {
            seen = head;
            return true;
        });
        ASSERT_EQ(drawn.index(), 0u);
        // Shows that the callback ran at all, which the two fields can't show when both are
        // expected to be empty.
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->sampleId, c.id);
        EXPECT_EQ(seen->sourceName, c.name);
        EXPECT_EQ(std::get<0>(drawn).sampleId, c.id);
        EXPECT_EQ(std::get<0>(drawn).sourceName, c.name);
    }
}

TEST_F(ShuffledDraw, KeysAreTrimmedLowerCasedAndJoinedByColons) {
    // Trimming covers the no-break space U+00A0 as well as ASCII white space, and equal parts are
    // kept, not merged. The next check shows that lower-casing reaches beyond ASCII.
    EXPECT_EQ(services::shuffleKey({" Foley ", "FOLEY", "\u00a0Washy\t", "Body"}), "foley:foley:washy:body");
    EXPECT_EQ(services::shuffleKey({"artist", "\u00c9MILE", " Kick "}), "artist:\u00e9mile:kick");
    EXPECT_NE(services::shuffleKey({"artist", "kit", "kick", "body"}), services::shuffleKey({"artist", "kit", "kick", "tail"}));
}

TEST_F(ShuffledDraw, ASmallSupplyCyclesWithoutDownloadingRejectedAnswers) {
    script({kept(101), kept(102), kept(103)});
    EXPECT_EQ(idOf(draw()), 101);
    EXPECT_EQ(idOf(draw()), 102);
    EXPECT_EQ(idOf(draw()), 103);

    // The supply is used up: 7 rejections, the 8th duplicate starts a new
    // cycle, which avoids the id accepted last (103) before taking 101.
    maker.reset();
    maker.expectToken(kToken);
    // Eleven replies: 101, 102, 103, 101, 102, 103, 101 and 102 are the eight duplicates, the next
    // two 103s repeat the id accepted last, and 101 is then new to the emptied memory.
    script({rejected(101), rejected(102), rejected(103), rejected(101), rejected(102), rejected(103), rejected(101),
            rejected(102), rejected(103), rejected(103), kept(101, "RIFF-new-cycle")});
    ::testing::internal::CaptureStderr();
    auto drawn = draw();
    // Reading the captured text also ends the capture, so it has to happen before the next one
    // starts.
    const auto log = lines(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(idOf(drawn), 101);
    EXPECT_EQ(std::string(std::get<0>(drawn).audio.span().begin(), std::get<0>(drawn).audio.span().end()), "RIFF-new-cycle");
    ASSERT_EQ(maker.requests().size(), 11u);
    // The eighth duplicate writes the "exhausted" line instead of a retry=8/8, so 7 + 1 + 2 = 10
    // lines are expected.
    const std::vector<std::string> expected = {
        "[TEST] duplicate source rejected artist=Kit category=Kick sample_id=101 retry=1/8",
        "[TEST] duplicate source rejected artist=Kit category=Kick sample_id=102 retry=2/8",
        "[TEST] duplicate source rejected artist=Kit category=Kick sample_id=103 retry=3/8",
        "[TEST] duplicate source rejected artist=Kit category=Kick sample_id=101 retry=4/8",
        "[TEST] duplicate source rejected artist=Kit category=Kick sample_id=102 retry=5/8",
        "[TEST] duplicate source rejected artist=Kit category=Kick sample_id=103 retry=6/8",
        "[TEST] duplicate source rejected artist=Kit category=Kick sample_id=101 retry=7/8",
        "[TEST] protected source bag inferred exhausted artist=Kit category=Kick; starting new cycle",
        "[TEST] avoiding immediate cycle repeat artist=Kit category=Kick sample_id=103 retry=1/4",
        "[TEST] avoiding immediate cycle repeat artist=Kit category=Kick sample_id=103 retry=2/4",
    };
    EXPECT_EQ(log, expected);
    // Gives a body that is still being sent in the background time to show up in the counters read
    // next.
    std::this_thread::sleep_for(200ms);
    for (size_t i = 0; i < 10; ++i)
        EXPECT_LT(maker.streamedBytesOf(i), kRejectedStream / 2) << "rejected answer " << i << " was downloaded";
    {
        // The inner block ends the hold on the memory before the next draw, which needs the same
        // lock.
        auto inner = memory.lock();
        ASSERT_TRUE(inner);
        EXPECT_EQ((*inner)->seen["artist:kit:kick"], std::vector<std::int64_t>{101}) << "the new cycle holds only 101";
        EXPECT_EQ((*inner)->last["artist:kit:kick"], 101);
    }

    // A supply of one: after 8 duplicates and 4 repeat rejections the 5th
    // draw of the new cycle is taken whatever it is.
    maker.reset();
    maker.expectToken(kToken);
    // The memory now holds only 101, which is also the last id. Replies 1 to 8 are duplicates, 9
    // to 12 are repeats up to retry=4/4, and the 13th is taken although it is 101 again. The log
    // has 7 + 1 + 4 = 12 lines.
    for (int i = 0; i < 12; ++i) script({rejected(101)});
    script({kept(101)});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(idOf(draw()), 101);
    const auto again = lines(::testing::internal::GetCapturedStderr());
    EXPECT_EQ(maker.requests().size(), 13u);
    ASSERT_EQ(again.size(), 12u);
    EXPECT_EQ(again[7], "[TEST] protected source bag inferred exhausted artist=Kit category=Kick; starting new cycle");
    EXPECT_EQ(again[11], "[TEST] avoiding immediate cycle repeat artist=Kit category=Kick sample_id=101 retry=4/4");

    // Other keys keep their own memory; answers without an id skip it.
    maker.reset();
    maker.expectToken(kToken);
    // 101 is already seen under the kick key, so its acceptance under the snare key shows that the
    // two memories are separate. The second reply goes to the kick key and leaves its list as it
    // was.
    script({kept(101), ScriptedReply{200, {}, "RIFF-no-id", {}, {}}});
    EXPECT_EQ(idOf(draw("artist:kit:snare")), 101);
    auto noId = draw();
    ASSERT_EQ(noId.index(), 0u);
    EXPECT_FALSE(std::get<0>(noId).sampleId);
    auto inner = memory.lock();
    EXPECT_EQ((*inner)->seen["artist:kit:kick"], std::vector<std::int64_t>{101});
}

TEST_F(ShuffledDraw, AnIdTakenByAConcurrentDrawCountsAsADuplicateAndTheCycleStillEnds) {
    script({kept(201), kept(202), kept(203)});
    // Fills the memory with 201 to 203, so the scripted repeats of them count as duplicates from
    // the first one on.
    for (int i = 0; i < 3; ++i) draw();
    maker.reset();
    maker.expectToken(kToken);
    // Its body stops well past what socket buffers hold, so once the fake has
    // sent that much the draw is reading the body: its head check is done.
    const uint64_t stallAt = 24u << 20;
    ScriptedReply stalled{200, {{"X-Tessarine-Sample-Id", "204"}}, "", 32u << 20, {}};
    stalled.stallAfterBytes = stallAt;
    // Seven duplicates, then 204 whose body waits while another draw takes
    // 204; that late duplicate is the 8th, so the next one (the 9th) must
    // still end the cycle.
    script({rejected(201), rejected(202), rejected(203), rejected(201), rejected(202), rejected(203), rejected(201),
            stalled, kept(204), rejected(202), rejected(204), kept(205)});
    ::testing::internal::CaptureStderr();
    auto first = std::async(std::launch::async, [&] { return draw(); });
    // Seven duplicates and the stalled 204 make eight requests. Only then is the next scripted
    // reply certain to go to the other draw.
    ASSERT_TRUE(maker.waitForRequests(8, 10s));
    // Polls for up to 1000 * 10 ms = 10 s until the eighth answer, index 7, has sent its 24 MiB.
    // Starting the other draw sooner could let 204 be seen before the first draw's head check,
    // which is a different path.
    for (int i = 0; i < 1000 && maker.streamedBytesOf(7) < stallAt; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(maker.streamedBytesOf(7), stallAt);
    EXPECT_EQ(idOf(draw()), 204) << "the other draw takes 204";
    // With its body complete, the first draw checks 204 against the memory once more and finds it
    // taken. The count goes from 7 to 8 outside the head check, so a head check that waited for
    // exactly 8 would step over it.
    maker.release();
    ASSERT_EQ(first.wait_for(20s), std::future_status::ready) << "the cycle never ended";
    EXPECT_EQ(idOf(first.get()), 205);
    const auto log = lines(::testing::internal::GetCapturedStderr());
    // The late duplicate writes no line of its own: seven rejections, the end of the cycle at 202
    // and one avoided repeat of 204 make nine.
    ASSERT_EQ(log.size(), 9u) << ::testing::PrintToString(log);
    EXPECT_EQ(log[7], "[TEST] protected source bag inferred exhausted artist=Kit category=Kick; starting new cycle");
    EXPECT_EQ(log[8], "[TEST] avoiding immediate cycle repeat artist=Kit category=Kick sample_id=204 retry=1/4");
}

TEST_F(ShuffledDraw, APoisonedMemoryEndsTheDrawAfterItsHead) {
    // The memory is consulted only once an answer's head is in, so a request still goes out, but
    // the large body behind it must not be read.
    memory.poisonForTesting();
    script({rejected(1)});
    auto drawn = draw();
    ASSERT_EQ(drawn.index(), 1u);
    EXPECT_EQ(std::get<1>(drawn), "TEST shuffle state is unavailable");
    EXPECT_EQ(maker.requests().size(), 1u);
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(maker.streamedBytesOf(0), kRejectedStream / 2);
}
