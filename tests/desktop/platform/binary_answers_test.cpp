// The binary answer store and the rules of its scheme: only the app's page
// with the run's token reads, each entry once, within its lifetime and the
// store's byte cap.
#include "platform/BinaryAnswers.h"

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

}  // namespace

TEST(BinaryAnswers, OnlyTheAppPageWithTheTokenReadsAndARefusalLeavesTheEntry) {
    BinaryAnswers answers;
    const std::string token = randomHexToken();
    const std::string reference = *answers.put(bytesOf(5, 7));
    EXPECT_EQ(reference.size(), 64u);
    const std::string other = randomHexToken();
    struct Case {
        const char* what;
        std::string token;
        std::string reference;
        bool fromAppPage;
        const char* error;
    } cases[] = {
        {"wrong token", other, reference, true, "This page may not read TESSARINE answers"},
        {"empty token", "", reference, true, "This page may not read TESSARINE answers"},
        {"token with a tail", token + "0", reference, true, "This page may not read TESSARINE answers"},
        {"view left the app", token, reference, false, "This page may not read TESSARINE answers"},
        {"unknown reference", token, other, true, "This answer is no longer available"},
        {"upper-case reference", token, std::string(64, 'A'), true, "This answer is no longer available"},
        {"empty reference", token, "", true, "This answer is no longer available"},
    };
    for (const auto& c : cases) {
        BinaryResponse response = readBinaryAnswer(answers, token, {c.token, c.reference, c.fromAppPage});
        EXPECT_FALSE(response.bytes) << c.what;
        EXPECT_EQ(response.error, c.error) << c.what;
    }
    EXPECT_EQ(answers.heldBytes(), 5u) << "refusals consume nothing";

    BinaryResponse read = readBinaryAnswer(answers, token, {token, reference, true});
    ASSERT_TRUE(read.bytes);
    EXPECT_TRUE(read.error.empty());
    EXPECT_EQ(std::string(read.bytes->data(), read.bytes->data() + read.bytes->size()), std::string(5, '\7'));
    EXPECT_EQ(answers.heldBytes(), 0u) << "freed once read";
    BinaryResponse again = readBinaryAnswer(answers, token, {token, reference, true});
    EXPECT_EQ(again.error, "This answer is no longer available") << "an answer is read once";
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
