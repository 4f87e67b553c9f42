// The Dravel morph and the tray clone through the command channel, against
// the real engine on the JACK dummy device.
#include "desktop/renders/RenderTestSupport.h"
#include "desktop/shell/CommandHarness.h"
#include "desktop/shell/RoomHarness.h"
#include "platform/RenderFolder.h"
#include "renders/WavFiles.h"
#include "services/DravelCommands.h"
#include "services/DravelMorph.h"
#include "services/TrayClone.h"
#include "shell/EngineCommands.h"
#include "shell/PageSamples.h"

#include <gtest/gtest.h>
#include <tessarine_engine.h>

#include <algorithm>
#include <cmath>

using namespace tessarine;
using namespace tessarine::testing_support;
using platform::Json;
namespace fs = std::filesystem;

namespace {

int cacheBytes(const std::string& wav) {
    return tessarine_engine_cache_wav_memory(reinterpret_cast<const std::uint8_t*>(wav.data()), wav.size());
}

// 0.1 s at 48 kHz, 24-bit stereo: the left channel at half scale, the right silent.
std::string halfScaleLeft() {
    // The values are interleaved, left then right: 4800 pairs at 48000 frames a second last 0.1 s.
    // Full scale of 24 bits is 8388608, so 4194304 is 0.5.
    std::vector<std::int32_t> values;
    for (int i = 0; i < 4800; ++i) values.insert(values.end(), {4194304, 0});
    return wavBytes({.channels = 2, .rate = 48000, .bits = 24}, intSamples(values, 3));
}

// What the engine holds for an id, through its own export.
struct EngineSample {
    std::size_t frames = 0;
    std::vector<float> left;
};
// Exports the sample to a temporary WAV, reads it back and keeps the left channel, so a test sees
// what is in the cache and not what a command says about it. The two reading calls answer
// something true on failure. readWavSamples gets only the view, so the bytes must stay alive until
// it is done.
EngineSample engineSample(int id) {
    const fs::path out = fs::temp_directory_path() / "engine-sample.wav";
    EXPECT_EQ(tessarine_engine_export_cached_wav(id, out.c_str()), 0);
    const std::string bytes = readFile(out);
    fs::remove(out);
    renders::WavView wav;
    std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    EXPECT_FALSE(renders::parseWav(span, wav));
    std::vector<float> all;
    EXPECT_FALSE(renders::readWavSamples(wav, all));
    EngineSample sample;
    for (std::size_t i = 0; i < all.size(); i += wav.layout.channels) sample.left.push_back(all[i]);
    sample.frames = sample.left.size();
    return sample;
}

std::vector<std::string> renderFolderNames() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(platform::renderFolder()))
        names.push_back(entry.path().filename().string());
    return names;
}

class EngineSideCommandsTest : public ::testing::Test {
protected:
    // Keeps the JACK client library from starting a server of its own. It has to be set before the
    // first engine start, so that a missing dummy server shows as a failed start.
    static void SetUpTestSuite() { setenv("JACK_NO_START_SERVER", "1", 1); }
    void SetUp() override {
        const auto started = shell::init_audio_engine();
        ASSERT_TRUE(started.ok()) << started.error() << " (needs the JACK dummy server of the test run)";
    }
    void TearDown() override {
        // One test has shut the engine down itself, so this may be the second shutdown in a row.
        tessarine_engine_shutdown();
        EXPECT_EQ(renderFolderNames(), std::vector<std::string>{}) << "no temporary file outlives a command";
    }
    // A call gets a fresh room with one registration; sample ids still carry over between calls
    // because the engine holds the samples, not the room. A missing command fails the check and
    // yields an empty Answer, so the caller can go on.
    Answer run(void (*registerRoom)(shell::DesktopRoom&), const std::string& name, Json args) {
        RegisteredRoom room(registerRoom);
        auto answer = call(room.commands, name, std::move(args));
        EXPECT_TRUE(answer.has_value()) << name << " is registered";
        return answer.value_or(Answer{});
    }
    Answer clone(Json args) { return run(services::registerTrayCloneCommand, "clone_cached_audio_for_rondelay", args); }
    Answer morph(Json args) { return run(services::registerDravelCommands, "create_dravel_cqt_morph", args); }
};

}  // namespace

TEST_F(EngineSideCommandsTest, CloneAnswersTheExportedMeasurementsAndCachesATrimmedCopy) {
    const int source = cacheBytes(halfScaleLeft());
    ASSERT_GT(source, 0);

    // Negative trim and fade count as none: the copy keeps its 4800 frames and starts at half
    // scale. -1e30 lies far outside the range of an integer, so it has to be bounded before it
    // becomes a frame count.
    for (const Json& untrimmed : {Json{{"sampleId", source}, {"trimStartMs", -10}, {"fadeInMs", 0}},
                                  Json{{"sampleId", source}, {"trimStartMs", 0}, {"fadeInMs", -1e30}}}) {
        const Answer answer = clone(untrimmed);
        ASSERT_TRUE(answer.ok) << answer.payload;
        const Json result = answer.json();
        EXPECT_EQ(result["sampleRate"], 48000);
        EXPECT_EQ(result["frames"], 4800);
        EXPECT_DOUBLE_EQ(result["durationMs"].get<double>(), 100.0);
        // 4800 frames: stretches of 19 frames, 253 of them, every one at half scale.
        ASSERT_EQ(result["waveform"].size(), 253u);
        // The last stretch holds 12 frames, 4800 less 252 times 19. A value of 0.5 also shows that
        // the silent right channel does not pull the waveform down, as a mean of both channels
        // would give 0.25.
        for (const auto& v : result["waveform"]) EXPECT_NEAR(v.get<double>(), 0.5, 1e-6);
        const int id = result["nativeCacheId"];
        EXPECT_NE(id, source);
        const EngineSample copy = engineSample(id);
        EXPECT_EQ(copy.frames, 4800u);
        EXPECT_NEAR(copy.left.front(), 0.5f, 1e-6) << "no fade-in";
    }

    // At 48 frames a millisecond the trim takes off 1440 frames and leaves 3360. The fade covers
    // the first 1440 of those, so the copy starts near zero and ends at half scale.
    const Answer trimmed = clone({{"sampleId", source}, {"trimStartMs", 30}, {"fadeInMs", 30}});
    ASSERT_TRUE(trimmed.ok) << trimmed.payload;
    EXPECT_EQ(trimmed.json()["frames"], 4800) << "the answer describes the sample before the trim";
    const EngineSample copy = engineSample(trimmed.json()["nativeCacheId"]);
    EXPECT_EQ(copy.frames, 4800u - 1440u);
    EXPECT_LT(std::fabs(copy.left.front()), 0.01f) << "faded in";
    EXPECT_NEAR(copy.left.back(), 0.5f, 1e-6);
    EXPECT_EQ(engineSample(source).frames, 4800u) << "the cloned sample is untouched";
}

TEST_F(EngineSideCommandsTest, CloneFailuresLeaveNoFileAndNoSample) {
    const int source = cacheBytes(halfScaleLeft());
    ASSERT_GT(source, 0);
    struct Case {
        int sampleId;
        const char* message;
    };
    // Zero and negative ids are refused as invalid, while a positive id the engine has not handed
    // out is looked up and not found, hence the different message.
    for (const Case c : {Case{0, "Invalid tray sample ID"}, Case{-3, "Invalid tray sample ID"},
                         Case{source + 1000, "Tray cached sample ID was not found"}}) {
        const Answer answer = clone({{"sampleId", c.sampleId}, {"trimStartMs", 0}, {"fadeInMs", 0}});
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.payload, c.message);
        EXPECT_EQ(renderFolderNames(), std::vector<std::string>{});
    }
    // The next id the engine hands out shows that no failing call cached anything.
    EXPECT_EQ(cacheBytes(halfScaleLeft()), source + 1);

    const Answer mistyped = clone({{"sampleId", source}, {"trimStartMs", "30"}, {"fadeInMs", 0}});
    EXPECT_FALSE(mistyped.ok);
}

TEST_F(EngineSideCommandsTest, MorphAnswersANewIdOrTheEnginesMessage) {
    const int a = cacheBytes(halfScaleLeft());
    const int b = cacheBytes(wavBytes({.rate = 48000}, intSamples(std::vector<std::int32_t>(9600, -8000), 2)));
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    // One id is valid in each of these two calls, so the message has to name the side that is
    // missing.
    EXPECT_EQ(morph({{"sampleAId", 999}, {"sampleBId", b}, {"blendPercent", 50}}).payload,
              "Dravel A cached sample ID was not found");
    EXPECT_EQ(morph({{"sampleAId", a}, {"sampleBId", 999}, {"blendPercent", 50}}).payload,
              "Dravel B cached sample ID was not found");

    const Answer made = morph({{"sampleAId", a}, {"sampleBId", b}, {"blendPercent", 50}});
    ASSERT_TRUE(made.ok) << made.payload;
    const int id = made.json().get<int>();
    EXPECT_GT(id, b);
    EXPECT_GT(engineSample(id).frames, 0u);

    tessarine_engine_shutdown();
    // The samples were cached before the shutdown, so this message shows that the state of the
    // engine is checked before the ids are looked up.
    EXPECT_EQ(morph({{"sampleAId", a}, {"sampleBId", b}, {"blendPercent", 50}}).payload,
              "Persistent audio engine is not initialised");
}

TEST(DravelMorphMessages, CodesTheEngineNeverNamesAreUnknown) {
    // No engine is needed, hence no fixture. -7 has a text of its own, while 0 and -8 lie outside
    // the known codes and get the text that carries the number.
    EXPECT_EQ(services::dravel_cqt_morph_failure(0), "Unknown Dravel CQT morph error: 0");
    EXPECT_EQ(services::dravel_cqt_morph_failure(-8), "Unknown Dravel CQT morph error: -8");
    EXPECT_EQ(services::dravel_cqt_morph_failure(-7), "Native Dravel CQT morph failed during processing");
}

namespace {

std::vector<int> engineIds() {
    std::vector<int> ids(256);
    const int count = tessarine_engine_cached_sample_ids(ids.data(), static_cast<int>(ids.size()));
    // A negative count would become a huge size when cast, so it is treated as no ids.
    ids.resize(static_cast<std::size_t>(std::max(count, 0)));
    return ids;
}

}  // namespace

// A command the lost page sent answers after the crash: the sample it made
// (answered as a bare id or under nativeCacheId) reaches no page, so it goes
// with the lost page's at the release, or at once when that came first; the
// sample the page loaded again took back stays.
TEST_F(EngineSideCommandsTest, WhatALostPagesCommandMadeAfterTheCrashIsLetGo) {
    struct Case {
        const char* what;
        void (*registerRoom)(shell::DesktopRoom&);
        const char* command;
        bool releasedFirst;
    };
    const Case cases[] = {
        {"a clone before the release", services::registerTrayCloneCommand, "clone_cached_audio_for_rondelay", false},
        {"a clone after the release", services::registerTrayCloneCommand, "clone_cached_audio_for_rondelay", true},
        {"a morph before the release", services::registerDravelCommands, "create_dravel_cqt_morph", false},
        {"a morph after the release", services::registerDravelCommands, "create_dravel_cqt_morph", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RegisteredRoom room(c.registerRoom);
        shell::registerPageSampleCommands(room.commands);
        platform::ManagedStates states;
        auto pages = std::make_shared<shell::PageSamples>();
        states.manage(pages);
        // A function and not a value, because the epoch moves on when the page is lost: a call
        // carries the epoch current at that moment.
        const auto env = [&] { return shell::CommandEnvironment{&states, &harnessPools(), nullptr, pages->epoch()}; };
        const int kept = cacheBytes(halfScaleLeft());
        ASSERT_GT(kept, 0);
        ASSERT_TRUE(call(room.commands, "hold_page_samples", Json{{"sampleIds", {kept}}}, env())->ok);
        // Taken before pageLost(), so it keeps the lost page's epoch. The late command is sent
        // with it below, which is how its sample is told from those of the page loaded again.
        const auto lostPage = env();
        pages->pageLost();
        // The page loaded again holds the same sample under the new epoch; without this the
        // release would let it go with the lost page's.
        ASSERT_TRUE(call(room.commands, "hold_page_samples", Json{{"sampleIds", {kept}}}, env())->ok);
        if (c.releasedFirst) ASSERT_TRUE(call(room.commands, "release_lost_page_samples", Json::object(), env())->ok);

        const Json args = std::string(c.command) == "create_dravel_cqt_morph"
                              ? Json{{"sampleAId", kept}, {"sampleBId", kept}, {"blendPercent", 50}}
                              : Json{{"sampleId", kept}, {"trimStartMs", 0}, {"fadeInMs", 0}};
        const auto late = call(room.commands, c.command, args, lostPage);
        ASSERT_TRUE(late && late->ok) << (late ? late->payload : "not registered");
        if (!c.releasedFirst) ASSERT_TRUE(call(room.commands, "release_lost_page_samples", Json::object(), env())->ok);
        EXPECT_EQ(engineIds(), std::vector<int>{kept}) << "answered " << late->payload.substr(0, 40);
        // The engine lives on through the loop, so the sample is unloaded here or the next round
        // would find two ids.
        tessarine_engine_unload_cached(kept);
    }
}
