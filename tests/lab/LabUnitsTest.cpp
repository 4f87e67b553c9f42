// Pieces of the helper that no route reaches directly (the shuffle bag, the
// artist folder walk) and rules whose edges are easier to pin down in-process.
#include "ArtistLibrary.h"
#include "AudioCodec.h"
#include "Base64Strict.h"
#include "HelperEnvironment.h"
#include "JsonRecordReader.h"
#include "LibrarySelection.h"
#include "RegionPreparation.h"
#include "RemoteLibraryClient.h"
#include "RequestSchema.h"
#include "UnicodeText.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

using namespace tessarine::calix;
namespace fs = std::filesystem;

namespace {

TEST(ShuffleBag, EveryCycleIsAPermutationAndNeverStartsWithThePreviousEnd)
{
    // Two files is the tightest count: after a cycle ending in 1.wav the next one can only run
    // 0.wav, 1.wav. One file is left out here because it must follow itself.
    for (uint64_t seed : {1ull, 2ull, 42ull, 0xdeadbeefull}) {
        for (size_t count : {size_t(2), size_t(3), size_t(7)}) {
            ShuffleBagState bags(seed);
            std::vector<std::string> files;
            for (size_t i = 0; i < count; ++i)
                files.push_back("/lib/a/" + std::to_string(i) + ".wav");
            // Reassigned after each draw, so when i is 0 it still holds the last draw of the cycle
            // before.
            std::string previousEnd;
            for (int cycle = 0; cycle < 300; ++cycle) {
                std::set<std::string> seen;
                for (size_t i = 0; i < count; ++i) {
                    std::string drawn = bags.draw("key", files);
                    if (i == 0 && cycle > 0)
                        ASSERT_NE(drawn, previousEnd) << "seed " << seed << " cycle " << cycle;
                    seen.insert(drawn);
                    previousEnd = drawn;
                }
                // Exactly count draws were made, so a set of that size means no file came twice
                // and none was left out.
                ASSERT_EQ(seen.size(), count) << "seed " << seed << " cycle " << cycle;
            }
        }
    }
}

TEST(ShuffleBag, OneFileNormalisedPathsAndSeparateKeys)
{
    ShuffleBagState bags(7);
    // A bag of one refills on each draw, and the no-repeat rule must give way instead of failing
    // or looping. The path comes back normalised, not as the caller spelled it.
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(bags.draw("one", {"/lib//x/./only.wav"}), "/lib/x/only.wav");
    // An empty list is an error of its own, not an empty path.
    EXPECT_THROW(bags.draw("none", {}), MissingFileError);
    // Paths that differ only in spelling are one file.
    std::set<std::string> seen;
    // "/a/b/../c.wav" normalises to "/a/c.wav", so this cycle is two files long and two draws must
    // show both.
    for (int i = 0; i < 2; ++i)
        seen.insert(bags.draw("spelled", {"/a/b/../c.wav", "/a/d.wav"}));
    EXPECT_EQ(seen, (std::set<std::string>{"/a/c.wav", "/a/d.wav"}));
}

TEST(ShuffleBag, RemovedFilesLeaveTheCycleAndNewOnesWaitForTheRefill)
{
    // The first draw fixes a cycle of four, which leaves three files undrawn. Taking one of those
    // away leaves two for the rest of this cycle.
    ShuffleBagState bags(11);
    std::vector<std::string> files = {"/f/1.wav", "/f/2.wav", "/f/3.wav", "/f/4.wav"};
    std::string first = bags.draw("k", files);
    std::vector<std::string> rest;
    for (const std::string& f : files)
        if (f != first)
            rest.push_back(f);
    // Drop one that has not been drawn yet, and add a new one.
    std::string removed = rest.back();
    rest.pop_back();
    std::vector<std::string> changed = rest;
    // The file already drawn stays in the list and must not come again before the refill; the new
    // file is not part of the running cycle either. The next two draws can therefore only be the
    // two files in rest.
    changed.push_back(first);
    changed.push_back("/f/new.wav");
    std::set<std::string> drawn;
    for (size_t i = 0; i < rest.size(); ++i)
        drawn.insert(bags.draw("k", changed));
    EXPECT_EQ(drawn, std::set<std::string>(rest.begin(), rest.end()));
    // The next cycle holds the new file and never the removed one.
    std::set<std::string> next;
    // Four draws make one full cycle of the changed list: the two from rest, the first file and
    // the new one.
    for (size_t i = 0; i < changed.size(); ++i)
        next.insert(bags.draw("k", changed));
    EXPECT_EQ(next, std::set<std::string>(changed.begin(), changed.end()));
    EXPECT_EQ(next.count(removed), 0u);
}

TEST(ArtistFolders, WalkFindsSupportedFilesAndRefusesBadNames)
{
    // TMPDIR has to be set, because the result of getenv goes straight into the path.
    const fs::path artists = fs::path(std::getenv("TMPDIR")) / "artists-walk";
    auto touch = [&](const fs::path& relative) { tessarine::tests::touchFile(artists, relative); };
    // The files cover an upper-case extension, a deeper folder, an unsupported type, and a
    // category folder that exists but holds no audio.
    touch("Kit/snare/one.WAV");
    touch("Kit/snare/deep/two.aiff");
    touch("Kit/snare/notes.txt");
    touch("Kit/kick/.keep");
    touch("outside/snare/secret.wav");
    fs::create_directories(artists / "Kit" / "bass");
    // The link leads to a real wav outside the artist's folder. A walk that followed it would add
    // secret.wav to the list below.
    fs::create_directory_symlink(artists / "outside" / "snare", artists / "Kit" / "snare" / "linked");

    // The category is matched after trimming and lower-casing, so " SNARE " finds the folder
    // "snare".
    std::vector<std::string> found = _find_artist_category_files(artists, "Kit", " SNARE ");
    // Directory order is not defined, so the list is sorted before it is compared.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{(artists / "Kit/snare/deep/two.aiff").string(),
                                                (artists / "Kit/snare/one.WAV").string()}));
    struct Refusal {
        std::string artist, category, message;
    };
    // Each message names the step that refused: category, artist name, artist folder, category
    // folder, then contents. "perc" is a known category without a folder here, while "claps" is
    // not a category at all. The names with ".." must be refused as names, not reported as folders
    // that were not found.
    for (const Refusal& r : std::vector<Refusal>{
             {"Kit", "claps", "Unsupported Forge category: claps"},
             {"Nobody", "snare", "Artist folder not found: " + (artists / "Nobody").string()},
             {"Kit", "perc", "Category folder not found: " + (artists / "Kit" / "perc").string()},
             {"Kit", "kick", "No audio samples found in: " + (artists / "Kit" / "kick").string()},
             {"../outside", "snare", "Invalid artist folder name: ../outside"},
             {"..", "snare", "Invalid artist folder name: .."},
         }) {
        try {
            _find_artist_category_files(artists, r.artist, r.category);
            // Reached only when nothing was thrown. An exception of another type passes the
            // handler below and fails the test as well.
            ADD_FAILURE() << r.message;
        } catch (const MissingFileError& error) {
            EXPECT_EQ(error.what(), r.message);
        }
    }
}

TEST(Decoding, DecodedLengthIsCapped)
{
    AudioBuffer source;
    source.sampleRate = 48000;
    source.channels.assign(2, std::vector<float>(1000, 0.25f));
    std::vector<unsigned char> wav = encodeWav24(source);
    // The limit counts samples over all channels, not frames: 1000 frames x 2 channels = 2000.
    // Exactly 2000 is still accepted, and 1999 is refused outright instead of giving a shortened
    // buffer.
    EXPECT_EQ(decodeAudioBytes(wav, 2000).frameCount(), 1000u);
    EXPECT_THROW(decodeAudioBytes(wav, 1999), AudioDecodeError);

    // 10000 frames at 1 Hz would be 480 million frames at 48 kHz.
    AudioBuffer slow;
    slow.sampleRate = 1;
    slow.channels.assign(2, std::vector<float>(10000, 0.1f));
    EXPECT_THROW(_resample_to_sr(slow), std::runtime_error);
}

TEST(StrictBase64, RefusesEverythingOutsideTheAlphabet)
{
    // The decoder returns an optional. Comparing it with a vector passes only if it holds a value
    // and the bytes match.
    EXPECT_EQ(decodeBase64Strict("aGVsbG8="), (std::vector<unsigned char>{'h', 'e', 'l', 'l', 'o'}));
    // Empty text (a null data pointer) is empty bytes.
    EXPECT_EQ(decodeBase64Strict(std::string_view()), std::vector<unsigned char>{});
    // In turn: missing padding, a line break inside, one at the end, a leading space, the URL
    // alphabet's '-', one '=' too many, and a lone character with padding.
    for (const char* bad : {"aGVsbG8", "aGVs\nbG8=", "aGVsbG8=\n", " aGVsbG8=", "aGVs-G8=", "aGVsbG8==", "a==="})
        EXPECT_FALSE(decodeBase64Strict(bad).has_value()) << bad;
    // The bits 111110 111111 1111(00) are 62, 63 and 60, so this pair of bytes yields both '+' and
    // '/' and one '=' of padding.
    EXPECT_EQ(encodeBase64({0xfb, 0xff}), "+/8=");
}

TEST(TextRules, CacheLabelsTrimAndCase)
{
    // Letters outside ASCII stay; the space and the slash become underscores, and what the final
    // '!' leaves at the end is trimmed. Hyphens at the ends stay, and a label with nothing left
    // falls back to "library".
    EXPECT_EQ(_safe_cache_label("Ünï côde/Bänd!"), "Ünï_côde_Bänd");
    EXPECT_EQ(_safe_cache_label("__--x--__"), "--x--");
    EXPECT_EQ(_safe_cache_label("!!!"), "library");
    EXPECT_EQ(_safe_cache_label("日本語 2"), "日本語_2");
    EXPECT_EQ(unicodeTrim("\u3000 x y \u00a0\t"), "x y");
    EXPECT_EQ(unicodeLower("ÄÖÜ SNARE"), "äöü snare");
    // Upper-casing can lengthen the text: one ß becomes two letters, so it cannot be done
    // character by character in place.
    EXPECT_EQ(unicodeUpper("straße"), "STRASSE");
    EXPECT_EQ(firstLettersAndDigits("a-b c!d1²", 10), "abcd1²");
}

TEST(RemoteRequestText, PythonStyleJsonAndPercentEncoding)
{
    // The text is compared byte for byte, including the space after each colon and comma. A
    // character above U+FFFF is written as two surrogate escapes: U+1D11E gives d834 and dd1e.
    EXPECT_EQ(asciiJsonObject({{"artist", "A \"q\" \\ é 𝄞"}, {"category", "\n"}}),
              R"({"artist": "A \"q\" \\ \u00e9 \ud834\udd1e", "category": "\n"})");
    // The slash is escaped too, so a name can never add a path segment. Escaping works on UTF-8
    // bytes, hence two escapes for é.
    EXPECT_EQ(percentEncodeAll("a/b c~-._é"), "a%2Fb%20c~-._%C3%A9");
    EXPECT_EQ(parseDecimalInteger(" 42 "), 42);
    EXPECT_EQ(parseDecimalInteger("-7"), -7);
    EXPECT_FALSE(parseDecimalInteger("12a").has_value());
    EXPECT_FALSE(parseDecimalInteger("").has_value());
    // Twenty nines do not fit in 64 bits; the answer is no value, not a wrapped or clamped number.
    EXPECT_FALSE(parseDecimalInteger("99999999999999999999").has_value());

    RemoteAudioReader reader;
    // The limit itself is allowed and one byte more is refused. A length that is not a number does
    // not refuse the download by itself.
    const std::string over = std::to_string(kRemoteAudioLimit + 1), exact = std::to_string(kRemoteAudioLimit), junk = "lots";
    EXPECT_FALSE(RemoteAudioReader().acceptContentLength(&over));
    EXPECT_TRUE(RemoteAudioReader().acceptContentLength(&exact));
    EXPECT_TRUE(RemoteAudioReader().acceptContentLength(&junk));
}

TEST(ServiceBaseSetting, HttpsAnywhereHttpOnlyOnLoopback)
{
    struct Case {
        std::string text;
        bool accepted;
        std::string hostPort, prefix;
    };
    for (const Case& c : std::vector<Case>{
             {"https://api.example.com", true, "https://api.example.com", ""},
             {"https://api.example.com:8443/base/", true, "https://api.example.com:8443", "/base"},
             {"http://127.0.0.1:5000", true, "http://127.0.0.1:5000", ""},
             {"http://127.9.8.7", true, "http://127.9.8.7", ""},
             {"http://localhost:1", true, "http://localhost:1", ""},
             {"http://[::1]:80", true, "http://[::1]:80", ""},
             {"http://128.0.0.1", false, "", ""},
             {"http://127.0.0.1.example.com", false, "", ""},
             {"http://user@127.0.0.1", false, "", ""},
             {"ftp://127.0.0.1", false, "", ""},
             {"api.example.com", false, "", ""},
         }) {
        std::string error;
        auto base = parseServiceBase(c.text, error);
        EXPECT_EQ(base.has_value(), c.accepted) << c.text << " " << error;
        if (base && c.accepted) {
            EXPECT_EQ(base->schemeHostPort, c.hostPort) << c.text;
            EXPECT_EQ(base->pathPrefix, c.prefix) << c.text;
        }
    }
}

TEST(Schema, StrictKindsDefaultsAndNulls)
{
    // The two flags are required and nullable, followed by the default and the allowed values; an
    // empty list allows any text.
    RequestSchema schema({{"name", FieldKind::Text, true, false, nullptr, {}},
                          {"mode", FieldKind::Text, false, false, "a", {"a", "b"}},
                          {"count", FieldKind::Integer, false, true, nullptr, {}}});
    std::vector<ValidationProblem> problems;
    // The unknown member is ignored, and the two left out take their defaults, which for count is
    // null.
    auto record = schema.validate(R"({"name":"x","extra":[1]})", problems);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->text("mode"), "a");
    EXPECT_TRUE(record->isNull("count"));
    record = schema.validate(R"({"name":"x","count":-3,"mode":"b"})", problems);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->integer("count"), -3);
    // Nothing is converted: 1.0 and "1" are not integers. 18446744073709551615 is 2^64 - 1, too
    // large for a signed 64-bit value.
    for (const char* bad : {R"({"mode":"a"})", R"({"name":1})", R"({"name":"x","mode":"c"})", R"({"name":"x","count":1.0})",
                            R"({"name":"x","count":"1"})", R"({"name":"x","count":18446744073709551615})", R"({"name":null})", "nope"}) {
        // Cleared each round, so a problem found below belongs to this text.
        problems.clear();
        EXPECT_FALSE(schema.validate(bad, problems)) << bad;
        EXPECT_FALSE(problems.empty()) << bad;
    }
}

TEST(SignalRules, ClickFadeOnTinyBuffersAndWaveformBuckets)
{
    AudioBuffer two;
    two.sampleRate = 48000;
    two.channels = {{0.5f, 0.5f, 0.5f}};
    // With three frames only the first and last are faded to 0, and the middle one keeps its full
    // level.
    _apply_click_edge_fade(two);
    ASSERT_EQ(two.channels.size(), 2u); // made stereo
    EXPECT_EQ(two.channels[0], (std::vector<float>{0.0f, 0.5f, 0.0f}));

    // Above 420 frames: 0.72 RMS + 0.28 P92 per bucket, normalised, ^0.82.
    AudioBuffer ramp;
    ramp.sampleRate = 48000;
    // 840 frames over 420 buckets is two frames each, so each bucket holds one 0.5 and one -0.25.
    // Equal buckets divided by their maximum give exactly 1, and 1 stays 1 under the power.
    ramp.channels.assign(2, std::vector<float>(840));
    for (size_t i = 0; i < 840; ++i)
        ramp.channels[0][i] = ramp.channels[1][i] = (i % 2 == 0) ? 0.5f : -0.25f;
    std::vector<double> values = create_waveform_data(ramp);
    ASSERT_EQ(values.size(), 420u);
    for (double v : values)
        EXPECT_EQ(v, 1.0); // every bucket alike
    EXPECT_EQ(roundDecimal(0.123455, 5), 0.12345); // binary value just below the tie
    EXPECT_EQ(roundDecimal(2.675, 2), 2.67);
    EXPECT_EQ(roundDecimal(960.0, 2), 960.0);
}

} // namespace

namespace {

// The fast record reader must agree with nlohmann's parser on what is JSON
// and on the members it keeps.
TEST(JsonRecordReader, AgreesWithAFullParser)
{
    const std::vector<std::string> texts = {
        R"({})", R"( { "a" : "b" } )", R"({"a":"b","a":"c"})", R"({"s":"\"\\\/\b\f\n\r\t\u00e9\ud834\udd1e"})",
        R"({"n":0,"m":-0,"i":-12,"u":18446744073709551615,"f":1.5e3,"g":-2E-2,"h":12.5})",
        R"({"t":true,"f":false,"z":null,"o":{"x":[1,{"y":[]}]},"arr":[1,"2",null]})",
        "{\"utf\":\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5\"}", "[1,2]", "\"text\"", "12", "null",
        // Not JSON:
        "", " ", "{", "}", R"({"a"})", R"({"a":})", R"({"a":1,})", R"({,"a":1})", R"({'a':1})", R"({a:1})",
        R"({"a":01})", R"({"a":1.})", R"({"a":.5})", R"({"a":-})", R"({"a":1e})", R"({"a":+1})", R"({"a":tru})",
        R"({"a":"\x"})", R"({"a":"\u12"})", R"({"a":"\ud834"})", R"({"a":"\udd1e"})", R"({"a":"x)", R"({"a":[1,]})",
        R"({"a":1} x)", R"({"a":1}{})", "{\"a\":\"\x01\"}", "{\"a\":\"\xc3\"}", "{\"a\":\"\xff\"}",
        "{\"a\":\"\xed\xa0\x80\"}", "{\"a\":\"\xc0\xaf\"}", R"({"a":NaN})", R"({"a":Infinity})",
        std::string(300, '[') + std::string(300, ']'),
    };
    for (const std::string& text : texts) {
        std::map<std::string, nlohmann::json> members;
        RecordReadResult result = readJsonRecord(text, members);
        // The verdict comes from nlohmann at run time, so a text's place in the list above does
        // not matter.
        const bool accepted = nlohmann::json::accept(text);
        // Full parsers take 300 nested arrays, so this text has to leave the loop before the two
        // verdicts are compared.
        if (text.starts_with(std::string(300, '['))) {
            EXPECT_EQ(result, RecordReadResult::Invalid); // our depth limit, deliberately lower
            continue;
        }
        // Valid JSON that is not an object, such as "[1,2]", has a result of its own, neither
        // Invalid nor Object.
        EXPECT_EQ(result != RecordReadResult::Invalid, accepted) << text;
        if (!accepted)
            continue;
        nlohmann::json full = nlohmann::json::parse(text);
        EXPECT_EQ(result == RecordReadResult::Object, full.is_object()) << text;
        if (!full.is_object())
            continue;
        // For {"a":"b","a":"c"} both sides must hold one member, and the value check below makes
        // the last one win.
        ASSERT_EQ(members.size(), full.size()) << text;
        for (auto& [key, value] : full.items()) {
            ASSERT_EQ(members.count(key), 1u) << text << " " << key;
            const nlohmann::json& ours = members[key];
            // The type is checked separately because nlohmann compares numbers by value: 12 and
            // 12.0 would count as equal.
            EXPECT_EQ(ours.type(), value.type()) << text << " " << key;
            // Objects and arrays are compared by type only; their contents are not checked here.
            if (!value.is_structured())
                EXPECT_EQ(ours, value) << text << " " << key;
        }
    }
}

} // namespace
