// The classic render with the maker fake, the real helper (in a network
// namespace of its own) and the real engine on the JACK dummy device.
#include "PlexwellFixture.h"
#include "platform/RenderFolder.h"
#include "plexwell/PlexwellClassicRender.h"
#include "plexwell/PlexwellGenerationRender.h"
#include "plexwell/PlexwellGenerationStore.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tessarine;
using namespace tessarine::testing_support;
using fakes::ScriptedReply;
namespace fs = std::filesystem;

namespace {

// Follows the classic render from layer choice to stored result. The plain tests hand mixes and
// layers straight to the planning, length and id functions. The fixture tests script the maker's
// replies first, since the fake hands them out in order, then run the render and compare its JSON,
// the maker's request bodies and the generation kept in matrix. Engine ids marked before and after
// a call reveal samples it left loaded.
constexpr const char* kDrawRoute = kLibraryDrawRoute;

class ClassicRender : public PlexwellFixture {
protected:
    void SetUp() override
    {
        // The base set-up unsets the access token variable, so signing in before it would be
        // undone.
        PlexwellFixture::SetUp();
        signIn();
    }
    shell::CommandOutcome render(plexwell::ClassicRenderRequest request)
    {
        return plexwell::render_plexwell_classic(request, pools, *cache, matrix, helper);
    }

    // gtest builds a new fixture object per test, so no generation carries over from one test to
    // the next.
    shell::PlexwellMatrixState matrix;
};

}  // namespace

TEST(ClassicLayerChoice, LayersRootAndDrawOrder)
{
    struct Case {
        plexwell::PlexwellMixMap mix;
        std::vector<std::string> words;
        std::vector<float> gains;
    };
    // An empty mix falls back to bass at full gain. Gains are percentages held to 1.0 at the top,
    // and zero or negative entries drop out: snare 120 with kick -5 leaves snare at 1.0. "Bass"
    // with a capital is not recognised, so the last row gets the fallback's 1.0 and not 0.5. The
    // resulting order is neither the order listed nor the alphabet: atmosphere, mid, bass comes
    // back as bass, mid, atmosphere.
    const Case cases[] = {
        {{}, {"bass"}, {1.0f}},
        {{{"foley", 30.0f}}, {"foley"}, {0.3f}},
        {{{"kick", 50.0f}, {"perc", 20.0f}}, {"kick", "perc"}, {0.5f, 0.2f}},
        {{{"snare", 120.0f}, {"kick", -5.0f}}, {"snare"}, {1.0f}},
        {{{"fx", 10.0f}, {"beat", 40.0f}, {"bass", 0.0f}, {"foley", 100.0f}}, {"beat", "fx", "foley"}, {0.4f, 0.1f, 1.0f}},
        {{{"atmosphere", 5.0f}, {"mid", 5.0f}, {"bass", 5.0f}}, {"bass", "mid", "atmosphere"}, {0.05f, 0.05f, 0.05f}},
        {{{"Bass", 50.0f}}, {"bass"}, {1.0f}},
    };
    for (const auto& c : cases) {
        plexwell::ClassicRenderRequest request{"Kit", c.mix, "Rain", 0, 0, "", 0};
        const auto planned = plexwell::plan_classic_layers(request);
        // This must stop the test on a mismatch, because the loop indexes the expected words and
        // gains by the planned layers.
        ASSERT_EQ(planned.size(), c.words.size());
        for (std::size_t i = 0; i < planned.size(); ++i) {
            EXPECT_EQ(planned[i].word, c.words[i]);
            EXPECT_FLOAT_EQ(planned[i].gain, c.gains[i]) << c.words[i];
            // Foley does not draw from the requested kit: its artist and source are the word
            // "foley" and its category is the requested type, "Rain" here.
            const bool foley = c.words[i] == "foley";
            EXPECT_EQ(planned[i].draw.artist, foley ? "foley" : "Kit");
            EXPECT_EQ(planned[i].draw.category, foley ? "Rain" : c.words[i]);
            EXPECT_EQ(planned[i].draw.source, foley ? "foley" : "artist");
            EXPECT_EQ(planned[i].kind, *plexwell::plexwell_category_code(c.words[i]));
        }
    }
}

TEST(ClassicLayerChoice, RenderLength)
{
    auto layer = [](const char* word, float seconds) {
        plexwell::NativePlexwellLayer l;
        l.layer = word;
        l.duration_seconds = seconds;
        return l;
    };
    // Foley's own length does not count: alone it gives the 8 second default, and beside a 2
    // second mid its 10 seconds change nothing.
    EXPECT_EQ(plexwell::classic_render_length({layer("foley", 2.0f)}), 8.0f);
    EXPECT_EQ(plexwell::classic_render_length({layer("atmosphere", 12.5f)}), 12.5f);
    EXPECT_EQ(plexwell::classic_render_length({layer("mid", 3.0f)}), 3.0f);
    // Bass and kick are cut at 8 seconds, while atmosphere at 12.5 and fx at 9 keep their full
    // length.
    EXPECT_EQ(plexwell::classic_render_length({layer("bass", 12.5f)}), 8.0f);
    // A longer fx layer does not stretch the render past the 1.5 second bass.
    EXPECT_EQ(plexwell::classic_render_length({layer("bass", 1.5f), layer("fx", 9.0f)}), 1.5f);
    EXPECT_EQ(plexwell::classic_render_length({layer("fx", 9.0f), layer("foley", 1.0f)}), 9.0f);
    EXPECT_EQ(plexwell::classic_render_length({layer("atmosphere", 12.0f), layer("foley", 3.0f)}), 12.0f);
    EXPECT_EQ(plexwell::classic_render_length({layer("mid", 2.0f), layer("foley", 10.0f)}), 2.0f);
    EXPECT_EQ(plexwell::classic_render_length({layer("kick", 12.0f), layer("foley", 3.0f)}), 8.0f);
    // NaN compares false with every number, so a plain range check could let it through; it has to
    // end as the default length.
    EXPECT_EQ(plexwell::classic_render_length({layer("kick", std::nanf(""))}), 8.0f);
}

TEST(GenerationIds, SameMillisecondGivesDistinctIds)
{
    // The same time twice and then an earlier one must still give rising values, so the function
    // has to step past the last value it gave out when the clock stands still or goes back.
    const auto a = plexwell::unique_generation_millis(5'000'000'000'000);
    const auto b = plexwell::unique_generation_millis(5'000'000'000'000);
    const auto c = plexwell::unique_generation_millis(4'000'000'000'000);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_EQ(plexwell::generation_id(a), "plexwell-" + std::to_string(a));
}

TEST_F(ClassicRender, TwoLayersAreDrawnRenderedExportedAndStored)
{
    // The two tones differ in pitch and length: at 48000 frames a second the kick lasts 0.5
    // seconds and the perc one second.
    maker.script(kDrawRoute, libraryToneReply(11, 24000));
    maker.script(kDrawRoute, libraryToneReply(12, 48000));
    const int before = engineMark();
    auto answer = render({"Dusty Kit!", {{"kick", 50.0f}, {"perc", 20.0f}}, "Rain", 0, 0, "", 0});
    const int after = engineMark();
    ASSERT_TRUE(answer.ok()) << answer.error();
    // The list covers ids strictly between the two probe samples, so a layer or mix still loaded
    // after the export would appear in it.
    EXPECT_EQ(engineSamplesBetween(before, after), std::vector<int>{});

    const auto& json = answer.json();
    // The maker sees the kit name unchanged and the draws in layer order; the clean-up to
    // Dusty_Kit applies to the file name below.
    EXPECT_EQ(makerBodies(), (std::vector<std::string>{R"({"artist":"Dusty Kit!","category":"kick"})",
                                                      R"({"artist":"Dusty Kit!","category":"perc"})"}));
    const std::string name = json["name"];
    EXPECT_TRUE(name.starts_with("TSSRN_Dusty_Kit_CustomMorph_")) << name;
    EXPECT_EQ(json["mode"], "native-classic");
    EXPECT_EQ(json["sourceB"], "");
    const std::string path = json["nativePath"];
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(fs::path(path).parent_path(), platform::renderFolder());
    EXPECT_EQ(json["stems"].size(), 2u);
    EXPECT_EQ(json["stems"]["perc"]["artist"], "Dusty Kit!");
    // The request carries "Rain", but that type must not be attached to a stem that is not foley.
    EXPECT_TRUE(json["stems"]["perc"]["foley_type"].is_null());

    auto stored = plexwell::copy_generation(matrix, json["generationId"]);
    ASSERT_TRUE(std::holds_alternative<plexwell::NativePlexwellGeneration>(stored));
    const auto& generation = std::get<plexwell::NativePlexwellGeneration>(stored);
    ASSERT_EQ(generation.layers.size(), 2u);
    EXPECT_EQ(generation.layers[0].layer, "kick");
    // This is the kick's 24000 frames at 48000 a second; the longer perc does not extend it.
    EXPECT_FLOAT_EQ(generation.duration_seconds, 0.5f);
    EXPECT_EQ(generation.name + ".wav", name);
    fs::remove(path);
}

TEST_F(ClassicRender, ProcessedMultiLayerRendersAreNotStored)
{
    struct Case {
        plexwell::PlexwellMixMap mix;
        float ombra, vrenn;
        bool stored;
    };
    // Two layers with a non-zero ombra or vrenn are not stored. A single layer with ombra 10 still
    // is, and so are two layers with both values at zero.
    const Case cases[] = {
        {{{"bass", 60.0f}, {"kick", 40.0f}}, 10.0f, 0.0f, false},
        {{{"bass", 60.0f}, {"kick", 40.0f}}, 0.0f, 25.0f, false},
        {{{"bass", 60.0f}}, 10.0f, 0.0f, true},
        {{{"bass", 60.0f}, {"kick", 40.0f}}, 0.0f, 0.0f, true},
    };
    int id = 100;
    // Two replies per case are queued up front with ids 101 to 108, so no two tones match. The
    // single-layer case draws once, so seven of the eight are used.
    for (const auto& c : cases) {
        maker.script(kDrawRoute, libraryToneReply(++id));
        maker.script(kDrawRoute, libraryToneReply(++id));
    }
    for (const auto& c : cases) {
        const int before = engineMark();
        auto answer = render({"日本", c.mix, "Rain", c.ombra, c.vrenn, "", 0});  // no ASCII: the PLEXWELL label
        const int after = engineMark();
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(engineSamplesBetween(before, after), std::vector<int>{});
        const std::string name = answer.json()["name"];
        EXPECT_TRUE(name.starts_with("TSSRN_PLEXWELL_")) << name;
        // A render that is not stored still answers with a name, a path and a generation id, but
        // its stems are empty and the id finds nothing.
        EXPECT_EQ(answer.json()["stems"].empty(), !c.stored);
        const auto stored = plexwell::copy_generation(matrix, answer.json()["generationId"]);
        if (c.stored)
            EXPECT_TRUE(std::holds_alternative<plexwell::NativePlexwellGeneration>(stored));
        else
            EXPECT_EQ(std::get<std::string>(stored), plexwell::kGenerationNotFound);
        fs::remove(std::string(answer.json()["nativePath"]));
    }
}

TEST_F(ClassicRender, FailuresLeaveNoEngineSampleAndStoreNothing)
{
    // The second draw fails after the first was accepted.
    maker.script(kDrawRoute, libraryToneReply(201));
    maker.script(kDrawRoute, ScriptedReply{500, {}, "broken", {}, {}});
    const int before = engineMark();
    auto answer = render({"Kit", {{"bass", 50.0f}, {"kick", 50.0f}}, "Rain", 0, 0, "", 0});
    EXPECT_EQ(engineSamplesBetween(before, engineMark()), std::vector<int>{});
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Protected library draw failed (500 Internal Server Error): broken");

    // A layer whose cache entry is gone fails the engine render after a temporary sample was made.
    plexwell::NativePlexwellGeneration generation;
    plexwell::NativePlexwellLayer good, missing;
    const std::string wav = testing_support::toneWav(4800);
    auto stored = cache->store(std::span(reinterpret_cast<const uint8_t*>(wav.data()), wav.size()));
    ASSERT_TRUE(stored.ok());
    good.layer = "bass";
    good.uri = stored->uri;
    good.gain = 1.0f;
    missing = good;
    missing.layer = "kick";
    // This address uses the cache's scheme, but nothing was stored under it.
    missing.uri = "tessarine-cache://" + std::string(64, 'a');
    // The good layer comes first so that the engine already holds a sample when the missing one
    // fails.
    generation.layers = {good, missing};
    const int mark = engineMark();
    auto rendered = plexwell::render_native_plexwell_generation(*cache, generation, std::nullopt, false);
    EXPECT_TRUE(std::holds_alternative<std::string>(rendered));
    EXPECT_EQ(engineSamplesBetween(mark, engineMark()), std::vector<int>{});

    generation.layers.clear();
    EXPECT_EQ(std::get<std::string>(plexwell::render_native_plexwell_generation(*cache, generation, std::nullopt, false)),
              "No Source Matrix layers are available");
    // Only render() was given matrix, so this checks that the failed second draw left no partial
    // generation behind.
    EXPECT_EQ(matrix.generations.lock().value()->size(), 0u);
}

TEST_F(ClassicRender, ExportFailureUnloadsTheRenderedSample)
{
    const std::string wav = testing_support::toneWav(4800);
    const int id = tessarine_engine_cache_wav_memory(reinterpret_cast<const uint8_t*>(wav.data()), wav.size());
    ASSERT_GT(id, 0);
    // The name leads into a folder that does not exist, so opening the temporary file fails after
    // the sample was handed over.
    auto exported = plexwell::export_native_plexwell_render(id, "classic/../missing/dir", 1);
    ASSERT_FALSE(exported.ok());
    EXPECT_EQ(exported.error(), "Could not open the temporary Plexwell WAV");
    // A negative clone result means the id is gone: the export has to unload the sample on failure
    // too, as the caller does not.
    EXPECT_LT(tessarine_engine_clone_cached(id), 0);
}
