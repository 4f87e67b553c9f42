/*
 * Feeds JSON text to the rack settings parser and compares the fields of the record that comes
 * back, so these tests pin down how loose, odd or hostile input turns into usable values. Three
 * tables pair a JSON key with a way to read its field and with the expected default; the tests
 * loop over them and build one-key objects around each key. Input that can be interpreted is
 * clamped, converted or skipped piece by piece, while text that cannot be read as an object yields
 * a null record. The last test goes through the exported C function and the global engine, where a
 * refused text must leave the earlier record published.
 */
#include "RackTestSupport.h"

#include "TessarineAudioEngine.h"
#include "tessarine_engine.h"

#include <functional>
#include <limits>
#include <vector>

using racktest::parse;
using Settings = TessarineRackSettings;

namespace {

// One numeric key with its default and the two ends of its clamp. The reader returns float
// whatever the field's own type, so one loop can compare them all.
struct NumberCase {
    const char* key;
    std::function<float(const Settings&)> read;
    float defaultValue;
    float low;
    float high;
};

// Puts the value in unquoted, so a caller that wants JSON text must bring the quotes:
// object("bpm", "5") gives {"bpm": 5}, and neither part is escaped.
std::string object(const std::string& key, const std::string& value) { return "{\"" + key + "\": " + value + "}"; }

// The table is built on the first call and the same one is handed out afterwards. Each default
// must lie within its own low and high, or the default and clamp checks would contradict each
// other.
const std::vector<NumberCase>& numberCases()
{
    static const std::vector<NumberCase> cases = {
        {"heatDrive", [](const Settings& s) { return s.heatDrive; }, 25, 0, 100},
        {"heatMix", [](const Settings& s) { return s.heatMix; }, 50, 0, 100},
        {"filterCepsShift", [](const Settings& s) { return s.filterCepsShift; }, 0, -12, 12},
        {"filterCepsAmount", [](const Settings& s) { return s.filterCepsAmount; }, 0, 0, 100},
        {"filterCepsWarp", [](const Settings& s) { return s.filterCepsWarp; }, 0, -100, 100},
        {"filterFreq", [](const Settings& s) { return s.filterFreq; }, 50, 0, 100},
        {"filterRes", [](const Settings& s) { return s.filterRes; }, 20, 0, 100},
        {"filterLfo", [](const Settings& s) { return s.filterLfo; }, 0, 0, 100},
        {"filterLfoRate", [](const Settings& s) { return s.filterLfoRate; }, 75, 0, 100},
        {"filterDrive", [](const Settings& s) { return s.filterDrive; }, 0, 0, 100},
        {"filterEnvAmount", [](const Settings& s) { return s.filterEnvAmount; }, 50, 0, 100},
        {"filterEnvDelay", [](const Settings& s) { return s.filterEnvDelay; }, 0, 0, 100},
        {"filterEnvAttack", [](const Settings& s) { return s.filterEnvAttack; }, 10, 0, 100},
        {"filterEnvDecay", [](const Settings& s) { return s.filterEnvDecay; }, 25, 0, 100},
        {"filterEnvSustain", [](const Settings& s) { return s.filterEnvSustain; }, 50, 0, 100},
        {"filterEnvRelease", [](const Settings& s) { return s.filterEnvRelease; }, 20, 0, 100},
        {"bpm", [](const Settings& s) { return s.bpm; }, 172, 20, 400},
        {"transientAttack", [](const Settings& s) { return s.transientAttack; }, 0, -10, 10},
        {"transientSustain", [](const Settings& s) { return s.transientSustain; }, 0, -10, 10},
        {"freqShift", [](const Settings& s) { return s.freqShift; }, 0, -12, 12},
        {"freqShiftMix", [](const Settings& s) { return s.freqShiftMix; }, 9, 0, 50},
        {"droneStretch", [](const Settings& s) { return s.droneStretch; }, 2, 2, 20},
        {"dronePitch", [](const Settings& s) { return s.dronePitch; }, 0, -12, 12},
        {"spectralDelayTime", [](const Settings& s) { return s.spectralDelayTime; }, 25, 0, 100},
        {"spectralDelayMix", [](const Settings& s) { return s.spectralDelayMix; }, 60, 0, 100},
        {"spaceSize", [](const Settings& s) { return s.spaceSize; }, 70, 0, 100},
        {"spaceWet", [](const Settings& s) { return s.spaceWet; }, 70, 0, 100},
        {"stereoWidth", [](const Settings& s) { return s.stereoWidth; }, 0, -10, 10},
        {"stereoCrossover", [](const Settings& s) { return s.stereoCrossover; }, 500, 20, 20000},
    };
    return cases;
}

// The field is held as a pointer to member. It is applied to the raw pointer from get(), because
// the standard smart pointers have no ->* operator.
struct BoolCase {
    const char* key;
    bool Settings::*member;
    bool defaultValue;
};

const std::vector<BoolCase> kBoolCases = {
    {"heatEnabled", &Settings::heatEnabled, false},
    {"deEssEnabled", &Settings::deEssEnabled, false},
    {"filterCepsEnvTargetAmount", &Settings::filterCepsEnvTargetAmount, true},
    {"filterCepsEnvTargetShift", &Settings::filterCepsEnvTargetShift, false},
    {"filterCepsEnvTargetWarp", &Settings::filterCepsEnvTargetWarp, false},
    {"filterLfoSync", &Settings::filterLfoSync, true},
    {"filterSootpanEnabled", &Settings::filterSootpanEnabled, false},
    {"filterEnvEnabled", &Settings::filterEnvEnabled, false},
    {"filterEnvInvert", &Settings::filterEnvInvert, false},
    {"filterEnvTargetFreq", &Settings::filterEnvTargetFreq, true},
    {"filterEnvTargetLfo", &Settings::filterEnvTargetLfo, false},
    {"filterEnvTargetDrive", &Settings::filterEnvTargetDrive, false},
    {"transientEnabled", &Settings::transientEnabled, false},
    {"freqShiftEnabled", &Settings::freqShiftEnabled, false},
    {"pitchAdvancedOpen", &Settings::pitchAdvancedOpen, false},
    {"spectralDelayEnabled", &Settings::spectralDelayEnabled, false},
    {"spaceEnabled", &Settings::spaceEnabled, false},
    {"spectroNoTail", &Settings::spectroNoTail, false},
    {"stereoEnabled", &Settings::stereoEnabled, false},
    {"stereoWidthBelowCrossover", &Settings::stereoWidthBelowCrossover, false},
    {"stereoMono", &Settings::stereoMono, false},
};

// The position of a name in the list is the integer the parser must store for it, so the order of
// names matters: "BP" in filterMode stands third and means 2.
struct EnumCase {
    const char* key;
    int32_t Settings::*member;
    int32_t defaultValue;
    std::vector<const char*> names;
};

const std::vector<EnumCase> kEnumCases = {
    {"heatMode", &Settings::heatMode, 0, {"bleed", "tube", "warm", "console", "broken"}},
    {"filterMode", &Settings::filterMode, 0, {"LP", "HP", "BP", "N", "RES", "CEPS"}},
    {"filterLfoShape", &Settings::filterLfoShape, 1, {"SIN", "TRI", "SAW", "SQR", "RND"}},
    {"filterLfoTiming", &Settings::filterLfoTiming, 1, {"STR", "DOT", "TRI"}},
    {"freqShiftMode", &Settings::freqShiftMode, 0, {"beat", "synth", "ambi"}},
};

// Copies the chain into a vector so that it can be compared with a plain list and printed when a
// check fails.
std::vector<int32_t> order(const Settings& s) { return {s.chainOrder.begin(), s.chainOrder.end()}; }

} // namespace

TEST(RackSettingsParse, NumbersTakeDefaultsAndClampBothWays)
{
    const auto defaults = parse("{}");
    for (const auto& c : numberCases()) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(c.read(*defaults), c.defaultValue);
        // A record built in code without any JSON must hold the same defaults as one parsed from
        // an empty object.
        EXPECT_EQ(c.read(Settings{}), c.defaultValue);
        // 1e9 lies beyond the largest upper end in the table, 20000, and -1e9 below the smallest
        // lower end, -100, so these two values hit the clamp for every key.
        EXPECT_EQ(c.read(*parse(object(c.key, "1e9"))), c.high);
        EXPECT_EQ(c.read(*parse(object(c.key, "-1e9"))), c.low);
        // A quarter of the way up the range: for bpm 20 + 380 * 0.25 = 115, for filterCepsShift
        // -12 + 24 * 0.25 = -6. It must come through unclamped.
        const float inside = c.low + (c.high - c.low) * 0.25f;
        EXPECT_FLOAT_EQ(c.read(*parse(object(c.key, std::to_string(inside)))), inside);
        // A numeric text converts to its value; another text to 0 before the clamp.
        EXPECT_FLOAT_EQ(c.read(*parse(object(c.key, "\"" + std::to_string(inside) + "\""))), inside);
        // Text without a number does not fall back to the default. heatDrive becomes 0 rather than
        // 25, and bpm goes from 0 up to its lower end, 20.
        EXPECT_EQ(c.read(*parse(object(c.key, "\"loud\""))), std::clamp(0.0f, c.low, c.high));
    }
}

// Texts whose digits or exponents overflow an integer convert by their value
// (found by fuzzing JUCE's own conversion, which wrapped them around).
TEST(RackSettingsParse, LongNumericTextsConvertByTheirValue)
{
    // Flags and integers are read as float too, so one comparison serves the whole list; a flag
    // shows as 1 or 0.
    struct Case { const char* json; std::function<float(const Settings&)> read; float want; };
    // The wanted values tell a true conversion from a 32-bit wrap. The exponent 4294967297 would
    // wrap to 1 and give heatDrive 50 instead of 100, 4294967333.5e-8 would start from 37, and the
    // index 4294967303 would become 7 instead of the largest int32. For flags, 4294967296 would
    // wrap to 0 and read as false, while "0.5" is false because its whole part is 0.
    const Case cases[] = {
        {R"({"bpm": "00000000000000726064e007777211960+e"})", [](const Settings& s) { return s.bpm; }, 400.0f},
        {R"({"heatDrive": "5e4294967297"})", [](const Settings& s) { return s.heatDrive; }, 100.0f},
        {R"({"heatDrive": "-5e4294967297"})", [](const Settings& s) { return s.heatDrive; }, 0.0f},
        {R"({"heatMix": "12.5e-4294967295"})", [](const Settings& s) { return s.heatMix; }, 0.0f},
        {R"({"heatMix": " 4294967333.5e-8 "})", [](const Settings& s) { return s.heatMix; }, 42.949673335f},
        {R"({"spaceIrIndex": "4294967303"})", [](const Settings& s) { return (float) s.spaceIrIndex; },
         (float) std::numeric_limits<int32_t>::max()},
        {R"({"automation": {"heatMix": [{"x": "1e4294967297", "y": "0.25"}]}})",
         [](const Settings& s) { return s.automation[1].x.empty() ? -1.0f : s.automation[1].x[0]; }, 1.0f},
        {R"({"heatEnabled": "4294967296"})", [](const Settings& s) { return (float) s.heatEnabled; }, 1.0f},
        {R"({"heatEnabled": "99999999999999999999999"})", [](const Settings& s) { return (float) s.heatEnabled; }, 1.0f},
        {R"({"heatEnabled": "0.5"})", [](const Settings& s) { return (float) s.heatEnabled; }, 0.0f},
        {R"({"heatEnabled": " Yes"})", [](const Settings& s) { return (float) s.heatEnabled; }, 1.0f},
    };
    for (const auto& c : cases) {
        const auto settings = Settings::fromJson(c.json);
        // A refused text gives null, so the test must stop here before the record is dereferenced.
        ASSERT_NE(settings, nullptr) << c.json;
        EXPECT_FLOAT_EQ(c.read(*settings), c.want) << c.json;
    }
}

// States three limits as literals, apart from the table, so a range changed by mistake in
// numberCases still meets a fixed expectation here.
TEST(RackSettingsParse, NamedClampsFromTheFrontEnd)
{
    EXPECT_EQ(parse(R"({"heatDrive": 250})")->heatDrive, 100.0f);
    EXPECT_EQ(parse(R"({"bpm": 5})")->bpm, 20.0f);
    EXPECT_EQ(parse(R"({"stereoCrossover": 0})")->stereoCrossover, 20.0f);
}

// Both directions are needed for each key: where the default is true, as for filterLfoSync, only a
// false result shows that the value was read, and where it is false only a true one does. The
// number 2 shows that nonzero counts as true, not just 1.
TEST(RackSettingsParse, BooleansConvertFromBooleansAndNumbers)
{
    for (const auto& c : kBoolCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(parse("{}").get()->*c.member, c.defaultValue);
        EXPECT_TRUE(parse(object(c.key, "true")).get()->*c.member);
        EXPECT_FALSE(parse(object(c.key, "false")).get()->*c.member);
        EXPECT_TRUE(parse(object(c.key, "2")).get()->*c.member);
        EXPECT_FALSE(parse(object(c.key, "0")).get()->*c.member);
    }
}

TEST(RackSettingsParse, EnumerationsMatchExactTextOnly)
{
    for (const auto& c : kEnumCases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(parse("{}").get()->*c.member, c.defaultValue);
        for (size_t i = 0; i < c.names.size(); ++i)
            EXPECT_EQ(parse(object(c.key, std::string("\"") + c.names[i] + "\"")).get()->*c.member, (int32_t) i);
        // Unknown text gives 0, not the default: filterLfoShape defaults to 1 but becomes 0 here.
        // A missing key and an unmatched one therefore end differently.
        EXPECT_EQ(parse(object(c.key, "\"nonsense\"")).get()->*c.member, 0);
        // A number is not taken as an index, so 3 gives 0 and not the fourth name.
        EXPECT_EQ(parse(object(c.key, "3")).get()->*c.member, 0);
    }
    // Matching is case-sensitive. "lp" matches no name and falls to 0, which is also the value of
    // "LP".
    EXPECT_EQ(parse(R"({"filterMode": "lp"})")->filterMode, Settings::filterLP);
    EXPECT_EQ(parse(R"({"filterMode": "CEPS"})")->filterMode, 5);
    EXPECT_EQ(parse(R"({"filterLfoShape": "SIN"})")->filterLfoShape, 0);
}

TEST(RackSettingsParse, ImpulseResponseIndexIsClampedBeforeItBecomesAnInteger)
{
    // The fraction is cut off, so 2.9 gives 2. Converting a float outside the integer's range is
    // undefined in C++, so 1e30 has to be limited to the largest int32 while still a
    // floating-point number, and negative values stop at 0.
    const std::vector<std::pair<const char*, int32_t>> cases = {
        {"-3", 0}, {"2.9", 2}, {"0", 0}, {"\"7\"", 7}, {"1e30", std::numeric_limits<int32_t>::max()},
        {"-1e30", 0}, {"\"x\"", 0}, {"true", 1},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(parse(object("spaceIrIndex", value))->spaceIrIndex, expected) << value;
}

TEST(RackSettingsParse, RefusesTextThatIsNotAnObject)
{
    for (const char* text : {"[]", "not json", "42", "\"text\"", "null", "", "{\"heatDrive\": ", "[{}]"})
        EXPECT_EQ(Settings::fromJson(text), nullptr) << text;
    EXPECT_EQ(Settings::fromJson(nullptr), nullptr);
    // Deep nesting is refused instead of exhausting the stack, whichever
    // quote kind the strings before it use.
    const std::string brackets = std::string(200000, '[') + std::string(200000, ']');
    // Each prefix tests how quotes are followed ahead of the 200000 brackets. The second hides a
    // double quote in a single-quoted string, the third an apostrophe in a double-quoted string
    // and an escaped one in a single-quoted string. A scan that lost its place would take the
    // brackets for string content and miss the nesting.
    for (const std::string prefix : {"{\"a\":", "{\"a\":'\"', \"b\":", "{\"a\":\"'\", \"b\":'\\'', \"c\":"}) {
        const std::string deep = prefix + brackets + "}";
        EXPECT_EQ(Settings::fromJson(deep.c_str()), nullptr) << prefix;
    }
    // Text that is not well-formed UTF-8 never reaches JUCE's converter.
    for (const char* text : {"{\"heatDrive\": 80, \"x\": \"\xff\"}", "{\"x\": \"\xc0\xaf\"}", "{\"x\": \"\xed\xa0\x80\"}",
                             "{\"x\": \"\xe2\x82\"}", "{\"x\": \"\xf4\x90\x80\x80\"}", "{\"x\": \"\x80\"}"})
        EXPECT_EQ(Settings::fromJson(text), nullptr) << text;
    // Two-byte and four-byte characters pass, so the check refuses malformed sequences and not
    // everything outside ASCII. The refused texts before it hold a byte that UTF-8 never uses, an
    // overlong form, a surrogate, a cut-off sequence, a code point above U+10FFFF and a lone
    // continuation byte.
    EXPECT_NE(Settings::fromJson("{\"x\": \"caf\xc3\xa9 \xf0\x9f\x8e\xb5\"}"), nullptr) << "well-formed UTF-8 is read";
    // An integer longer than 64 bits can hold is refused, not overflowed;
    // long fractions and exponents, and digits in strings, are read.
    EXPECT_EQ(Settings::fromJson("{\"filterMode\": 4444444444444444444445}"), nullptr);
    // The whole part counts on its own: its 20 digits exceed the signed 64-bit maximum of about
    // 9.22e18, so the fraction after it does not save the number, nor does the clamp that would
    // have made it 0.
    EXPECT_EQ(Settings::fromJson("{\"heatDrive\": -12345678901234567890.5}"), nullptr);
    // So is a minus sign before anything but a digit, which the reader would
    // take for one and then gather the digits of the string after it.
    EXPECT_EQ(Settings::fromJson("{\"bpm\": -\"00000000000000000000713032\"}"), nullptr);
    EXPECT_EQ(Settings::fromJson("{\"bpm\": - 'x'}"), nullptr);
    // A space between the minus and its digits is accepted.
    ASSERT_NE(Settings::fromJson("{\"bpm\": - 30}"), nullptr);
    // The sign survives the space: -30 is clamped up to 20, whereas a lost minus would have given
    // 30.
    EXPECT_EQ(Settings::fromJson("{\"bpm\": - 30}")->bpm, 20.0f);
    // So is an exponent longer than the reader's int holds.
    EXPECT_EQ(Settings::fromJson("{\"heatMix\": 55.5e5555555555}"), nullptr);
    // Leading zeros are not counted, yet the ten digits left are refused even though 1234567890
    // would fit a 32-bit int. The nine digits of 1e-999999999 further down are read.
    EXPECT_EQ(Settings::fromJson("{\"heatMix\": 5E-0001234567890}"), nullptr);
    // Each text must end with heatDrive at 80, for example 8.0e1 behind many zeros, or 8e17 *
    // 1e-16. They keep the length checks from refusing numbers that are merely written long.
    for (const char* text : {"{\"heatDrive\": 80.000000000000000000000001}", "{\"heatDrive\": 8.0e000000000000000000001}",
                             "{\"heatDrive\": 80, \"id\": \"1234567890123456789012\"}", "{\"heatDrive\": 800000000000000000e-16}",
                             "{\"heatDrive\": 8e+000000000001, \"heatMix\": 1e-999999999}"}) {
        ASSERT_NE(Settings::fromJson(text), nullptr) << text;
        EXPECT_EQ(Settings::fromJson(text)->heatDrive, 80.0f) << text;
    }
    // Brackets inside either kind of string are text, not nesting.
    const std::string quotedBrackets = "{\"a\":'" + std::string(100, '[') + "', \"heatDrive\": 80}";
    ASSERT_NE(Settings::fromJson(quotedBrackets.c_str()), nullptr);
    // 80 differs from the default of 25, so the key after the quoted brackets was really read.
    EXPECT_EQ(Settings::fromJson(quotedBrackets.c_str())->heatDrive, 80.0f);
}

TEST(RackSettingsParse, ChainOrderIsDeduplicatedAndCompleted)
{
    using Order = std::vector<int32_t>;
    // Known names come first in the order given, repeats and unknown entries are dropped, and the
    // missing effects follow in ascending order. With space, heat, space, reverb the list starts
    // 5, 0, and then 1, 2, 3, 4, 6 are added. In the last case "HEAT" fails on its case and 3 is
    // not accepted as an index, so only transient, 2, leads.
    const std::vector<std::pair<std::string, Order>> cases = {
        {"{}", {0, 1, 2, 3, 4, 5, 6}},
        {R"({"chainOrder": ["space", "heat", "space", "reverb"]})", {5, 0, 1, 2, 3, 4, 6}},
        {R"({"chainOrder": ["stereo", "spectraldelay", "space", "freqshift", "transient", "deess", "heat"]})",
         {6, 4, 5, 3, 2, 1, 0}},
        {R"({"chainOrder": []})", {0, 1, 2, 3, 4, 5, 6}},
        {R"({"chainOrder": "heat"})", {0, 1, 2, 3, 4, 5, 6}},
        {R"({"chainOrder": ["HEAT", 3, "transient"]})", {2, 0, 1, 3, 4, 5, 6}},
    };
    for (const auto& [json, expected] : cases)
        EXPECT_EQ(order(*parse(json)), expected) << json;
}

TEST(RackSettingsParse, EffectNamesResolveExactly)
{
    // The position of a name is its effect number, the same numbering the chain order test
    // expects. A name that does not match exactly gives -1.
    const char* names[] = {"heat", "deess", "transient", "freqshift", "spectraldelay", "space", "stereo"};
    for (int kind = 0; kind < 7; ++kind)
        EXPECT_EQ(effectFromName(names[kind]), kind);
    EXPECT_EQ(effectFromName("Heat"), -1);
    EXPECT_EQ(effectFromName(""), -1);
}

TEST(RackSettingsParse, CurvesAreSortedClampedAndCapped)
{
    // The points are given out of order, out of range and incomplete on purpose: heatDrive needs
    // sorting, filterCepsWarp holds a bare number and a point without y, and stereoWidth is not an
    // array.
    const auto settings = parse(R"({"automation": {
        "heatDrive": [{"x": 0.8, "y": 0.2}, {"x": 0.2, "y": 0.9}],
        "filterCepsWarp": [{"x": 1.5, "y": -2}, 7, {"x": 0.5}],
        "stereoWidth": "none"}})");
    const auto& drive = settings->curve(Settings::AutomationParameter::heatDrive);
    EXPECT_EQ(drive.x, (std::vector<float>{0.2f, 0.8f}));
    // The y values move with their x when the points are sorted; sorting x alone would leave 0.2
    // first.
    EXPECT_EQ(drive.y, (std::vector<float>{0.9f, 0.2f}));
    // Halfway between x 0.2 and 0.8, linear interpolation gives (0.9 + 0.2) / 2 = 0.55. Outside
    // the points the nearest end value holds, even for a position below 0.
    EXPECT_FLOAT_EQ(drive.valueAt(0.5f), 0.55f);
    EXPECT_FLOAT_EQ(drive.valueAt(0.1f), 0.9f);
    EXPECT_FLOAT_EQ(drive.valueAt(0.95f), 0.2f);
    EXPECT_FLOAT_EQ(drive.valueAt(-4.0f), 0.9f);

    const auto& warp = settings->curve(Settings::AutomationParameter::filterCepsWarp);
    // The point at 1.5 is clamped to x 1 and y 0, the bare 7 is skipped, and the point at 0.5 gets
    // y 0 for its missing value. Sorting then puts 0.5 first.
    EXPECT_EQ(warp.x, (std::vector<float>{0.5f, 1.0f}));
    EXPECT_EQ(warp.y, (std::vector<float>{0.0f, 0.0f}));
    // A curve that is not an array stays empty and inactive, and asking it for a value gives the
    // neutral 0.5 instead of reading a point that does not exist.
    EXPECT_FALSE(settings->curve(Settings::AutomationParameter::stereoWidth).isActive());
    EXPECT_FLOAT_EQ(settings->curve(Settings::AutomationParameter::stereoWidth).valueAt(0.3f), 0.5f);

    std::string many = R"({"automation": {"heatMix": [)";
    for (int i = 0; i < 2000; ++i)
        many += (i ? "," : "") + std::string("{\"x\": ") + std::to_string(1.0 - i / 2000.0) + ", \"y\": 0.5}";
    many += "]}}";
    const auto manySettings = parse(many);
    const auto& capped = manySettings->curve(Settings::AutomationParameter::heatMix);
    // The cap applies before the sort. Sorting first would keep the smallest x values, about
    // 0.0005 to 0.512, and the checks on both ends would fail.
    ASSERT_EQ(capped.x.size(), 1024u);
    // The first 1024 points in array order run from 1.0 down to 0.4885; sorted ascending.
    EXPECT_NEAR(capped.x.front(), 1.0 - 1023 / 2000.0, 1e-6);
    EXPECT_FLOAT_EQ(capped.x.back(), 1.0f);
    EXPECT_TRUE(std::is_sorted(capped.x.begin(), capped.x.end()));
}

TEST(RackSettingsParse, ModulesAreCappedSkippedAndReadWithDefaults)
{
    std::string thirty = R"({"rackModules": [)";
    for (int i = 0; i < 30; ++i)
        thirty += std::string(i ? "," : "") + R"({"effect": "heat", "settings": {"heatDrive": )" + std::to_string(i) + "}}";
    thirty += "]}";
    const auto capped = parse(thirty);
    ASSERT_EQ(capped->rackModules.size(), 24u);
    // heatDrive carries each module's index, so 23 in the last place shows that the first 24 were
    // kept in order.
    EXPECT_EQ(capped->rackModules[23].settings->heatDrive, 23.0f);

    const auto mixed = parse(R"({"rackModules": [
        {"effect": "reverb", "settings": {}},
        {"effect": "space", "settings": 3},
        "stereo",
        {"effect": "space", "id": "m-1", "settings": {"spaceEnabled": true, "rackModules": [{"effect": "heat", "settings": {}}]}},
        {"effect": "stereo", "settings": {"stereoMono": 1}}]})");
    // An unknown effect, settings that are not an object and an entry that is plain text are each
    // skipped without spoiling the rest, which leaves space and stereo.
    ASSERT_EQ(mixed->rackModules.size(), 2u);
    EXPECT_EQ(mixed->rackModules[0].effect, Settings::effectSpace);
    const auto& space = *mixed->rackModules[0].settings;
    EXPECT_TRUE(space.spaceEnabled);
    // A key missing from a module's settings takes the same default as at the top level.
    EXPECT_EQ(space.heatDrive, 25.0f);
    EXPECT_EQ(space.stereoCrossover, 500.0f);
    EXPECT_TRUE(space.rackModules.empty()); // one level deep only
    EXPECT_EQ(mixed->rackModules[1].effect, Settings::effectWidth);
    EXPECT_TRUE(mixed->rackModules[1].settings->stereoMono);

    // Exactly 24 accepted modules after skipped ones.
    std::string skipped = R"({"rackModules": [{"effect": "nope", "settings": {}}, {"effect": "heat", "settings": []})";
    for (int i = 0; i < 24; ++i)
        skipped += R"(, {"effect": "stereo", "settings": {}})";
    skipped += "]}";
    // The cap counts accepted modules. If it counted array entries, the two bad ones at the front
    // would use up places and only 22 would remain.
    EXPECT_EQ(parse(skipped)->rackModules.size(), 24u);
}

TEST(RackSettingsExport, UpdateReportsNullAndUnparsableText)
{
    // The return code tells the cases apart: 1 for a null pointer, 2 for text that gives no
    // record, 0 for a published update. The order matters, because the accepted 80 must come
    // before the later failures for the final check to have a record to find.
    EXPECT_EQ(tessarine_engine_update_processing_rack(nullptr), 1);
    EXPECT_EQ(tessarine_engine_update_processing_rack("[]"), 2);
    EXPECT_EQ(tessarine_engine_update_processing_rack("{\"heatDrive\": 80}"), 0);
    EXPECT_EQ(tessarine_engine_update_processing_rack("{broken"), 2);
    // The heatDrive of 10 is readable on its own, but the broken UTF-8 after it refuses the whole
    // text, so no part of it may be applied.
    EXPECT_EQ(tessarine_engine_update_processing_rack("{\"heatDrive\": 10, \"x\": \"\xc3\x28\"}"), 2);
    // The failed update left the published record in place.
    EXPECT_EQ(gAudioEngine.rack.stage().currentSettings()->heatDrive, 80.0f);
}
