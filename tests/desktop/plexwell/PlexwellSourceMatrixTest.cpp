// The Source Matrix and layer respin on a stored generation, with the real
// engine on the JACK dummy device, the real helper (in a network namespace
// of its own) and the maker fake for the draws. Engine samples are probed
// through the engine: an id is alive when it can still be cloned.
#include "PlexwellFixture.h"
#include "platform/RenderFolder.h"
#include "plexwell/PlexwellGenerationStore.h"
#include "plexwell/PlexwellLayerRespin.h"
#include "plexwell/PlexwellSourceMatrix.h"
#include "shell/EngineCommands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <future>

using namespace tessarine;
using namespace tessarine::testing_support;
using fakes::ScriptedReply;
namespace fs = std::filesystem;

namespace {

constexpr const char* kDrawRoute = kLibraryDrawRoute;
constexpr const char* kId = "plexwell-1700000000000";
constexpr const char* kBaseName = "TSSRN_Dusty_Kit_CustomMorph_12345";

// Throws when the layer is absent or its value is not a number, so a missing id cannot pass for a
// real one.
int idOf(const shell::CommandOutcome& answer, const char* layer)
{
    return answer.json().at(layer).get<int>();
}

// Each test starts with a running engine, a signed-in user and one stored, inactive generation of
// three layers. Tests drive it through the wrappers below and read the result back with stored().
class SourceMatrix : public PlexwellFixture {
protected:
    // The base fixture comes first because the cache and the other members used here belong to it.
    // A failed assertion in SetUp keeps the test body from running.
    void SetUp() override
    {
        PlexwellFixture::SetUp();
        const auto engine = shell::init_audio_engine();
        ASSERT_TRUE(engine.ok()) << engine.error();
        signIn();
        ASSERT_EQ(plexwell::store_generation(matrix, kId, seedGeneration()), std::nullopt);
    }
    void TearDown() override
    {
        // Unloads the samples the layers still hold while the fixture is intact. The outcome can
        // be ignored, as releasing a generation with nothing loaded succeeds too.
        release();
        PlexwellFixture::TearDown();
    }

    // Writes a tone into the cache and returns the uri under which layers refer to it. On failure
    // it records a test failure and returns an empty uri, so the caller carries on to its own
    // checks.
    std::string storeTone(std::uint32_t frames, double hz)
    {
        const std::string wav = toneWav(frames, hz);
        auto stored = cache->store(std::span(reinterpret_cast<const uint8_t*>(wav.data()), wav.size()));
        EXPECT_TRUE(stored.ok());
        return stored.ok() ? stored->uri : std::string();
    }
    // Three layers as a classic render leaves them: drawn, nothing loaded.
    plexwell::NativePlexwellGeneration seedGeneration()
    {
        plexwell::NativePlexwellGeneration generation;
        generation.artist = "Dusty Kit";
        generation.foley_type = "Washy";
        generation.name = kBaseName;
        generation.duration_seconds = 0.5f;
        // Tests address layers by index, so this order matters: 0 is bass, 1 is kick, 2 is foley.
        // The three gains differ so that a mix-up between layers shows.
        const std::tuple<const char*, float, int, double> layers[] = {
            {"bass", 0.5f, 1, 110.0}, {"kick", 0.3f, 2, 220.0}, {"foley", 0.8f, 8, 330.0}};
        for (const auto& [word, gain, kind, hz] : layers) {
            plexwell::NativePlexwellLayer layer;
            layer.layer = word;
            // 24000 frames match the half second recorded below, that is 48000 frames a second.
            // The same rate explains the other lengths: 12000 frames are 0.25 s and 36000 are 0.75
            // s.
            layer.uri = storeTone(24000, hz);
            layer.source_name = std::string(word) + "_source.wav";
            layer.duration_seconds = 0.5f;
            layer.gain = gain;
            layer.kind = kind;
            generation.layers.push_back(std::move(layer));
        }
        return generation;
    }
    // Returns a snapshot, so a test must call it again after a command to see the change. Throws
    // if the generation cannot be read.
    plexwell::NativePlexwellGeneration stored()
    {
        return std::get<plexwell::NativePlexwellGeneration>(plexwell::copy_generation(matrix, kId));
    }
    // Changes the stored record directly, for states that would be awkward to reach through
    // commands. The hold lasts until edit returns, so it is over before the next command runs.
    template <typename Edit>
    void edit(Edit change)
    {
        auto held = plexwell::hold_generation(matrix, kId);
        change(*std::get<plexwell::HeldGeneration>(held));
    }

    shell::CommandOutcome prepare() { return plexwell::prepare_plexwell_matrix(matrix, *cache, kId); }
    shell::CommandOutcome release() { return plexwell::release_plexwell_matrix(matrix, kId); }
    shell::CommandOutcome clone() { return plexwell::clone_plexwell_matrix_layers(matrix, *cache, kId); }
    shell::CommandOutcome remix(const plexwell::LayerGains& gains, bool commit)
    {
        return plexwell::remix_plexwell_matrix(matrix, *cache, kId, gains, commit);
    }
    // Prefetch and respin take the pools and the helper as well, because both may have to draw a
    // new source over the network.
    shell::CommandOutcome prefetch(const std::string& layer)
    {
        return plexwell::prefetch_plexwell_matrix_layer(pools, *cache, matrix, helper, kId, layer);
    }
    shell::CommandOutcome respin(const std::string& layer)
    {
        return plexwell::respin_plexwell_matrix_layer(pools, *cache, matrix, helper, kId, layer);
    }

    // The one state that all wrappers work on. It is a member, so every test gets a fresh one.
    shell::PlexwellMatrixState matrix;
};

}  // namespace

TEST_F(SourceMatrix, UnknownGenerationAndPoisonedStateAnswerTheirMessages)
{
    const auto before = stored();
    using Command = std::function<shell::CommandOutcome(const std::string&)>;
    // The commands differ in their arguments, so each is wrapped to take just the id and all can
    // go through the same checks.
    const std::vector<Command> commands = {
        [&](const std::string& id) { return plexwell::prepare_plexwell_matrix(matrix, *cache, id); },
        [&](const std::string& id) { return plexwell::release_plexwell_matrix(matrix, id); },
        [&](const std::string& id) { return plexwell::cancel_plexwell_matrix_pending(matrix, id); },
        [&](const std::string& id) { return plexwell::clone_plexwell_matrix_layers(matrix, *cache, id); },
        [&](const std::string& id) { return plexwell::remix_plexwell_matrix(matrix, *cache, id, {}, true); },
        [&](const std::string& id) {
            return plexwell::prefetch_plexwell_matrix_layer(pools, *cache, matrix, helper, id, "kick");
        },
        [&](const std::string& id) {
            return plexwell::respin_plexwell_matrix_layer(pools, *cache, matrix, helper, id, "kick");
        },
    };
    const int mark = engineMark();
    for (const auto& command : commands) {
        // The trailing space makes the id unknown: ids are compared as they are, without trimming.
        const auto answer = command(std::string(kId) + " ");
        ASSERT_FALSE(answer.ok());
        EXPECT_EQ(answer.error(), "Source Matrix generation was not found");
    }
    // Taking a mark uses up one engine id itself, so two marks with nothing loaded between them
    // differ by exactly one.
    EXPECT_EQ(engineMark(), mark + 1) << "nothing was loaded";
    EXPECT_FALSE(stored().active);
    EXPECT_EQ(stored().layers[0].uri, before.layers[0].uri);

    shell::PlexwellMatrixState poisoned;
    // Puts the state into its unavailable condition. Commands must then answer with a message
    // instead of throwing.
    poisoned.generations.poisonForTesting();
    EXPECT_EQ(plexwell::prepare_plexwell_matrix(poisoned, *cache, kId).error(), "Source Matrix state is unavailable");
    EXPECT_EQ(plexwell::respin_plexwell_matrix_layer(pools, *cache, poisoned, helper, kId, "kick").error(),
              "Source Matrix state is unavailable");
    // Covers both failures above: respin looks up the generation before it asks for a draw, so a
    // failed lookup costs no request.
    EXPECT_TRUE(maker.requests().empty());
}

TEST_F(SourceMatrix, PrepareReleaseAndCancelKeepEveryEngineSampleAccountedFor)
{
    const std::string pendingUri = storeTone(12000, 440.0);
    // Gives the kick a pending source by hand, without a sample, as if it had been redrawn and not
    // yet loaded.
    edit([&](plexwell::NativePlexwellGeneration& generation) {
        generation.layers[1].pending_uri = pendingUri;
        generation.layers[1].pending_source_name = "kick_redrawn.wav";
        generation.layers[1].pending_duration_seconds = 0.25f;
    });

    auto first = prepare();
    ASSERT_TRUE(first.ok()) << first.error();
    ASSERT_EQ(first.json().size(), 3u);
    auto record = stored();
    EXPECT_TRUE(record.active);
    EXPECT_EQ(record.layers[1].pending_native_id, idOf(first, "kick")) << "the pending source is the one loaded";
    // The sample is recorded in the slot of the source it was loaded from, so the current kick
    // source stays unloaded while another is pending.
    EXPECT_EQ(record.layers[1].native_id, std::nullopt);
    for (const char* layer : {"bass", "kick", "foley"})
        EXPECT_TRUE(engineSampleAlive(idOf(first, layer))) << layer;

    const int mark = engineMark();
    auto again = prepare();
    ASSERT_TRUE(again.ok());
    // The ids must be the same, not merely valid: a second prepare that loaded again would leave
    // the first set of samples without an owner.
    EXPECT_EQ(again.json(), first.json());
    EXPECT_EQ(engineMark(), mark + 1) << "a second prepare loads nothing";

    // Cancel drops the pending source with its sample and nothing else.
    ASSERT_TRUE(plexwell::cancel_plexwell_matrix_pending(matrix, kId).ok());
    EXPECT_FALSE(engineSampleAlive(idOf(first, "kick")));
    record = stored();
    EXPECT_FALSE(record.layers[1].hasPending());
    EXPECT_EQ(record.layers[1].pending_source_name, std::nullopt);
    EXPECT_EQ(record.layers[1].pending_duration_seconds, std::nullopt);
    EXPECT_TRUE(record.active);
    EXPECT_TRUE(engineSampleAlive(idOf(first, "bass")));
    // With nothing pending any more, cancel is a successful no-op and must not fall through to the
    // current samples.
    ASSERT_TRUE(plexwell::cancel_plexwell_matrix_pending(matrix, kId).ok());
    EXPECT_TRUE(engineSampleAlive(idOf(first, "bass")));

    // The kick has no sample at this point, as its pending one went with the cancel. This prepare
    // loads the current source and keeps the bass and foley samples.
    auto loaded = prepare();  // now the current kick source
    ASSERT_TRUE(loaded.ok());
    const auto released = release();
    ASSERT_TRUE(released.ok());
    EXPECT_TRUE(released.json().is_null());
    for (const char* layer : {"bass", "kick", "foley"})
        EXPECT_FALSE(engineSampleAlive(idOf(loaded, layer))) << layer;
    // Release forgets the sample ids but keeps the sources and the version, so a later prepare can
    // load the same audio again.
    record = stored();
    EXPECT_FALSE(record.active);
    EXPECT_EQ(record.layers[0].native_id, std::nullopt);
    EXPECT_FALSE(record.layers[0].uri.empty());
    EXPECT_EQ(record.version, 1u);
    // A second release finds nothing to unload and still succeeds.
    ASSERT_TRUE(release().ok());

    // The engine hands out new ids on reload, so ids held from before a release must not be used
    // again.
    auto reloaded = prepare();
    ASSERT_TRUE(reloaded.ok());
    for (const char* layer : {"bass", "kick", "foley"}) {
        EXPECT_NE(idOf(reloaded, layer), idOf(loaded, layer)) << layer;
        EXPECT_TRUE(engineSampleAlive(idOf(reloaded, layer))) << layer;
    }
}

TEST_F(SourceMatrix, PrepareStopsAtALayerWhoseAudioIsGone)
{
    // Points the middle layer at a cache entry that was never stored. With the failure at index 1,
    // there is one layer before it and one after it to check.
    edit([](plexwell::NativePlexwellGeneration& generation) {
        generation.layers[1].uri = "tessarine-cache://" + std::string(64, 'b');
    });
    const auto answer = prepare();
    ASSERT_FALSE(answer.ok());
    const auto record = stored();
    // A failed prepare still leaves the generation active, and the bass sample stays recorded in
    // its layer, so a release can find and unload it. The foley was not reached.
    EXPECT_TRUE(record.active);
    ASSERT_TRUE(record.layers[0].native_id.has_value()) << "layers before the failing one keep their samples";
    EXPECT_TRUE(engineSampleAlive(*record.layers[0].native_id));
    EXPECT_EQ(record.layers[2].native_id, std::nullopt);
}

TEST_F(SourceMatrix, ClonesAreFreeCopiesAndAFailedCloneLeavesNoneBehind)
{
    auto prepared = prepare();
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    auto clones = clone();
    ASSERT_TRUE(clones.ok()) << clones.error();
    for (const char* layer : {"bass", "kick", "foley"}) {
        EXPECT_NE(idOf(clones, layer), idOf(prepared, layer));
        EXPECT_TRUE(engineSampleAlive(idOf(clones, layer)));
        // The clones belong to the caller, who has to unload them. Doing so here also proves that
        // clone and original are separate samples.
        tessarine_engine_unload_cached(idOf(clones, layer));
        EXPECT_TRUE(engineSampleAlive(idOf(prepared, layer))) << "the layer keeps its own sample";
    }

    // The third layer's recorded sample is gone from the engine (a cleared cache).
    tessarine_engine_unload_cached(idOf(prepared, "foley"));
    // Foley is last, so the failure comes when bass and kick can already have been copied. The
    // empty list between the two marks shows that no such copy stays loaded.
    const int before = engineMark();
    const auto failed = clone();
    const int after = engineMark();
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Source Matrix layer is no longer cached: foley");
    EXPECT_EQ(engineSamplesBetween(before, after), std::vector<int>{});
    EXPECT_TRUE(engineSampleAlive(idOf(prepared, "bass")));
    EXPECT_TRUE(engineSampleAlive(idOf(prepared, "kick")));
}

// A preview mixes with the requested gains and reports them, but leaves the stored gains and the
// version alone. Previews can therefore be repeated without adding up.
TEST_F(SourceMatrix, PreviewAppliesGainsToItsAnswerOnly)
{
    struct Case {
        plexwell::LayerGains gains;
        float bass, kick, foley;
    };
    // In the second row -0.5 becomes 0, 7 becomes 1, the unknown snare is ignored and the unnamed
    // foley keeps 0.8. In the third row NaN and infinity are not clamped: the stored gains 0.5 and
    // 0.3 stand.
    const Case cases[] = {
        {{}, 0.5f, 0.3f, 0.8f},
        {{{"bass", -0.5f}, {"kick", 7.0f}, {"snare", 0.2f}}, 0.0f, 1.0f, 0.8f},
        {{{"foley", 0.25f}, {"kick", std::nanf("")}, {"bass", INFINITY}}, 0.5f, 0.3f, 0.25f},
    };
    ASSERT_TRUE(prepare().ok());
    for (const auto& c : cases) {
        const int before = engineMark();
        const auto answer = remix(c.gains, false);
        const int after = engineMark();
        ASSERT_TRUE(answer.ok()) << answer.error();
        const auto& json = answer.json();
        const std::string name = json["name"];
        EXPECT_TRUE(name.starts_with(std::string("matrix_preview_") + kId + "_")) << name;
        EXPECT_EQ(json["nativePath"], "");
        EXPECT_FALSE(json["committed"].get<bool>());
        EXPECT_EQ(json["generationId"], kId);
        EXPECT_FLOAT_EQ(json["durationMs"].get<float>(), 500.0f);
        ASSERT_TRUE(json["nativeCacheId"].is_number_integer());
        const int preview = json["nativeCacheId"];
        // Samples made on the way to the mix must be gone again. The preview itself is handed to
        // the caller, which is why the test unloads it.
        EXPECT_EQ(engineSamplesBetween(before, after), std::vector<int>{preview}) << "only the preview stays, for the page";
        tessarine_engine_unload_cached(preview);
        EXPECT_FLOAT_EQ(json["stems"]["bass"]["gain"].get<float>(), c.bass);
        EXPECT_FLOAT_EQ(json["stems"]["kick"]["gain"].get<float>(), c.kick);
        EXPECT_FLOAT_EQ(json["stems"]["foley"]["gain"].get<float>(), c.foley);
        EXPECT_FALSE(json["stems"].contains("snare"));
        const auto record = stored();
        EXPECT_FLOAT_EQ(record.layers[0].gain, 0.5f);
        EXPECT_FLOAT_EQ(record.layers[1].gain, 0.3f);
        EXPECT_FLOAT_EQ(record.layers[2].gain, 0.8f);
        EXPECT_EQ(record.version, 1u);
    }

    // A length that is not a number is reported as 0, which a JSON reader can still take as a
    // number.
    edit([](plexwell::NativePlexwellGeneration& generation) { generation.duration_seconds = std::nanf(""); });
    const auto unmeasured = remix({}, false);
    ASSERT_TRUE(unmeasured.ok()) << unmeasured.error();
    EXPECT_EQ(unmeasured.json()["durationMs"].get<float>(), 0.0f);
    tessarine_engine_unload_cached(unmeasured.json()["nativeCacheId"].get<int>());
}

// Respin parks a new kick source as pending, and the commit then makes it the current one. Along
// with that the gains are stored, the mix is exported to a file and the version goes up.
TEST_F(SourceMatrix, CommitMovesThePendingSourceInAndRaisesTheVersion)
{
    auto prepared = prepare();
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    maker.script(kDrawRoute, libraryToneReply(41, 12000));
    const auto respun = respin("kick");
    ASSERT_TRUE(respun.ok()) << respun.error();
    // Noted before the commit, which empties the pending slot. Below, the same id has to turn up
    // as the current sample.
    const int pendingSample = *stored().layers[1].pending_native_id;

    const int before = engineMark();
    const auto committed = remix({{"bass", 0.9f}}, true);
    const int after = engineMark();
    ASSERT_TRUE(committed.ok()) << committed.error();
    const auto& json = committed.json();
    // The stored version was 1, and the name carries the version after the commit, hence "_v2".
    EXPECT_EQ(json["name"], std::string(kBaseName) + "_v2.wav");
    EXPECT_TRUE(json["nativeCacheId"].is_null());
    EXPECT_TRUE(json["committed"].get<bool>());
    // A commit answers with a file path and no engine sample, the reverse of a preview, which has
    // a cache id and an empty path.
    const fs::path path = std::string(json["nativePath"]);
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(path.parent_path(), platform::renderFolder());
    EXPECT_TRUE(path.filename().string().starts_with("tessarine_plexwell_matrix_apply_")) << path;
    EXPECT_EQ(engineSamplesBetween(before, after), std::vector<int>{}) << "the mix is unloaded after its export";
    EXPECT_EQ(json["stems"]["kick"]["nativePath"], respun.json()["nativePath"]);
    EXPECT_FLOAT_EQ(json["stems"]["bass"]["gain"].get<float>(), 0.9f);

    auto record = stored();
    EXPECT_EQ(record.version, 2u);
    const auto& kick = record.layers[1];
    // Only the layer whose source was replaced is marked. The bass got a new gain in the same
    // commit and still counts as unchanged.
    EXPECT_TRUE(kick.changed);
    EXPECT_FALSE(record.layers[0].changed);
    EXPECT_FALSE(record.layers[2].changed);
    // The pending sample moves over with its id and is not loaded a second time. The source, its
    // name and its length move with it.
    EXPECT_EQ(kick.native_id, pendingSample);
    EXPECT_FALSE(kick.hasPending());
    EXPECT_EQ(kick.pending_native_id, std::nullopt);
    EXPECT_EQ(kick.uri, respun.json()["nativePath"]);
    EXPECT_EQ(kick.source_name, respun.json()["pendingFile"]);
    EXPECT_FLOAT_EQ(kick.duration_seconds, 0.25f);
    EXPECT_FALSE(engineSampleAlive(idOf(prepared, "kick"))) << "the replaced current sample is unloaded";
    EXPECT_TRUE(engineSampleAlive(pendingSample));
    EXPECT_FLOAT_EQ(record.layers[0].gain, 0.9f);
    // The export is a real file in the render folder, so each commit in this test has to clean up
    // after itself.
    fs::remove(path);

    // With nothing pending a commit still writes a file and raises the version. The changed mark
    // from the earlier commit stays set, and the kick sample stays the same.
    const auto second = remix({}, true);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_EQ(second.json()["name"], std::string(kBaseName) + "_v3.wav");
    EXPECT_TRUE(stored().layers[1].changed);
    EXPECT_EQ(stored().layers[1].native_id, pendingSample);
    fs::remove(std::string(second.json()["nativePath"]));

    // This is the largest 32-bit unsigned value, where one more would wrap to 0. The version stays
    // there instead, and two rounds show that it holds.
    edit([](plexwell::NativePlexwellGeneration& generation) { generation.version = 4294967295u; });
    for (int i = 0; i < 2; ++i) {
        const auto saturated = remix({}, true);
        ASSERT_TRUE(saturated.ok()) << saturated.error();
        EXPECT_EQ(saturated.json()["name"], std::string(kBaseName) + "_v4294967295.wav");
        fs::remove(std::string(saturated.json()["nativePath"]));
    }
    EXPECT_EQ(stored().version, 4294967295u);
}

TEST_F(SourceMatrix, PrefetchFillsTheSlotThatTheNextRespinTakesWithoutNetwork)
{
    // Without a prepare, prefetch succeeds with false, even for a layer that does not exist: the
    // active check comes before the layer lookup. Once prepared, the same unknown layer is an
    // error, as the end of this test shows.
    for (const char* layer : {"kick", "snare"}) {
        const auto inactive = prefetch(layer);
        ASSERT_TRUE(inactive.ok()) << inactive.error();
        EXPECT_EQ(inactive.json(), false) << layer;
    }
    EXPECT_TRUE(maker.requests().empty());

    ASSERT_TRUE(prepare().ok());
    // The replies are used in order: the first for the prefetch, the second, longer one for the
    // redraw, the third for the foley.
    maker.script(kDrawRoute, libraryToneReply(51));
    maker.script(kDrawRoute, libraryToneReply(52, 36000));
    maker.script(kDrawRoute, libraryToneReply(53));
    const auto fetched = prefetch("kick");
    ASSERT_TRUE(fetched.ok()) << fetched.error();
    EXPECT_EQ(fetched.json(), true);
    ASSERT_EQ(maker.requests().size(), 1u);
    EXPECT_EQ(maker.requests()[0].body, R"({"artist":"Dusty Kit","category":"kick"})");
    // Copied here because the respin empties the slot. The copy is what the later answers are
    // compared with.
    const auto slot = stored().layers[1];
    ASSERT_TRUE(slot.prefetch_native_id.has_value());
    EXPECT_TRUE(engineSampleAlive(*slot.prefetch_native_id));
    EXPECT_FALSE(slot.hasPending()) << "prefetch never touches the pending slot";
    // A filled slot makes prefetch answer false without a request. True means that this call
    // filled the slot.
    EXPECT_EQ(prefetch("kick").json(), false);
    EXPECT_EQ(maker.requests().size(), 1u);

    const auto fromSlot = respin("kick");
    ASSERT_TRUE(fromSlot.ok()) << fromSlot.error();
    EXPECT_EQ(maker.requests().size(), 1u) << "the prefetched source answers the respin";
    const auto& answer = fromSlot.json();
    EXPECT_EQ(answer["generationId"], kId);
    EXPECT_EQ(answer["layer"], "kick");
    EXPECT_EQ(answer["pendingFile"], *slot.prefetch_source_name);
    EXPECT_EQ(answer["sourceName"], answer["pendingFile"]);
    EXPECT_EQ(answer["nativePath"], *slot.prefetch_uri);
    EXPECT_FLOAT_EQ(answer["durationMs"].get<float>(), 500.0f);
    auto kick = stored().layers[1];
    // The prefetched sample moves into the pending slot under its own id, so it is not loaded
    // again, and the prefetch slot is free for another source.
    EXPECT_EQ(kick.pending_native_id, slot.prefetch_native_id);
    EXPECT_EQ(kick.prefetch_uri, std::nullopt);
    EXPECT_EQ(kick.prefetch_native_id, std::nullopt);

    // The slot is empty now, so this respin has to draw. The source pending so far is replaced and
    // its sample unloaded, or it would stay in the engine with no record pointing to it.
    const auto drawnAgain = respin("kick");
    ASSERT_TRUE(drawnAgain.ok()) << drawnAgain.error();
    EXPECT_EQ(maker.requests().size(), 2u);
    EXPECT_FALSE(engineSampleAlive(*slot.prefetch_native_id)) << "the replaced pending sample is unloaded";
    kick = stored().layers[1];
    EXPECT_EQ(drawnAgain.json()["nativePath"], *kick.pending_uri);
    // 750 ms are the 36000 frames of the second reply, so the answer describes the new draw and
    // not the one it replaced.
    EXPECT_FLOAT_EQ(drawnAgain.json()["durationMs"].get<float>(), 750.0f);
    EXPECT_TRUE(engineSampleAlive(*kick.pending_native_id));
    EXPECT_EQ(kick.native_id, slot.native_id) << "respin never changes the current source";
    EXPECT_FALSE(kick.changed);

    const auto foley = respin("foley");
    ASSERT_TRUE(foley.ok()) << foley.error();
    // Foley is drawn differently: the word "foley" goes in the artist field and the generation's
    // foley type in the category. For the kick these were the artist's name and the layer word.
    EXPECT_EQ(maker.requests().back().body, R"({"artist":"foley","category":"Washy"})");

    // Layer words are matched exactly, and the message repeats the word as it was given, trailing
    // space included.
    const auto missing = respin("Kick ");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "Source Matrix layer was not found: Kick ");
    EXPECT_EQ(prefetch("snare").error(), "Source Matrix layer was not found: snare");
    // Neither failed lookup reached the maker.
    EXPECT_EQ(maker.requests().size(), 3u);
}

TEST_F(SourceMatrix, KeptPrefetchSourcesSurviveCancelAndReleaseWithoutTheirSample)
{
    ASSERT_TRUE(prepare().ok());
    maker.script(kDrawRoute, libraryToneReply(61));
    maker.script(kDrawRoute, libraryToneReply(62));
    ASSERT_EQ(prefetch("bass").json(), true);
    // The draw gives the kick a pending source, so the cancel below has something to drop while
    // the bass keeps its prefetched source.
    ASSERT_TRUE(respin("kick").ok());  // draws: kick had no prefetched source
    const auto fetched = stored().layers[0];

    ASSERT_TRUE(plexwell::cancel_plexwell_matrix_pending(matrix, kId).ok());
    // Cancel clears pending slots only. The prefetched source and its sample are left as they
    // were.
    EXPECT_EQ(stored().layers[0].prefetch_native_id, fetched.prefetch_native_id);
    EXPECT_TRUE(engineSampleAlive(*fetched.prefetch_native_id));

    ASSERT_TRUE(release().ok());
    EXPECT_FALSE(engineSampleAlive(*fetched.prefetch_native_id));
    auto bass = stored().layers[0];
    // After a release the slot is half filled, with a source but no sample. The next prefetch has
    // to tell this state from an empty slot.
    EXPECT_EQ(bass.prefetch_uri, fetched.prefetch_uri);
    EXPECT_EQ(bass.prefetch_native_id, std::nullopt);

    ASSERT_TRUE(prepare().ok());
    const auto reloaded = prefetch("bass");
    ASSERT_TRUE(reloaded.ok()) << reloaded.error();
    // Loading the sample for a kept source counts as filling the slot, so the answer is true
    // although nothing was drawn.
    EXPECT_EQ(reloaded.json(), true);
    EXPECT_EQ(maker.requests().size(), 2u) << "the kept source is loaded again, not drawn";
    bass = stored().layers[0];
    ASSERT_TRUE(bass.prefetch_native_id.has_value());
    EXPECT_TRUE(engineSampleAlive(*bass.prefetch_native_id));
    EXPECT_EQ(bass.prefetch_uri, fetched.prefetch_uri);
}

TEST_F(SourceMatrix, ReleaseWhileADrawIsHeldByTheMaker)
{
    ScriptedReply held = libraryToneReply(71);
    // The maker takes the request but holds back its answer until maker.release(), which keeps the
    // draw open for as long as the test needs.
    held.stallHead = true;
    maker.script(kDrawRoute, held);
    // Releases the generation in the middle of a draw. The command runs on its own thread, the
    // wait makes sure its request has arrived, and the maker is let go after the release. These
    // checks are EXPECT so that a failure still frees the maker and collects the thread.
    auto releaseDuring = [&](std::function<shell::CommandOutcome()> command, std::size_t requests) {
        EXPECT_TRUE(prepare().ok());
        auto running = std::async(std::launch::async, command);
        EXPECT_TRUE(maker.waitForRequests(requests, std::chrono::seconds(20)));
        EXPECT_TRUE(release().ok());
        maker.release();
        return running.get();
    };

    // A prefetch drops what it loaded: the generation it was for is gone.
    const int before = engineMark();
    // The request count runs on over the whole test, so the prefetch waits for 1 and the respin
    // below for 2.
    const auto fetched = releaseDuring([&] { return prefetch("kick"); }, 1);
    const int after = engineMark();
    ASSERT_TRUE(fetched.ok()) << fetched.error();
    // Losing the generation on the way is not an error. The answer is false and the slot stays
    // empty, as if the prefetch had not been asked for.
    EXPECT_EQ(fetched.json(), false);
    EXPECT_EQ(engineSamplesBetween(before, after), std::vector<int>{});
    auto kick = stored().layers[1];
    EXPECT_EQ(kick.prefetch_uri, std::nullopt);
    EXPECT_EQ(kick.prefetch_native_id, std::nullopt);

    // A respin keeps its source with the sample, which the next prepare answers.
    const auto respun = releaseDuring([&] { return respin("kick"); }, 2);
    ASSERT_TRUE(respun.ok()) << respun.error();
    // The user asked for this source, so unlike the prefetch it is kept, with its sample loaded
    // although the generation is inactive.
    kick = stored().layers[1];
    ASSERT_TRUE(kick.pending_native_id.has_value());
    EXPECT_TRUE(engineSampleAlive(*kick.pending_native_id));
    EXPECT_EQ(*kick.pending_uri, respun.json()["nativePath"]);
    const auto prepared = prepare();
    ASSERT_TRUE(prepared.ok());
    // The same id shows that prepare takes over the sample that is already loaded and does not
    // load the source twice.
    EXPECT_EQ(idOf(prepared, "kick"), *kick.pending_native_id);
}
