// The processing rack commands: the render name sanitiser, the
// impulse-response size protocol with forced answers, and play, update and
// render against the real engine on the JACK dummy device.
#include "SineWavBytes.h"
#include "desktop/shell/CommandHarness.h"
#include "platform/RenderFolder.h"
#include "sound_design/RackCommands.h"

#include <gtest/gtest.h>
#include <tessarine_engine.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using namespace tessarine;
using platform::Json;
using testing_support::call;
using testing_support::sineWav;

namespace {

// Builds the rack commands the way the desktop shell does. The room is a local that ends with the
// constructor and only passes on the two members, so the registered commands have to work without
// it afterwards.
struct Registry {
    shell::CommandRegistry commands;
    std::vector<shell::SetupStep> steps;
    Registry() {
        shell::DesktopRoom room{commands, steps};
        sound_design::registerRackCommands(room);
    }
};

// Answers names by the engine's size protocol from a fixed list; an empty
// optional makes the second (copying) call find the name gone.
struct FakeNames {
    // count and the two functions are read when the source is called, so a test can change them
    // between listings. nameOf has no default and must be set before a listing that reaches a
    // name, because calling an empty std::function throws.
    int count = 0;
    std::function<std::string(int)> nameOf;
    std::function<bool(int)> vanishes = [](int) { return false; };
    int calls = 0;
    // The lambdas capture this, so the FakeNames object has to outlive the source it hands out.
    // The tests keep it as a local and pass each source straight into the listing.
    sound_design::ImpulseResponseSource source() {
        return {[this] { return count; },
                [this](int index, char* buffer, int capacity) {
                    ++calls;
                    const std::string name = nameOf(index);
                    // The size includes the closing null, so "room 0.wav" with 10 characters
                    // reports 11 and an empty name reports 1.
                    const int size = (int) name.size() + 1;
                    if (buffer == nullptr || capacity < 1) return size;
                    // This comes after the size query has been answered, so a vanishing name first
                    // reports a real size and only then returns 0. That is the case of a file
                    // deleted between the two calls.
                    if (vanishes(index)) return 0;
                    // A buffer that is too small gets the needed size as a negative number and
                    // nothing is copied, so the caller can tell it from a copy that worked.
                    if (capacity < size) return -size;
                    std::memcpy(buffer, name.c_str(), (std::size_t) size);
                    return size;
                }};
    }
};

}  // namespace

TEST(ProcessingOutputName, SanitisesTheStem) {
    // The rows pin down the order of the steps. The last path component is taken, its extension
    // dropped, and each character outside the allowed set becomes one underscore, counted by
    // character and not by byte: the three-byte one before w gives a single underscore. The cut to
    // 80 comes before the underscores at the ends are trimmed: 80 underscores and "tail" lose the
    // "tail" first, trim to nothing and fall back to the default name.
    const std::pair<std::string, std::string> cases[] = {
        {"My Kick #2.wav", "My_Kick__2.wav"},
        {"__x__", "x.wav"},
        {"___", "TSSRN_SAMPLE_v1.wav"},
        {"", "TSSRN_SAMPLE_v1.wav"},
        {"..", "TSSRN_SAMPLE_v1.wav"},
        {"a/b/c.d.wav", "c_d.wav"},
        {"kicks/Deep Kick/", "Deep_Kick.wav"},
        {"kicks/snare.wav/.", "snare.wav"},
        {"kicks/..", "TSSRN_SAMPLE_v1.wav"},
        {"/", "TSSRN_SAMPLE_v1.wav"},
        {".hidden", "hidden.wav"},
        {"snare-01", "snare-01.wav"},
        {"x\xC3\xA9y\xC3\x9F" "z\xE9\x9F\xB3w.wav", "x_y_z_w.wav"},
        {std::string(100, 'a'), std::string(80, 'a') + ".wav"},
        {std::string(80, '_') + "tail", "TSSRN_SAMPLE_v1.wav"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(sound_design::processingOutputName(input), expected) << input;
}

TEST(ImpulseResponseList, FollowsTheSizeProtocol) {
    FakeNames names;
    // Of the indices 0 to 3, index 1 has an empty name and index 2 disappears before the copy, so
    // 0 and 3 remain. One bad entry must not end the listing.
    names.nameOf = [](int i) { return i == 1 ? std::string() : "room " + std::to_string(i) + ".wav"; };
    names.vanishes = [](int i) { return i == 2; };
    names.count = 4;
    auto listed = sound_design::listImpulseResponses(names.source());
    ASSERT_TRUE(listed.ok()) << listed.error();
    // The empty name (size 1) and the one that vanished are left out.
    EXPECT_EQ(listed.json().dump(), R"([{"file":"room 0.wav","name":"room 0"},{"file":"room 3.wav","name":"room 3"}])");

    // 4096 is the largest count that is accepted, and the last index, 4095, must still be listed.
    // One more is refused as a whole and not cut down to the limit.
    names.count = 4096;
    names.nameOf = [](int i) { return "ir" + std::to_string(i) + ".aif"; };
    names.vanishes = [](int) { return false; };
    auto full = sound_design::listImpulseResponses(names.source());
    ASSERT_TRUE(full.ok());
    EXPECT_EQ(full.json().size(), 4096u);
    EXPECT_EQ(full.json()[4095]["name"], "ir4095");

    names.count = 4097;
    EXPECT_EQ(sound_design::listImpulseResponses(names.source()).error(),
              "The native SPACE IR scanner returned an invalid count");
    // A negative count is the scanner's own failure and has a different message from a count that
    // is too large.
    names.count = -1;
    EXPECT_EQ(sound_design::listImpulseResponses(names.source()).error(), "The native SPACE IR scanner failed");
    names.count = 1;
    // The byte FF cannot occur in UTF-8, so it is replaced by U+FFFD, the bytes EF BF BD, and the
    // entry is kept.
    names.nameOf = [](int) { return std::string("\xFFx.wav"); };
    EXPECT_EQ(sound_design::listImpulseResponses(names.source()).json()[0]["file"], "\xEF\xBF\xBDx.wav");
}

// Each test gets its own registry and its own cached sample, which TearDown unloads, so no test
// depends on an ID left by another. The engine itself is started once for the suite.
class RackCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server"; }
    void SetUp() override {
        const auto wav = sineWav(24000);
        sampleId = tessarine_engine_cache_wav_memory(wav.data(), wav.size());
        ASSERT_GT(sampleId, 0);
    }
    void TearDown() override { tessarine_engine_unload_cached(sampleId); }
    Registry registry;
    int sampleId = 0;
};

TEST_F(RackCommands, UpdateAndPlayThroughTheEngine) {
    // The length 8 is given because the constructor without it would stop at the null: 7
    // characters of JSON and the null itself. The text before the null is valid JSON, so the
    // refusal comes from the null check and not from the parser.
    const std::string nul("{\"a\":1}\0", 8);
    EXPECT_EQ(call(registry.commands, "update_processing_rack", Json{{"settingsJson", nul}})->payload,
              "Processing settings contain an invalid null byte");
    EXPECT_EQ(call(registry.commands, "update_processing_rack", Json{{"settingsJson", "{not json"}})->payload,
              "Processing settings JSON is invalid");
    EXPECT_EQ(call(registry.commands, "update_processing_rack", Json{{"settingsJson", "{}"}})->payload, "null");

    auto play = [&](int id, const std::string& settings) {
        return call(registry.commands, "play_cached_audio_with_processing",
                    Json{{"sampleId", id}, {"settingsJson", settings}, {"volume", 80}, {"loopAudio", false}});
    };
    EXPECT_EQ(play(sampleId, nul)->payload, "Processing settings contain an invalid null byte");
    // The settings are valid here, so the unknown ID is the only thing that can be refused. The
    // next call turns this round, with a good ID and broken settings.
    EXPECT_EQ(play(999999, "{}")->payload, "Cached sample ID was not found");
    EXPECT_EQ(play(sampleId, "{not json")->payload, "Processing settings JSON is invalid");
    auto played = play(sampleId, "{}");
    EXPECT_TRUE(played->ok) << played->payload;
    // The flag must be a JSON boolean; 1 is refused, and the message has to name the argument.
    auto badFlag = call(registry.commands, "play_cached_audio_with_processing",
                        Json{{"sampleId", sampleId}, {"settingsJson", "{}"}, {"volume", 80}, {"loopAudio", 1}});
    EXPECT_FALSE(badFlag->ok);
    EXPECT_NE(badFlag->payload.find("loopAudio"), std::string::npos) << badFlag->payload;
}

TEST_F(RackCommands, RendersIntoThePrivateRenderFolder) {
    auto render = [&](int id, const char* settings, const char* name) {
        return call(registry.commands, "render_processing_rack",
                    Json{{"sampleId", id}, {"settingsJson", settings}, {"outputName", name}});
    };
    auto first = render(sampleId, "{}", "My Kick #2.wav");
    ASSERT_TRUE(first->ok) << first->payload;
    // The same sample and name again must give a second file and not replace the first, which the
    // comparison of nativePath below checks.
    auto second = render(sampleId, "{}", "My Kick #2.wav");
    ASSERT_TRUE(second->ok) << second->payload;
    const Json a = first->json(), b = second->json();
    // Looks at the text and not at the parsed object, because position 1, right after the opening
    // brace, proves that name is written first.
    EXPECT_EQ(first->payload.find("\"name\""), 1u);  // keys in order
    EXPECT_EQ(a["name"], "My_Kick__2.wav");
    const std::filesystem::path path = a["nativePath"].get<std::string>();
    EXPECT_EQ(path.parent_path(), platform::renderFolder());
    EXPECT_EQ(path.filename().string().rfind("tessarine_processing_", 0), 0u);
    // "_My_Kick__2.wav" is 15 characters long, so this compares exactly the end of the file name.
    EXPECT_EQ(path.filename().string().substr(path.filename().string().size() - 15), "_My_Kick__2.wav");
    // A plain PCM WAV header takes 44 bytes, so a larger file holds more than an empty header.
    EXPECT_GT(std::filesystem::file_size(path), 44u);
    EXPECT_NE(a["nativePath"], b["nativePath"]);

    EXPECT_EQ(render(999999, "{}", "x")->payload, "Cached sample ID was not found");
    EXPECT_EQ(render(sampleId, "{not json", "x")->payload, "Processing settings JSON is invalid");
    std::filesystem::remove(path);
    std::filesystem::remove(b["nativePath"].get<std::string>());
}

// Renders at one stamp (within one nanosecond, or a file already at the
// name) each take a free name of their own; a taken name is never written.
TEST_F(RackCommands, RendersAtOneStampNeverShareAFile) {
    namespace fs = std::filesystem;
    const fs::path folder = platform::renderFolder();
    // A fixed stamp goes straight into renderProcessingRackAt, so the collision happens on each
    // run and does not depend on two renders hitting the same nanosecond.
    const std::uint64_t stamp = 1765000000123456789ull;
    auto nameAt = [&](std::uint64_t at) { return folder / ("tessarine_processing_" + std::to_string(at) + "_kick.wav"); };
    auto textOf = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::ofstream(nameAt(stamp)) << "taken";
    auto render = [&](int id) { return sound_design::renderProcessingRackAt(id, "{}", "kick.wav", stamp); };

    // The name at the stamp is taken, so a render that got as far as a file would use stamp + 1.
    // That name must stay free, because the loop below expects the first good render to get it.
    EXPECT_EQ(render(999999).error(), "Cached sample ID was not found");
    EXPECT_FALSE(fs::exists(nameAt(stamp + 1))) << "a failed render leaves no file";
    std::vector<fs::path> paths;
    for (int i = 0; i < 2; ++i) {
        const auto rendered = render(sampleId);
        ASSERT_TRUE(rendered.ok()) << rendered.error();
        EXPECT_EQ(rendered.json()["name"], "kick.wav");
        paths.push_back(rendered.json()["nativePath"].get<std::string>());
        // Both renders ask for the same stamp. The first finds it taken and gets stamp + 1, the
        // second finds two taken and gets stamp + 2.
        EXPECT_EQ(paths.back(), nameAt(stamp + 1 + i)) << "the next free stamp";
        EXPECT_EQ(textOf(paths.back()).substr(0, 4), "RIFF");
    }
    EXPECT_TRUE(textOf(nameAt(stamp)) == "taken") << "the file already at the name is kept";
    // No working file with the partial prefix may remain, neither from the failed render nor from
    // the two that succeeded.
    for (const auto& entry : fs::directory_iterator(folder))
        EXPECT_EQ(entry.path().filename().string().rfind("tessarine_partial_", 0), std::string::npos) << entry.path();
    fs::remove(nameAt(stamp));
    for (const auto& path : paths) fs::remove(path);
}

TEST_F(RackCommands, ListsTheEngineImpulseResponses) {
    auto listed = call(registry.commands, "list_desktop_impulse_responses");
    ASSERT_TRUE(listed->ok) << listed->payload;
    // Which impulse responses exist depends on the machine, so only the shape is checked and an
    // empty array passes too.
    EXPECT_TRUE(listed->json().is_array());
}
