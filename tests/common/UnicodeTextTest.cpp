// The shared text rules where no caller's own tests reach: how ill-formed
// bytes are counted under each rule, and that they never swallow or join a
// well-formed character.
#include "unicode_text/UnicodeText.h"

#include <gtest/gtest.h>

using namespace tessarine::text;

namespace {

TEST(UnicodeText, IllFormedBytesCountPerSubpartOrPerByte)
{
    const struct {
        const char* text;
        size_t perSubpart;
        size_t perByte;
    } cases[] = {
        {"a\u00e9\U0001D11E", 3, 3},
        {"a\xE2\x82" "b", 3, 4},       // a three-byte form cut short
        {"\xF0\x9F\x98", 1, 3},        // a four-byte form cut short, at the end
        {"\x80\xBF", 2, 2},            // stray continuation bytes
        {"\xC0\xAF", 2, 2},            // an overlong "/"
        {"\xE0\x80\xAF", 3, 3},        // another
        {"\xED\xA0\x80", 3, 3},        // a surrogate
        {"\xF4\x90\x80\x80", 4, 4},    // above U+10FFFF
        {"\xFF\xFE", 2, 2},
        {"\xE2\x82\xE2\x82\xAC", 2, 3}, // a cut form, then a whole one
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scalar_count(c.text, IllFormed::per_subpart), c.perSubpart) << c.text;
        EXPECT_EQ(scalar_count(c.text, IllFormed::per_byte), c.perByte) << c.text;
    }
}

TEST(UnicodeText, FirstCharactersKeepTheirBytesUnderEitherRule)
{
    const struct {
        const char* text;
        size_t count;
        IllFormed rule;
        std::string expected;
    } cases[] = {
        {"a\xE2\x82" "bc", 2, IllFormed::per_subpart, "a\xE2\x82"},
        {"a\xE2\x82" "bc", 2, IllFormed::per_byte, "a\xE2"},
        {"a\xE2\x82" "bc", 3, IllFormed::per_byte, "a\xE2\x82"},
        {"\xE2\x82\xE2\x82\xAC!", 2, IllFormed::per_subpart, "\xE2\x82\xE2\x82\xAC"},
        {"\xE2\x82\xE2\x82\xAC!", 2, IllFormed::per_byte, "\xE2\x82"},
        {"\u00e9\u00e9", 1, IllFormed::per_byte, "\u00e9"},
        {"abc", 0, IllFormed::per_byte, ""},
        {"abc", 9, IllFormed::per_subpart, "abc"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(first_scalars(c.text, c.count, c.rule), c.expected) << c.text << " " << c.count;
}

TEST(UnicodeText, ValidityFollowsTheStandardForms)
{
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain", true},
        {"\u00e9\u20ac\U0010FFFF", true},
        {"\xEF\xBF\xBE", true},            // a noncharacter is still a scalar value
        {std::string("a\0b", 3), true},
        {"\xC2", false},
        {"\xC1\xBF", false},
        {"\xE0\x9F\xBF", false},
        {"\xED\xBF\xBF", false},
        {"\xF0\x8F\xBF\xBF", false},
        {"\xF4\x90\x80\x80", false},
        {"\xF5\x80\x80\x80", false},
        {"ok\xBF", false},
    };
    for (const auto& [text, valid] : cases)
        EXPECT_EQ(is_valid_utf8(text), valid) << text;
}

TEST(UnicodeText, TrimAndControlRemovalLeaveIllFormedBytesAsTheyAre)
{
    EXPECT_EQ(trim_unicode_white_space("\u3000 \xE2\x82 x\xFF\u00a0\t"), "\xE2\x82 x\xFF");
    EXPECT_EQ(trim_unicode_white_space(" \u2028\u0085 "), "");
    EXPECT_FALSE(has_non_white_space(" \u2028\u0085\u3000"));
    EXPECT_TRUE(has_non_white_space(" \xFF "));
    EXPECT_EQ(drop_control_characters("a\x01\x1f\x7f\u0085\u009f\u00a0\xC2" "b"), "a\u00a0\xC2" "b");
    EXPECT_EQ(lossy_utf8(std::string_view("a\xE2\x82" "b\xF0\x9F\x98")), "a\uFFFD" "b\uFFFD");
    EXPECT_EQ(unicode_lower("\xFF\u0130"), "\uFFFDi\u0307");
}

} // namespace
