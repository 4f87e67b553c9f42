// The binary answer store and the rules of its scheme: only the app's page
// with the run's token reads, each entry once, within its lifetime and the
// store's byte cap.
#include "platform/BinaryAnswers.h"
#include "platform/EmbeddedAssets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace tessarine::platform;

namespace {

AudioBytes bytesOf(std::size_t size, std::uint8_t fill) {
    AudioBytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes.data()[i] = fill;
    return bytes;
}

std::string addressOf(const std::string& reference, const std::string& token) {
    return std::string(kBinaryScheme) + "://" + kBinaryAnswerHost + "/" + reference + "?token=" + token;
}

}  // namespace

TEST(BinaryAnswers, OnlyTheAppPageWithTheTokenReadsAndARefusalLeavesTheEntry) {
    BinaryAnswers answers;
    const std::string token = randomHexToken();
    const std::string reference = *answers.put(bytesOf(5, 7));
    EXPECT_EQ(reference.size(), 64u);
    const std::string other = randomHexToken();
    struct Case {
        const char* what;
        std::string uri;
        std::optional<std::string_view> origin;
        bool fromAppPage;
        int status;
    } cases[] = {
        {"wrong token", addressOf(reference, other), kAppOrigin, true, 403},
        {"no token", std::string(kBinaryScheme) + "://answer/" + reference, kAppOrigin, true, 403},
        {"empty token", addressOf(reference, ""), kAppOrigin, true, 403},
        {"token with a tail", addressOf(reference, token) + "&x=1", kAppOrigin, true, 403},
        {"another origin", addressOf(reference, token), "https://example.com", true, 403},
        {"no origin", addressOf(reference, token), std::nullopt, true, 403},
        {"view left the app", addressOf(reference, token), kAppOrigin, false, 403},
        {"another host", std::string(kBinaryScheme) + "://app/" + reference + "?token=" + token, kAppOrigin, true, 404},
        {"unknown reference", addressOf(other, token), kAppOrigin, true, 404},
        {"upper-case reference", addressOf(std::string(64, 'A'), token), kAppOrigin, true, 404},
        {"path trick", addressOf("../" + reference, token), kAppOrigin, true, 404},
    };
    for (const auto& c : cases) {
        BinaryResponse response = serveBinaryAnswer(answers, token, {c.uri, c.origin, c.fromAppPage});
        EXPECT_EQ(response.status, c.status) << c.what;
        EXPECT_FALSE(response.bytes) << c.what;
        EXPECT_FALSE(response.error.empty()) << c.what;
    }
    EXPECT_EQ(answers.heldBytes(), 5u) << "refusals consume nothing";

    BinaryResponse read = serveBinaryAnswer(answers, token, {addressOf(reference, token), kAppOrigin, true});
    ASSERT_EQ(read.status, 200);
    ASSERT_TRUE(read.bytes);
    EXPECT_EQ(std::string(read.bytes->data(), read.bytes->data() + read.bytes->size()), std::string(5, '\7'));
    EXPECT_EQ(answers.heldBytes(), 0u) << "freed once read";
    BinaryResponse again = serveBinaryAnswer(answers, token, {addressOf(reference, token), kAppOrigin, true});
    EXPECT_EQ(again.status, 404) << "an answer is read once";
}

TEST(BinaryAnswers, TheOldestEntriesMakeRoomWithinTheCap) {
    BinaryAnswers answers(100);
    const auto first = answers.put(bytesOf(60, 1));
    const auto second = answers.put(bytesOf(30, 2));
    const auto third = answers.put(bytesOf(50, 3));
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(answers.heldBytes(), 80u);
    EXPECT_FALSE(answers.take(*first)) << "evicted to make room";
    EXPECT_EQ(answers.take(*second)->data()[0], 2);
    EXPECT_EQ(answers.take(*third)->data()[0], 3);
    EXPECT_FALSE(answers.put(bytesOf(101, 4))) << "larger than the whole cap";
    EXPECT_TRUE(answers.put(bytesOf(100, 5)));
    EXPECT_EQ(answers.heldBytes(), 100u);
}

TEST(BinaryAnswers, AnUnreadEntryExpires) {
    auto now = std::chrono::steady_clock::time_point{};
    BinaryAnswers answers(1000, std::chrono::seconds(60), [&now] { return now; });
    const auto stale = answers.put(bytesOf(10, 1));
    now += std::chrono::seconds(30);
    const auto fresh = answers.put(bytesOf(10, 2));
    now += std::chrono::seconds(31);
    EXPECT_FALSE(answers.take(*stale));
    EXPECT_EQ(answers.heldBytes(), 10u) << "the expired entry's memory is freed";
    EXPECT_TRUE(answers.take(*fresh));
}

TEST(BinaryAnswers, FloatsAreLittleEndianThirtyTwoBit) {
    const float values[] = {0.5f, -1.0f};
    AudioBytes bytes = float32Bytes(values);
    ASSERT_EQ(bytes.size(), 8u);
    const std::uint8_t half[] = {0x00, 0x00, 0x00, 0x3f}, minusOne[] = {0x00, 0x00, 0x80, 0xbf};
    EXPECT_EQ(0, std::memcmp(bytes.data(), half, 4));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 4, minusOne, 4));
}
