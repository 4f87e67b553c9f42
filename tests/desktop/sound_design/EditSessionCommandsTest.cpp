// The processing edit session commands: the result tables (0 is never an
// id), and a session driven through the registry against the real engine
// on the JACK dummy device.
#include "SineWavBytes.h"
#include "desktop/shell/CommandHarness.h"
#include "sound_design/EditSessionCommands.h"

#include <gtest/gtest.h>
#include <tessarine_engine.h>

#include <cmath>

using namespace tessarine;
using platform::Json;
using sound_design::EditKind;
using testing_support::call;
using testing_support::sineWav;

namespace {

// Tests the edit session commands at two levels. The table test hands result numbers straight to
// the answer functions, so it needs neither registry nor engine. The fixture test sends JSON
// through a command registry to the running engine, and its steps depend on their order: begin a
// session, refuse bad edits, crop, reverse, fade, undo, redo, end. Registration happens in the
// constructor, so the commands can be called as soon as the struct exists.
struct Registry {
    shell::CommandRegistry commands;
    std::vector<shell::SetupStep> steps;
    Registry() {
        // The room is a local that ends with the constructor, while the commands and steps it is
        // built from live on as members. Nothing in these tests runs the collected steps.
        shell::DesktopRoom room{commands, steps};
        sound_design::registerEditSessionCommands(room);
    }
};

// Uses EXPECT because gtest's fatal ASSERT macros cannot be used in a function that returns a
// value.
std::string message(const shell::CommandOutcome& outcome) {
    EXPECT_FALSE(outcome.ok());
    return outcome.error();
}

}  // namespace

TEST(EditSessionAnswers, ResultsMapToTheirMessagesAndZeroIsNeverAnId) {
    struct Case {
        EditKind kind;
        int result;
        const char* text;
    };
    // The same number means different things by kind: -2 is a bad region for Crop, a missing
    // buffer for Reverse and an empty history for Undo. A row therefore has to be read with its
    // kind.
    const Case cases[] = {
        {EditKind::Crop, -1, "Native processing edit session was not found"},
        {EditKind::Crop, -2, "The selected crop region is invalid"},
        {EditKind::Crop, -3, "Native processing edit buffer is unavailable"},
        {EditKind::Crop, -4, "Native crop processing failed"},
        {EditKind::Crop, 0, "Unknown native crop error: 0"},
        {EditKind::Reverse, -2, "Native processing edit buffer is unavailable"},
        {EditKind::Reverse, -3, "Native sample reverse failed"},
        {EditKind::Reverse, -4, "Unknown native sample reverse error: -4"},
        {EditKind::Reverse, 0, "Unknown native sample reverse error: 0"},
        {EditKind::EndFade, -2, "End-fade duration must be greater than zero"},
        {EditKind::EndFade, -4, "Native end-fade processing failed"},
        {EditKind::EndFade, 0, "Unknown native end-fade error: 0"},
        {EditKind::Undo, -2, "There is no processing edit to undo"},
        {EditKind::Undo, -4, "Native processing undo failed"},
        {EditKind::Undo, -9, "Unknown native processing undo error: -9"},
        {EditKind::Redo, -2, "There is no processing edit to redo"},
        {EditKind::Redo, -3, "Native processing edit buffer is unavailable"},
        {EditKind::Redo, 0, "Unknown native processing redo error: 0"},
    };
    for (const Case& c : cases) EXPECT_EQ(message(sound_design::editAnswer(c.kind, c.result)), c.text) << c.result;
    // A positive result is a success and comes back as a bare JSON number, here 7, not as an
    // object.
    auto id = sound_design::editAnswer(EditKind::Undo, 7);
    ASSERT_TRUE(id.ok());
    EXPECT_EQ(id.json(), 7);

    // The session number alone decides failure: with session 0, the valid-looking cache id 5 does
    // not rescue the answer.
    EXPECT_EQ(message(sound_design::editSessionBeginAnswer(0, 5)), "Unknown native processing edit session error: 0");
    EXPECT_EQ(message(sound_design::editSessionBeginAnswer(-1, 0)), "Native processing edit output storage is invalid");
    EXPECT_EQ(message(sound_design::editSessionBeginAnswer(-6, 0)), "Native processing edit session could not be created");
    // Comparing the dumped text also fixes the key order, which a comparison of JSON values might
    // not show.
    EXPECT_EQ(sound_design::editSessionBeginAnswer(3, 12).json().dump(), R"({"sessionId":3,"outputCacheId":12})");

    // Closing has two success codes, 0 and 1; 2 is the first one reported as unknown.
    EXPECT_TRUE(sound_design::editSessionCloseAnswer(0).ok());
    EXPECT_TRUE(sound_design::editSessionCloseAnswer(1).ok());
    EXPECT_EQ(message(sound_design::editSessionCloseAnswer(2)), "Unknown native processing edit close error: 2");
}

class EditSessionCommands : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so its tests share one started engine.
    static void SetUpTestSuite() { ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server"; }
    Registry registry;
    std::optional<testing_support::Answer> run(const char* name, Json args) {
        return call(registry.commands, name, std::move(args));
    }
};

TEST_F(EditSessionCommands, ASessionThroughTheRegistry) {
    const auto wav = sineWav(48000);
    const int sampleId = tessarine_engine_cache_wav_memory(wav.data(), wav.size());
    ASSERT_GT(sampleId, 0);

    EXPECT_EQ(run("begin_processing_edit_session", Json{{"sampleId", 999999}})->payload, "Cached sample ID was not found");
    auto begun = run("begin_processing_edit_session", Json{{"sampleId", sampleId}});
    ASSERT_TRUE(begun->ok) << begun->payload;
    const Json record = begun->json();
    const int session = record.at("sessionId").get<int>();
    const int working = record.at("outputCacheId").get<int>();
    EXPECT_GE(session, 1);
    EXPECT_GE(working, 1);
    // The session works on a cache entry of its own, so the source sample keeps its id and is
    // unloaded separately at the end.
    EXPECT_NE(working, sampleId);
    // Offset 0 is the brace and 1 the quote, so a key found at 2 is the first one.
    EXPECT_EQ(begun->payload.find("sessionId"), 2u);  // keys in order

    const Json s{{"sessionId", session}};
    EXPECT_EQ(run("undo_processing_edit_session", s)->payload, "There is no processing edit to undo");
    // Start 0.6 lies after end 0.4, so the region is inverted. This refusal and its neighbours
    // must leave the session usable, as the edits below continue in it.
    EXPECT_EQ(run("crop_processing_edit_session", Json{{"sessionId", session}, {"startRatio", 0.6}, {"endRatio", 0.4}})->payload,
              "The selected crop region is invalid");
    EXPECT_EQ(run("end_fade_processing_edit_session", Json{{"sessionId", session}, {"fadeMs", 0}})->payload,
              "End-fade duration must be greater than zero");

    auto cropped = run("crop_processing_edit_session", Json{{"sessionId", session}, {"startRatio", 0}, {"endRatio", 0.5}});
    ASSERT_TRUE(cropped->ok) << cropped->payload;
    const int afterCrop = cropped->json().get<int>();
    EXPECT_GE(afterCrop, 1);
    auto reversed = run("reverse_processing_edit_session", s);
    ASSERT_TRUE(reversed->ok) << reversed->payload;
    auto faded = run("end_fade_processing_edit_session", Json{{"sessionId", session}, {"fadeMs", 20.5}});
    ASSERT_TRUE(faded->ok) << faded->payload;
    // The history now holds crop, reverse and fade. Undo takes back the fade and redo restores it,
    // which leaves nothing for the second redo below.
    auto undone = run("undo_processing_edit_session", s);
    ASSERT_TRUE(undone->ok) << undone->payload;
    EXPECT_GE(undone->json().get<int>(), 1);
    auto redone = run("redo_processing_edit_session", s);
    ASSERT_TRUE(redone->ok) << redone->payload;
    EXPECT_EQ(run("redo_processing_edit_session", s)->payload, "There is no processing edit to redo");

    // Arguments of the wrong type are refused before the engine is asked.
    auto badType = run("crop_processing_edit_session", Json{{"sessionId", session}, {"startRatio", "0"}, {"endRatio", 0.5}});
    EXPECT_FALSE(badType->ok);
    EXPECT_NE(badType->payload.find("startRatio"), std::string::npos) << badType->payload;
    // A fractional session id is refused, not cut down to 1.
    EXPECT_FALSE(run("reverse_processing_edit_session", Json{{"sessionId", 1.5}})->ok);

    // The second round ends a session that is already closed and must still answer null, so
    // callers may repeat the call.
    for (int round = 0; round < 2; ++round) {
        auto ended = run("end_processing_edit_session", s);
        ASSERT_TRUE(ended->ok) << ended->payload;
        EXPECT_EQ(ended->payload, "null");
    }
    // Edits on an ended session fail, whereas ending an unknown id succeeds.
    EXPECT_EQ(run("reverse_processing_edit_session", s)->payload, "Native processing edit session was not found");
    EXPECT_EQ(run("end_processing_edit_session", Json{{"sessionId", 987654}})->payload, "null");
    tessarine_engine_unload_cached(sampleId);
}
