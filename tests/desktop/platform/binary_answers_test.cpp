// The binary answer store and the rules of its scheme: only the app's page
// with the run's token reads, each entry once, within its lifetime and the
// store's byte cap.
#include "platform/BinaryAnswers.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tessarine::platform;

namespace {

// Builds an answer of size equal bytes; the fill value tells entries apart when they are read
// back. A failed copy throws, which ends the test there instead of storing nothing.
SealedBytes bytesOf(std::size_t size, std::uint8_t fill) {
    const std::string text(size, static_cast<char>(fill));
    auto bytes = SealedBytes::copyOf({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (!bytes) throw std::runtime_error("no memory file");
    return std::move(*bytes);
}

// A missing entry and unreadable contents both become "(none)", so a comparison fails with
// readable text instead of dereferencing an empty optional.
std::string textOf(const std::optional<SealedBytes>& bytes) {
    auto copy = bytes ? bytes->contents() : std::nullopt;
    return copy ? std::string(copy->data(), copy->data() + copy->size()) : std::string("(none)");
}

}  // namespace

TEST(BinaryAnswers, OnlyTheAppPageWithTheTokenReadsAndARefusalLeavesTheEntry) {
    BinaryAnswers answers;
    const std::string token = randomHexToken();
    const std::string reference = *answers.put(bytesOf(5, 7));
    EXPECT_EQ(reference.size(), 64u);
    // Has the form of a real token or reference but matches neither, so it serves as the wrong
    // value for both.
    const std::string other = randomHexToken();
    // Each row changes one thing in an otherwise valid request. A wrong token or page gives one
    // message and an unknown reference another. The token must match in full: the right token with
    // one more character is refused.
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
    // The five bytes stored above are still held after seven refusals, so a failed request can't
    // use up an answer meant for the page.
    EXPECT_EQ(answers.heldBytes(), 5u) << "refusals consume nothing";

    BinaryResponse read = readBinaryAnswer(answers, token, {token, reference, true});
    ASSERT_TRUE(read.bytes);
    EXPECT_TRUE(read.error.empty());
    EXPECT_EQ(textOf(read.bytes), std::string(5, '\7'));
    EXPECT_EQ(answers.heldBytes(), 0u) << "freed once read";
    BinaryResponse again = readBinaryAnswer(answers, token, {token, reference, true});
    EXPECT_EQ(again.error, "This answer is no longer available") << "an answer is read once";
}

// 60 and 30 bytes fit in the cap of 100. Adding 50 would make 140, so the oldest entry, 60, goes
// and 80 remain; the second entry stays because that is enough.
TEST(BinaryAnswers, TheOldestEntriesMakeRoomWithinTheCap) {
    BinaryAnswers answers(100);
    const auto first = answers.put(bytesOf(60, 1));
    const auto second = answers.put(bytesOf(30, 2));
    const auto third = answers.put(bytesOf(50, 3));
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(answers.heldBytes(), 80u);
    EXPECT_FALSE(answers.take(*first)) << "evicted to make room";
    EXPECT_EQ(textOf(answers.take(*second)), std::string(30, '\2'));
    EXPECT_EQ(textOf(answers.take(*third)), std::string(50, '\3'));
    EXPECT_FALSE(answers.put(bytesOf(101, 4))) << "larger than the whole cap";
    // Both remaining entries have been taken, so the store is empty and an answer of exactly the
    // cap still fits.
    EXPECT_TRUE(answers.put(bytesOf(100, 5)));
    EXPECT_EQ(answers.heldBytes(), 100u);
}

TEST(BinaryAnswers, AnUnreadEntryExpires) {
    auto now = std::chrono::steady_clock::time_point{};
    // The clock reads the local variable by reference, so the test moves time without sleeping.
    BinaryAnswers answers(1000, std::chrono::seconds(60), [&now] { return now; });
    const auto stale = answers.put(bytesOf(10, 1));
    now += std::chrono::seconds(30);
    const auto fresh = answers.put(bytesOf(10, 2));
    // 61 seconds after the start, the first entry is past its 60 seconds while the second is only
    // 31 seconds old.
    now += std::chrono::seconds(31);
    EXPECT_FALSE(answers.take(*stale));
    EXPECT_EQ(answers.heldBytes(), 10u) << "the expired entry's memory is freed";
    EXPECT_TRUE(answers.take(*fresh));
}

TEST(BinaryAnswers, FloatsAreLittleEndianThirtyTwoBitAndFinite) {
    // Two ordinary values, then two that aren't finite and must be replaced.
    const float values[] = {0.5f, -1.0f, NAN, INFINITY};
    auto sealed = finiteFloat32Bytes(values);
    ASSERT_TRUE(sealed);
    auto bytes = *sealed->contents();
    ASSERT_EQ(bytes.size(), 16u);
    // Lowest byte first: 0.5 is 0x3f000000 and -1 is 0xbf800000, so the sign and exponent bits
    // come last.
    const std::uint8_t half[] = {0x00, 0x00, 0x00, 0x3f}, minusOne[] = {0x00, 0x00, 0x80, 0xbf}, zeros[8] = {};
    EXPECT_EQ(0, std::memcmp(bytes.data(), half, 4));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 4, minusOne, 4));
    EXPECT_EQ(0, std::memcmp(bytes.data() + 8, zeros, 8)) << "not-a-number and infinity read as 0";
}

TEST(BinaryAnswers, ValuesLongerThanOnePartArriveWhole) {
    std::vector<float> values(40000);
    // Each value equals its index, and floats hold whole numbers of this size exactly, so a lost,
    // repeated or swapped part would show in the comparison.
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
    auto sealed = finiteFloat32Bytes(values);
    ASSERT_TRUE(sealed);
    auto bytes = *sealed->contents();
    ASSERT_EQ(bytes.size(), values.size() * sizeof(float));
    EXPECT_EQ(0, std::memcmp(bytes.data(), values.data(), bytes.size()));
}

TEST(BinaryAnswers, AStoredAnswerCannotBeChangedByWhoeverHoldsItsFile) {
    BinaryAnswers answers;
    const auto reference = answers.put(bytesOf(4096, 9));
    ASSERT_TRUE(reference);
    auto taken = answers.take(*reference);
    ASSERT_TRUE(taken);
    // The descriptor now belongs to the test, which closes it at the end.
    const int fd = taken->release();
    ASSERT_GE(fd, 0);
    // Writing, shrinking, growing and mapping are separate ways to alter the file, so each is
    // tried. A shared writable mapping matters because it would change the bytes without any write
    // call.
    EXPECT_EQ(pwrite(fd, "x", 1, 0), -1) << "written";
    EXPECT_EQ(ftruncate(fd, 1), -1) << "shrunk";
    EXPECT_EQ(ftruncate(fd, 8192), -1) << "grown";
    EXPECT_EQ(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0), MAP_FAILED) << "mapped for writing";
    close(fd);
}
