// The artist morph with the maker fake, the real helper (in a network
// namespace of its own) and the real engine on the JACK dummy device.
#include "PlexwellFixture.h"
#include "desktop/shell/CommandHarness.h"
#include "platform/RenderFolder.h"
#include "plexwell/PlexwellArtistMorph.h"
#include "shell/EngineCommands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

using namespace tessarine;
using namespace tessarine::testing_support;
using fakes::ScriptedReply;
using plexwell::ArtistMorphRequest;
namespace fs = std::filesystem;

namespace {

// A valid request with no cache ids, so both sides have to be drawn from the library. The tests
// change single fields from here.
ArtistMorphRequest morph(std::string artistA = "Nova", std::string artistB = "Vale")
{
    ArtistMorphRequest request;
    request.artistA = std::move(artistA);
    request.artistB = std::move(artistB);
    request.blend = 50.0f;
    request.morphStyle = "wrench";
    request.bpm = 120.0f;
    request.morphRate = "1/8";
    return request;
}

// Both sides come from samples already in the engine, so no draw is needed.
ArtistMorphRequest trays(int a, int b)
{
    auto request = morph();
    request.sourceACacheId = a;
    request.sourceBCacheId = b;
    return request;
}

// Puts a generated tone into the engine's cache and returns its id. The caller has to unload it;
// traySample does so by way of the fixture.
int engineSample(std::uint32_t frames = 24000, double hz = 180.0)
{
    const std::string wav = toneWav(frames, hz);
    return tessarine_engine_cache_wav_memory(reinterpret_cast<const uint8_t*>(wav.data()), wav.size());
}

// Runs the command against the real engine and cleans up in two steps: TearDown unloads the tray
// samples, and the destructor then deletes the rendered files, even when an ASSERT ended the test
// early.
class ArtistMorph : public PlexwellFixture {
protected:
    void SetUp() override
    {
        PlexwellFixture::SetUp();
        // The engine must be up before a tone can be cached. A failure here is fatal, so the test
        // body does not run without an engine.
        const auto ready = shell::init_audio_engine();
        ASSERT_TRUE(ready.ok()) << ready.error();
    }
    void TearDown() override
    {
        // The samples are unloaded before the base fixture takes down its own parts.
        for (int id : trayIds)
            tessarine_engine_unload_cached(id);
        PlexwellFixture::TearDown();
    }
    // Make tray samples before calling run: one created between its two marks would be counted as
    // a leftover of the command.
    int traySample(double hz = 180.0)
    {
        const int id = engineSample(24000, hz);
        EXPECT_GT(id, 0);
        trayIds.push_back(id);
        return id;
    }
    // The command; `leftBehind` gets the engine samples it did not unload.
    shell::CommandOutcome run(const ArtistMorphRequest& request, std::vector<int>* leftBehind = nullptr)
    {
        // The two marks enclose the command, so a sample that lies between them and is still alive
        // was made by the command and not unloaded. Without leftBehind that fails the test at
        // once, so a plain run also checks for leftovers.
        const int before = engineMark();
        auto answer = plexwell::render_plexwell_artist_morph(request, pools, *cache, helper);
        const auto alive = engineSamplesBetween(before, engineMark());
        if (leftBehind)
            *leftBehind = alive;
        else
            EXPECT_EQ(alive, std::vector<int>{}) << "engine samples outlived the command";
        // A failed answer has no path to read, so a file is noted for deletion only on success.
        if (answer.ok())
            rendered.push_back(answer.json()["nativePath"]);
        return answer;
    }
    ~ArtistMorph() override
    {
        for (const auto& path : rendered)
            fs::remove(path);
    }

    // Ids this test owns in the engine, unloaded in TearDown.
    std::vector<int> trayIds;
    // Paths of finished renders, deleted in the destructor.
    std::vector<std::string> rendered;
};

}  // namespace

TEST(ArtistMorphSettings, StylesRatesAndClamps)
{
    struct Case {
        const char* style;
        const char* rate;
        float blend, bpm;
        int mode;
        const char* label;
        int code;
        float engineBlend, engineBpm;
    };
    // Style and rate are trimmed and matched without regard to case. Blend is held to 0 to 100 and
    // tempo to 20 to 400, so 150 becomes 100, a tempo of 10 becomes 20 and infinity becomes 400. A
    // trailing D adds ten to the rate code in these rows: "bar" is 0 and "BarD" 10, "1/16" is 4
    // and "1/16d" 14.
    const Case cases[] = {
        {" Smooth ", "bar", 50, 120, 1, "artist_covalent", 0, 50, 120},
        {"WRENCH", "1/4T", 150, 10, 0, "artist_wrench", 7, 100, 20},
        {"wrench", " 1/16 ", -3, 1000, 0, "artist_wrench", 4, 0, 400},
        {"smooth", "BarD", 12.5f, INFINITY, 1, "artist_covalent", 10, 12.5f, 400},
        {"smooth", "1/16d", 0, 20, 1, "artist_covalent", 14, 0, 20},
        {"smooth", "1/2t", 100, 400, 1, "artist_covalent", 6, 100, 400},
    };
    for (const auto& c : cases) {
        auto request = morph();
        request.morphStyle = c.style;
        request.morphRate = c.rate;
        request.blend = c.blend;
        request.bpm = c.bpm;
        const auto checked = plexwell::check_artist_morph(request);
        // Guards the std::get below, which would throw if the check had returned an error instead
        // of settings.
        ASSERT_TRUE(std::holds_alternative<plexwell::MorphSettings>(checked)) << c.style << " " << c.rate;
        const auto& settings = std::get<plexwell::MorphSettings>(checked);
        EXPECT_EQ(settings.mode, c.mode) << c.style;
        EXPECT_EQ(settings.exportLabel, c.label) << c.style;
        EXPECT_EQ(settings.rateCode, c.code) << c.rate;
        EXPECT_EQ(settings.blend, c.engineBlend);
        EXPECT_EQ(settings.bpm, c.engineBpm);
    }
}

TEST(ArtistMorphSettings, LayerWordAndNamePair)
{
    // Not every layer can name the morph: foley at 90 loses to perc at 30, and foley alone falls
    // back to bass. Zero and negative amounts do not count, a tie between atmosphere and mid goes
    // to mid, and "Kick" with a capital is not recognised.
    const std::pair<plexwell::PlexwellMixMap, const char*> layers[] = {
        {{}, "bass"},
        {{{"kick", 0.0f}, {"perc", 30.0f}, {"foley", 90.0f}}, "perc"},
        {{{"foley", 100.0f}}, "bass"},
        {{{"atmosphere", 5.0f}, {"mid", 5.0f}}, "mid"},
        {{{"Kick", 50.0f}, {"fx", -1.0f}}, "bass"},
    };
    for (const auto& [mix, word] : layers)
        EXPECT_EQ(plexwell::morph_layer_word(mix), word);

    // Two names that differ only in case collapse into one, in the first one's spelling. "Novas"
    // merely starts like "Nova", so it stays a pair.
    EXPECT_EQ(plexwell::morph_name_pair("Nova", "NOVA"), "Nova");
    EXPECT_EQ(plexwell::morph_name_pair("Nova", "Novas"), "NovaXNovas");
    EXPECT_EQ(plexwell::morph_name_pair("", "Vale"), "SOURCE_AXVale");
    EXPECT_EQ(plexwell::morph_name_pair("", ""), "SOURCE_AXSOURCE_B");
    EXPECT_EQ(plexwell::morph_name_pair("source_a", ""), "source_aXSOURCE_B");
}

// Signed out, so every token read reaches the secret-store stand-in and is counted.
TEST_F(ArtistMorph, ChecksComeBeforeAnyTokenReadOrRequest)
{
    struct Case {
        const char* style;
        const char* rate;
        std::optional<int> a, b;
        std::string message;
    };
    // The rows fix the order of the checks: style, rate, source A, source B, then the token. The
    // first row is wrong in all four fields and reports the style, and the third has a bad rate
    // and bad ids and reports the rate. An id must be positive, so 0 is refused as well as -7.
    const Case cases[] = {
        {"warp", "1/32", 0, -1, "Unsupported Plexwell morph style"},
        {"", "bar", std::nullopt, std::nullopt, "Unsupported Plexwell morph style"},
        {"smooth", "1/32", 0, 0, "Unsupported WRENCHMORPH musical rate"},
        {"smooth", "quarter", std::nullopt, std::nullopt, "Unsupported WRENCHMORPH musical rate"},
        {"wrench", "1/4", 0, -1, "Morph source A has an invalid native cache ID"},
        {"wrench", "1/4", -7, std::nullopt, "Morph source A has an invalid native cache ID"},
        {"wrench", "1/4", 5, 0, "Morph source B has an invalid native cache ID"},
        {"wrench", "1/4", std::nullopt, -2, "Morph source B has an invalid native cache ID"},
        // Valid, with a side to draw: the token is the next step, before any request.
        {"wrench", "1/4", std::nullopt, 5, services::kSignInMessage},
    };
    for (const auto& c : cases) {
        auto request = morph();
        request.morphStyle = c.style;
        request.morphRate = c.rate;
        request.sourceACacheId = c.a;
        request.sourceBCacheId = c.b;
        // The counter keeps growing across the rows, so each row looks at the difference. Just the
        // valid last row may add a read.
        const int readsBefore = secretStoreReads;
        const auto answer = run(request);
        ASSERT_FALSE(answer.ok()) << c.message;
        EXPECT_EQ(answer.error(), c.message);
        EXPECT_EQ(secretStoreReads - readsBefore, c.message == services::kSignInMessage ? 1 : 0) << c.message;
    }
    // Even the row that got as far as the token sent nothing, because there was no token to send.
    EXPECT_EQ(maker.requests().size(), 0u);
}

TEST_F(ArtistMorph, TwoTraySourcesThroughTheRegisteredCommand)
{
    // The command is called by its registered name with JSON arguments, so this also covers
    // argument decoding and the shared states it looks up, which the direct calls in the other
    // tests bypass.
    shell::CommandRegistry registry;
    plexwell::registerArtistMorph(registry);
    platform::ManagedStates states;
    states.manage(std::make_shared<storage::LibraryAudioCache>(*cache));
    states.manage(calix);
    const int a = traySample(180.0), b = traySample(330.0);

    // This test does not go through run, so it takes the marks itself, after the tray samples were
    // made.
    const int before = engineMark();
    const auto answer = *call(registry, "render_plexwell_artist_morph",
                              {{"artistA", "Nova"}, {"artistB", "Vale"}, {"sourceACacheId", a}, {"sourceBCacheId", b},
                               {"sourceAName", nullptr}, {"sourceBName", nullptr}, {"mix", platform::Json::object()},
                               {"blend", 40}, {"morphStyle", "wrench"}, {"bpm", 128}, {"morphRate", "1/8"},
                               {"ombraEx", 0}, {"vrennAmount", 0}, {"vrennMode", ""}, {"carvexFxOrder", 0}},
                              shell::CommandEnvironment{&states, &pools, nullptr});
    EXPECT_EQ(engineSamplesBetween(before, engineMark()), std::vector<int>{});
    ASSERT_TRUE(answer.ok) << answer.payload;
    const auto json = answer.json();
    // Noted before the checks below, so the file is deleted even if one of them ends the test.
    rendered.push_back(json["nativePath"]);

    EXPECT_EQ(maker.requests().size(), 0u);
    EXPECT_EQ(secretStoreReads, 0) << "a token was read for two tray sources";
    const std::string name = json["name"];
    // The number has five digits and no leading zero, so it lies between 10000 and 99999. The null
    // source names were replaced by "TRAY SOURCE A" and "TRAY SOURCE B", whose blanks become
    // underscores here.
    EXPECT_TRUE(std::regex_match(name, std::regex("TSSRN_TRAY_SOURCE_AXTRAY_SOURCE_B_Bass_Morph_[1-9][0-9]{4}\\.wav")))
        << name;
    EXPECT_EQ(json["sourceA"], "TRAY SOURCE A");
    EXPECT_EQ(json["sourceB"], "TRAY SOURCE B");
    EXPECT_EQ(json["mode"], "native-cqt-wrench");
    EXPECT_EQ(json["stems"], platform::Json::object());
    // Kept in a named string because the match results point into it. The captured stamp is used
    // again below: the file name has to end in the same number as the generation id.
    const std::string id = json["generationId"];
    std::smatch stamp;
    ASSERT_TRUE(std::regex_match(id, stamp, std::regex("plexwell-morph-([0-9]+)"))) << id;

    const fs::path path = std::string(json["nativePath"]);
    EXPECT_EQ(path.parent_path(), platform::renderFolder());
    EXPECT_TRUE(std::regex_match(path.filename().string(),
                                 std::regex("tessarine_plexwell_artist_wrench_[0-9]+_" + stamp[1].str() + "\\.wav")))
        << path;
    std::ifstream file(path, std::ios::binary);
    std::string riff(4, '\0');
    file.read(riff.data(), 4);
    EXPECT_EQ(riff, "RIFF");
    EXPECT_GT(fs::file_size(path), 44u);

    EXPECT_TRUE(engineSampleAlive(a) && engineSampleAlive(b)) << "the page's tray samples were unloaded";
}

TEST_F(ArtistMorph, TrayNamesAreCutByCharacters)
{
    std::string longName;
    for (int i = 0; i < 100; ++i)
        longName += "\xCE\xA9" "ab";  // "Ωab": 300 characters, 400 bytes
    auto request = trays(traySample(), traySample(220.0));
    // Each "Ωab" is three characters but four bytes, so a cut counted in bytes would land
    // elsewhere.
    request.sourceAName = longName;
    request.sourceBName = "Pad_v2_Preview.wav";
    request.morphStyle = " Smooth ";
    request.ombraEx = 30.0f;  // the Vrenn/Ombra pass runs on the rendered sample
    const auto answer = run(request);
    ASSERT_TRUE(answer.ok()) << answer.error();
    const std::string sourceA = answer.json()["sourceA"];
    // 120 characters are 40 repeats of four bytes, hence 160 bytes. Cutting at 120 bytes would
    // leave just 90 characters.
    EXPECT_EQ(sourceA, longName.substr(0, 160));  // 120 characters
    EXPECT_EQ(answer.json()["sourceB"], "Pad_v2_Preview.wav");
    const std::string name = answer.json()["name"];
    // Skips the six characters of "TSSRN_" and takes the text up to the X that joins the two
    // names. The Ω cannot stay in a file name, so the part starts with "ab_ab", and it is limited
    // to 40 characters.
    const std::string pairA = name.substr(6, name.find("XPad_v2_") - 6);
    EXPECT_LE(pairA.size(), 40u) << name;
    EXPECT_TRUE(pairA.starts_with("ab_ab")) << name;
    // The "_Preview.wav" ending is dropped for the file name, while sourceB in the answer keeps
    // the full name.
    EXPECT_TRUE(name.find("XPad_v2_Bass_Morph_") != std::string::npos) << name;
    EXPECT_EQ(answer.json()["mode"], "native-cqt-smooth");
    EXPECT_TRUE(fs::path(std::string(answer.json()["nativePath"])).filename().string().starts_with(
        "tessarine_plexwell_artist_covalent_"));
}

TEST_F(ArtistMorph, DrawnSidesUseTheLayerWordAndTheArtistNames)
{
    signIn();
    // The replies are handed out in the order they were scripted: the first to side A, the second
    // to side B.
    maker.script(kLibraryDrawRoute, libraryDrawReply(71, toneWav(24000, 150.0)));
    maker.script(kLibraryDrawRoute, libraryDrawReply(72, toneWav(24000, 310.0)));
    auto request = morph("Nova", "NOVA");
    request.mix = {{"kick", 0.0f}, {"perc", 30.0f}, {"foley", 90.0f}};
    request.morphRate = "1/4T";
    const auto answer = run(request);
    ASSERT_TRUE(answer.ok()) << answer.error();
    // Both sides are drawn although the names differ only in case, each with its own spelling. The
    // category is the layer word of the mix: perc at 30, since kick is at 0 and foley does not
    // count.
    EXPECT_EQ(makerBodies(), (std::vector<std::string>{R"({"artist":"Nova","category":"perc"})",
                                                       R"({"artist":"NOVA","category":"perc"})"}));
    const std::string name = answer.json()["name"];
    // The pair "Nova" and "NOVA" shows up as a single name, and the layer word gets a capital.
    EXPECT_TRUE(std::regex_match(name, std::regex("TSSRN_Nova_Perc_Morph_[0-9]{5}\\.wav"))) << name;
    const std::string sourceA = answer.json()["sourceA"];
    EXPECT_TRUE(sourceA.ends_with(".wav")) << "the drawn file's public name: " << sourceA;

    // One drawn side beside a tray side: one request; an artist with no name characters reads SOURCE_A.
    maker.script(kLibraryDrawRoute, libraryDrawReply(73, toneWav(24000, 150.0)));
    auto mixed = morph("日本", "unused");
    mixed.sourceBCacheId = traySample();
    // A name from an earlier morph is reduced to its artist: the folder, the prefix and the
    // "_Lead_Morph_12345.wav" ending go, which leaves "Vale" for the new name.
    mixed.sourceBName = "/tray/TSSRN_Vale_Lead_Morph_12345.wav";
    const auto second = run(mixed);
    ASSERT_TRUE(second.ok()) << second.error();
    // The fake's list goes on from the first render: two requests there and one here, so the new
    // one is at index 2.
    EXPECT_EQ(maker.requests().size(), 3u);
    // The artist is sent unchanged, although it has no characters that can go into the file name.
    // No mix was set, so the category is bass.
    EXPECT_EQ(maker.requests()[2].body, R"({"artist":"日本","category":"bass"})");
    const std::string secondName = second.json()["name"];
    EXPECT_TRUE(secondName.starts_with("TSSRN_SOURCE_AXVale_Bass_Morph_")) << secondName;
}

TEST_F(ArtistMorph, FailuresLeaveNoEngineSampleOfTheCommand)
{
    signIn();
    const int tray = traySample();
    // Positive, so it passes the range check and fails in the engine instead. That is why the
    // messages below say "not found" and not "invalid".
    constexpr int kUnknown = 2'000'000'000;

    // The fake repeats its last reply: every reply is scripted first.
    maker.script(kLibraryDrawRoute, libraryDrawReply(81));
    // In order, the replies serve A and B of the first run, A beside the unknown B, B beside the
    // unknown A, and B with content that is not audio.
    maker.script(kLibraryDrawRoute, ScriptedReply{500, {}, "broken", {}, {}});
    maker.script(kLibraryDrawRoute, libraryDrawReply(82));
    maker.script(kLibraryDrawRoute, libraryDrawReply(83));
    maker.script(kLibraryDrawRoute, libraryDrawReply(84, "this is not audio"));

    // B's draw fails after A was drawn and cached: A's temporary sample was
    // made in the engine and is gone again.
    const int before = engineMark();
    std::vector<int> leftBehind;
    // Passing leftBehind collects the leftovers for the check below instead of having run report
    // them.
    auto answer = run(morph(), &leftBehind);
    const int after = engineMark();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Protected library draw failed (500 Internal Server Error): broken");
    EXPECT_EQ(leftBehind, std::vector<int>{}) << "A's temporary sample is still in the engine";
    // Four marks and A's sample: fewer ids would mean A never reached the engine.
    EXPECT_GE(after - before, 4) << "A was not cached in the engine before B's draw";
    auto stats = cache->stats();
    ASSERT_TRUE(stats.ok());
    // One entry, because the failed draw for B stores nothing. A failed morph therefore does not
    // throw away audio that was already fetched.
    EXPECT_EQ(stats->entryCount, 1u) << "A's draw stays in the library audio cache";

    // The engine refuses a side after the other was drawn: A drawn, B unknown; then A unknown, B drawn.
    auto unknownB = morph();
    unknownB.sourceBCacheId = kUnknown;
    // Called without leftBehind, so run itself checks that the drawn side's temporary sample is
    // gone.
    answer = run(unknownB);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Morph source B cached sample ID was not found");

    auto unknownA = morph();
    unknownA.sourceACacheId = kUnknown;
    answer = run(unknownA);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Morph source A cached sample ID was not found");

    // A drawn answer the helper cannot normalise, with a tray sample beside it.
    auto refused = morph();
    refused.sourceACacheId = tray;
    answer = run(refused);
    ASSERT_FALSE(answer.ok());
    // Just the start is compared, because the text in the parentheses comes from the helper.
    EXPECT_TRUE(answer.error().starts_with("Local library normalisation failed (")) << answer.error();
    // The command unloads what it cached itself, never a sample the request merely named.
    EXPECT_TRUE(engineSampleAlive(tray));
}

TEST_F(ArtistMorph, EngineCodesHaveTheirMessages)
{
    const std::pair<int, const char*> table[] = {
        {-1, "Persistent audio engine is not initialised"},
        {-2, "Morph source A cached sample ID was not found"},
        {-3, "Morph source B cached sample ID was not found"},
        {-4, "Morph source A or B cached buffer is unavailable"},
        {-5, "Morph source A or B sample rate is invalid"},
        {-6, "Morph source A or B contains invalid audio data"},
        {-7, "Native Plexwell CQT morph failed during processing"},
        {-8, "Unsupported native Plexwell morph style"},
        {-9, "Native Plexwell morph rate is invalid"},
        {0, "Unknown native Plexwell morph error: 0"},
        {-10, "Unknown native Plexwell morph error: -10"},
    };
    // Codes without a row of their own keep their number in the message. 0 is among them: valid
    // ids are positive, so 0 is a failure too.
    for (const auto& [code, message] : table)
        EXPECT_EQ(plexwell::plexwell_morph_failure(code), message) << code;

    // The engine's own answers land on the same rows.
    const int a = traySample(), b = traySample(240.0);
    // Row i of the table holds code -(i + 1), so table[1] is -2. Each call has one wrong argument:
    // an unknown id for A, then for B, a style of 2 where 0 and 1 are the known modes, and a rate
    // code of 15, one past the 14 of "1/16d".
    const std::pair<int, const char*> engine[] = {
        {tessarine_engine_create_plexwell_cqt_morph(999999, b, 50, 0, 120, 3), table[1].second},
        {tessarine_engine_create_plexwell_cqt_morph(a, 999999, 50, 0, 120, 3), table[2].second},
        {tessarine_engine_create_plexwell_cqt_morph(a, b, 50, 2, 120, 3), table[7].second},
        {tessarine_engine_create_plexwell_cqt_morph(a, b, 50, 0, 120, 15), table[8].second},
    };
    for (const auto& [code, message] : engine)
        EXPECT_EQ(plexwell::plexwell_morph_failure(code), message) << code;
}
