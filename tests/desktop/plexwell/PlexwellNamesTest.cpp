/*
 * Pins down the string rules of the plexwell naming helpers, one table of inputs and expected
 * results per helper, plus the mix gain lookup and the millisecond clock. The calls share no
 * state, so the tests can run in any order. Failures in the table loops print the offending input,
 * since the loop line alone would not tell which row broke.
 */
#include "plexwell/PlexwellNames.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

using namespace tessarine::plexwell;

TEST(PlexwellNames, CategoryCodesAreExactWords)
{
    // A word's place in this array is its code, so "bass" is 0 and "foley" is 8. Reordering the
    // list changes what the test demands.
    const char* words[] = {"bass", "kick", "beat", "snare", "mid", "fx", "atmosphere", "perc", "foley"};
    for (int code = 0; code < 9; ++code)
        EXPECT_EQ(plexwell_category_code(words[code]), code) << words[code];
    // Case and surrounding blanks count: near misses give no code at all instead of a fallback
    // number.
    for (const char* other : {"Foley", "FX", " bass", "bass ", "", "pad"})
        EXPECT_FALSE(plexwell_category_code(other).has_value()) << other;
}

TEST(PlexwellNames, TypeLabels)
{
    // Blanks and outer underscores go, inner blanks become underscores and the first letter is
    // raised. "Atmosphere" has a short form of its own, and input with nothing usable left gives
    // "Sample".
    const std::pair<const char*, const char*> cases[] = {
        {" FX ", "FX"},         {"Atmosphere", "Atmos"}, {"bright keys", "Bright_keys"},
        {"", "Sample"},         {"日本語", "Sample"},    {"  kick\t", "Kick"},
        {"_pad", "Pad"},        {"foley", "Foley"},      {"9lives", "9lives"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(plexwell_type_label(input), expected) << input;
}

TEST(PlexwellNames, MixGains)
{
    // Values are percentages: 250 is capped to 1.0 and -3 raised to 0. Infinity gives 0, not the
    // cap, as do NaN and a missing key.
    const PlexwellMixMap mix{{"bass", 250.0f},
                             {"kick", -3.0f},
                             {"mid", 42.5f},
                             {"fx", std::numeric_limits<float>::infinity()},
                             {"perc", std::numeric_limits<float>::quiet_NaN()},
                             {"Snare", 50.0f}};
    EXPECT_EQ(plexwell_mix_gain(mix, "bass"), 1.0f);
    EXPECT_EQ(plexwell_mix_gain(mix, "kick"), 0.0f);
    EXPECT_EQ(plexwell_mix_gain(mix, "mid"), 42.5f / 100.0f);
    EXPECT_EQ(plexwell_mix_gain(mix, "fx"), 0.0f);
    EXPECT_EQ(plexwell_mix_gain(mix, "perc"), 0.0f);
    EXPECT_EQ(plexwell_mix_gain(mix, "atmosphere"), 0.0f);
    EXPECT_EQ(plexwell_mix_gain(mix, "snare"), 0.0f);  // keys are exact
    EXPECT_EQ(plexwell_mix_gain(mix, "Snare"), 0.5f);
}

TEST(PlexwellNames, SafeNamesReplaceEachCharacterOnce)
{
    // A character becomes one underscore however many bytes it has, so the three-byte euro sign
    // gives "a_b". Runs are not merged, but outer underscores are trimmed, which turns "____" into
    // nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"Kick drum (take 2)!", "Kick_drum__take_2"},
        {"____", ""},
        {"éa", "a"},
        {"a€b", "a_b"},
        {"a\xff" "b", "a_b"},
        {"-x-", "-x-"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(safe_plexwell_name(input), expected) << input;
}

TEST(PlexwellNames, CompactSourceNames)
{
    const std::string sixty(60, 'q');
    // The 39-letter row shows the order of steps: the cut at 40 characters leaves a trailing
    // underscore, which is then trimmed, giving 39.
    const std::pair<std::string, std::string> cases[] = {
        {"/x/TSSRN_tessrn_Bass_Line_v3.wav", "Bass_Line"},
        {"Pad_preview.wav", "Pad"},
        {"Pad_v2_Preview.wav", "Pad_v2"},
        {"Lead_Organ_Morph_12345.wav", "Lead"},
        {"a_b_morph_1.wav", "a_b_morph_1"},
        {sixty + ".wav", sixty.substr(0, 40)},
        {"x_Morph_1.wav", "x"},
        {"Bass_remodel_processed.wav", "Bass_remodel"},
        {"Kick_v.wav", "Kick_v"},
        {"TSSRN_.wav", "TSSRN"},
        {"Lo-Fi Keys", "Lo-Fi_Keys"},
        {std::string(39, 'a') + "_bcd.wav", std::string(39, 'a')},
        {"/some/folder/", "folder"},
        {"Grimewave Artist", "Grimewave_Artist"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(compact_plexwell_source_name(input), expected) << input;
}

TEST(PlexwellNames, NowMillisFollowsTheClock)
{
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const auto now = plexwell_now_millis();
    // Checked first because std::get throws when the variant holds its other alternative.
    ASSERT_TRUE(std::holds_alternative<std::uint64_t>(now));
    EXPECT_GE(std::get<std::uint64_t>(now), (std::uint64_t) before);
    // The minute of slack keeps a slow machine from failing the test.
    EXPECT_LT(std::get<std::uint64_t>(now), (std::uint64_t) before + 60000u);
}
