/*
 * Checks the names under which samples are published, the five-digit sample ids and the mode text
 * that keeps the pitch. The name tests are tables of inputs and results. The id test draws many
 * ids from the running generator and also feeds fixed values to the underlying function, so that
 * part gives the same result on every run.
 */
#include "shell/PublicSampleNames.h"
#include "shell/RenderSurprisePostProcess.h"

#include <gtest/gtest.h>

#include <set>

using namespace tessarine::shell;

TEST(PublicSampleNames, CurrentMonthNames)
{
    // One leading tag is replaced, and only in capitals: "tessrn_low" keeps its own. "café" ends
    // in an underscore that is trimmed, while in "caféx" it stays between letters. Invalid UTF-8
    // discards the whole name.
    const std::pair<const char*, const char*> cases[] = {
        {"/x/TESSRN_Kick 01.wav", "TESSRN_Kick_01.wav"},
        {"TSSRN___.wav", "TESSRN_CURRENT_MONTH_SAMPLE.wav"},
        {"café.wav", "TESSRN_caf.wav"},
        {"caféx.wav", "TESSRN_caf_x.wav"},
        {"/lib/TSSRN_Snare-Roll.aif", "TESSRN_Snare-Roll.wav"},
        {"TESSRN_TSSRN_x.wav", "TESSRN_TSSRN_x.wav"},
        {"tessrn_low.wav", "TESSRN_tessrn_low.wav"},
        {"__a  b__.flac", "TESSRN_a__b.wav"},
        {"archive.tar.gz", "TESSRN_archive_tar.wav"},
        {"", "TESSRN_CURRENT_MONTH_SAMPLE.wav"},
        {"/some/folder/", "TESSRN_CURRENT_MONTH_SAMPLE.wav"},
        {"..", "TESSRN_CURRENT_MONTH_SAMPLE.wav"},
        {"bad\xff\xfe.wav", "TESSRN_CURRENT_MONTH_SAMPLE.wav"},
        {"日本.wav", "TESSRN_CURRENT_MONTH_SAMPLE.wav"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(current_month_public_name(input), expected) << input;
}

TEST(PublicSampleNames, SafePlexwellNameReplacesEachCharacter)
{
    using tessarine::plexwell::safe_plexwell_name;
    EXPECT_EQ(safe_plexwell_name("a b"), "a_b");
    EXPECT_EQ(safe_plexwell_name("a  b"), "a__b");
    EXPECT_EQ(safe_plexwell_name("éa"), "a");
    EXPECT_EQ(safe_plexwell_name("a€b"), "a_b");
    EXPECT_EQ(safe_plexwell_name("___"), "");
    EXPECT_EQ(safe_plexwell_name("-x-"), "-x-");
}

TEST(PublicSampleNames, FiveDigitIdsStayInRangeAndChangeWithTheCounter)
{
    std::set<uint32_t> seen;
    for (int i = 0; i < 20000; ++i) {
        const uint32_t id = random_five_digit_sample_id();
        ASSERT_GE(id, 10000u);
        ASSERT_LE(id, 99999u);
        seen.insert(id);
    }
    // With 90000 possible ids, 20000 even draws give about 17900 different ones, so 15000 leaves
    // room for chance.
    EXPECT_GT(seen.size(), 15000u);
    // With the time held fixed, the counter alone must change the id. The largest value also
    // checks that overflow stays in range.
    for (uint64_t t : {0ull, 1ull, 0x9e3779b97f4a7c15ull, ~0ull}) {
        const uint32_t a = five_digit_sample_id_from(t, 0), b = five_digit_sample_id_from(t, 1);
        EXPECT_NE(a, b) << t;
        for (uint32_t id : {a, b}) {
            EXPECT_GE(id, 10000u);
            EXPECT_LE(id, 99999u);
        }
    }
}

TEST(RenderSurpriseModes, OnlyOneTrimmedWKeepsThePitch)
{
    // Trimming covers Unicode blanks such as the wide space U+3000, and invalid UTF-8 counts as no
    // match.
    const std::pair<const char*, bool> cases[] = {
        {"w", true}, {"W", true}, {"  w\t", true}, {"\u3000W\n", true}, {"ww", false}, {"w w", false},
        {"", false}, {"x", false}, {" ", false}, {"\xff", false},
    };
    for (const auto& [mode, keeps] : cases)
        EXPECT_EQ(vrenn_mode_keeps_pitch(mode), keeps) << "[" << mode << "]";
}
