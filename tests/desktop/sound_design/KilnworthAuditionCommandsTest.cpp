// The forge's region and join auditions, pitch detection and live controls:
// argument order into the engine, status tables, the automation checks and
// their order, and the real engine on the JACK dummy device.
#include "RecordingKilnworthEngine.h"
#include "SineWavBytes.h"
#include "sound_design/KilnworthCommands.h"

#include <gtest/gtest.h>
#include <tessarine_engine.h>

#include <cmath>

using namespace tessarine;
using platform::Json;
using testing_support::record;
using Commands = testing_support::KilnworthCommandsUnderTest;

namespace {

// Runs the forge commands against two engines. The recording engine notes the values, types and
// number of calls in one shared record and answers with a status the test sets, so argument order,
// messages and checks can be tested exactly. The real engine then shows which samples, regions and
// curves it accepts. The argument builders here serve both halves, and nearly all the region
// numbers differ, so that two swapped arguments show up in the recorded values.
Json regionArgs(int sampleId) {
    return {{"sampleId", sampleId}, {"pitchSemitones", 2.5}, {"volume", 80}, {"sourceStartMs", 3.5},
            {"hpfEnabled", true}, {"hpfHz", 40.5}, {"hpfResonance", 0.75}, {"lpfEnabled", false},
            {"lpfHz", 9000.5}, {"lpfResonance", 1.25}, {"part", 2}, {"attack", 0.125}, {"drive", 6.5},
            {"tailDist", 7.5}, {"tailMode", 3}, {"overtoneDist", 8.5}, {"width", 9.5}, {"regionOptions", 1},
            {"regionFadeIn", 10.5}, {"regionFadeOut", 11.5}};
}

// The two lengths are separate so that a test can make them disagree. The points in a list are all
// alike: times are 0.5 and values 0.25.
Json automationArgs(int region, std::size_t times, std::size_t values) {
    return {{"region", region}, {"parameter", 1}, {"times", std::vector<float>(times, 0.5f)},
            {"values", std::vector<float>(values, 0.25f)}};
}

class RecordedAudition : public ::testing::Test {
protected:
    // The record is reached through a function and outlives the fixture, so a status or count left
    // by one test would otherwise leak into the next.
    void SetUp() override { record() = {}; }
    Commands commands{testing_support::recordingEngine()};
};

}  // namespace

TEST_F(RecordedAudition, ValuesReachTheEngineInTheCommandsOrder) {
    struct Case {
        const char* command;
        Json args;
        std::vector<double> values;
        // One letter for each argument, i for an integer and f for a float. Switches travel as
        // integers, so true is recorded as 1 with the letter i.
        std::string types;
    };
    // The fractions are halves, quarters and eighths, which a float holds exactly, so the recorded
    // numbers can be compared with == after the trip through float. The main preview pitch command
    // takes one argument but sends nine: 12 is followed by the fixed values 100, -1 and six zeros,
    // in the same type pattern as the character command.
    const Case cases[] = {
        {"play_kilnworth_region", regionArgs(5),
         {5, 2.5, 80, 3.5, 1, 40.5, 0.75, 0, 9000.5, 1.25, 2, 0.125, 6.5, 7.5, 3, 8.5, 9.5, 1, 10.5, 11.5},
         "ifffiffiffifffiffiff"},
        {"detect_kilnworth_pitch", {{"sampleId", 4}, {"sourceStartMs", 12.5}}, {4, 12.5}, "if"},
        {"play_transient_body_morph",
         {{"transientSampleId", 1}, {"bodySampleId", 2}, {"bodyStartMs", 30.5}, {"crossfadeMs", 5.5}},
         {1, 2, 30.5, 5.5}, "iiff"},
        {"play_body_tail_morph",
         {{"bodySampleId", 2}, {"tailSampleId", 3}, {"tailStartMs", 90.5}, {"crossfadeMs", 6.5}},
         {2, 3, 90.5, 6.5}, "iiff"},
        {"set_kilnworth_audition_filters",
         {{"hpfEnabled", false}, {"hpfHz", 50.5}, {"hpfResonance", 0.5}, {"lpfEnabled", true}, {"lpfHz", 7000.5},
          {"lpfResonance", 1.5}},
         {0, 50.5, 0.5, 1, 7000.5, 1.5}, "iffiff"},
        {"set_kilnworth_audition_character",
         {{"pitchSemitones", -3.5}, {"volume", 90}, {"part", 1}, {"attack", 0.25}, {"drive", 4.5},
          {"tailDist", 5.5}, {"tailMode", 2}, {"overtoneDist", 6.5}, {"width", 7.5}},
         {-3.5, 90, 1, 0.25, 4.5, 5.5, 2, 6.5, 7.5}, "ffifffiff"},
        {"set_kilnworth_main_preview_pitch", {{"pitchSemitones", 12}}, {12, 100, -1, 0, 0, 0, 0, 0, 0}, "ffifffiff"},
        {"set_kilnworth_main_preview_looping", {{"loopEnabled", true}}, {1}, "i"},
        {"set_kilnworth_main_preview_region_filters",
         {{"region", 2}, {"hpfEnabled", true}, {"hpfHz", 60.5}, {"hpfResonance", 0.5}, {"lpfEnabled", false},
          {"lpfHz", 8000.5}, {"lpfResonance", 2.5}},
         {2, 1, 60.5, 0.5, 0, 8000.5, 2.5}, "iiffiff"},
    };
    for (const Case& c : cases) {
        // Zeroed for each case, so that a count of 1 means this command called the engine exactly
        // once. The values and types are not cleared here: the recorder has to replace them on a
        // new call, or the comparisons below would fail from the second case on.
        record().calls = 0;
        const auto answer = commands.call(c.command, c.args);
        EXPECT_TRUE(answer.ok) << c.command << ": " << answer.payload;
        EXPECT_EQ(record().calls, 1) << c.command;
        EXPECT_EQ(record().values, c.values) << c.command;
        EXPECT_EQ(std::string(record().types.begin(), record().types.end()), c.types) << c.command;
    }
}

TEST_F(RecordedAudition, StatusesMapToTheirMessages) {
    // One object serves both morph commands, so each receives keys meant for the other. A command
    // has to ignore keys it does not use, or these cases would fail with a different message.
    const Json morph = {{"transientSampleId", 1}, {"bodySampleId", 2}, {"tailSampleId", 3}, {"bodyStartMs", 1},
                        {"tailStartMs", 1}, {"crossfadeMs", 1}};
    // The region key matters to the region filter command; the audition filter command gets the
    // same object and has to tolerate it.
    const Json filters = {{"region", 0}, {"hpfEnabled", true}, {"hpfHz", 1}, {"hpfResonance", 1},
                          {"lpfEnabled", true}, {"lpfHz", 1}, {"lpfResonance", 1}};
    const Json character = {{"pitchSemitones", 0}, {"volume", 100}, {"part", 0}, {"attack", 0}, {"drive", 0},
                            {"tailDist", 0}, {"tailMode", 0}, {"overtoneDist", 0}, {"width", 0}};
    struct Case {
        const char* command;
        Json args;
        // Status numbers have no common meaning across commands. For example, 3 is unknown to the
        // region preview but a missing Body sample to the transient morph, and 8 is an invalid
        // region for the region filters but unknown to the audition filters.
        int status;
        const char* message;
    };
    const Case cases[] = {
        {"play_kilnworth_region", regionArgs(1), 1, "Persistent audio engine is not initialised"},
        {"play_kilnworth_region", regionArgs(1), 2, "Kilnworth cached sample ID was not found"},
        {"play_kilnworth_region", regionArgs(1), 3, "Unknown Kilnworth region preview error: 3"},
        {"play_kilnworth_region", regionArgs(1), 4, "Kilnworth cached buffer is unavailable"},
        {"play_kilnworth_region", regionArgs(1), 5, "Kilnworth sample rate is invalid"},
        {"play_kilnworth_region", regionArgs(1), 6, "Kilnworth source contains invalid audio data"},
        {"play_kilnworth_region", regionArgs(1), 7, "Unknown Kilnworth region preview error: 7"},
        {"play_transient_body_morph", morph, 2, "Transient cached sample ID was not found"},
        {"play_transient_body_morph", morph, 3, "Body cached sample ID was not found"},
        {"play_transient_body_morph", morph, 4, "Transient or Body cached buffer is unavailable"},
        {"play_transient_body_morph", morph, 5, "Transient or Body sample rate is invalid"},
        {"play_transient_body_morph", morph, 6, "Transient or Body contains invalid audio data"},
        {"play_transient_body_morph", morph, 7, "Native Transient-to-Body morph failed during processing"},
        {"play_transient_body_morph", morph, 9, "Unknown Transient-to-Body morph error: 9"},
        {"play_body_tail_morph", morph, 1, "Persistent audio engine is not initialised"},
        {"play_body_tail_morph", morph, 2, "Body cached sample ID was not found"},
        {"play_body_tail_morph", morph, 3, "Tail cached sample ID was not found"},
        {"play_body_tail_morph", morph, 4, "Body or Tail cached buffer is unavailable"},
        {"play_body_tail_morph", morph, 5, "Body or Tail sample rate is invalid"},
        {"play_body_tail_morph", morph, 6, "Body or Tail contains invalid audio data"},
        {"play_body_tail_morph", morph, 7, "Native Body-to-Tail morph failed during processing"},
        {"play_body_tail_morph", morph, -2, "Unknown Body-to-Tail morph error: -2"},
        {"set_kilnworth_audition_filters", filters, 1, "Persistent audio engine is not initialised"},
        {"set_kilnworth_audition_filters", filters, 8, "Unknown realtime Kilnworth filter error: 8"},
        {"set_kilnworth_audition_character", character, 1, "Unknown realtime Kilnworth character error: 1"},
        {"set_kilnworth_main_preview_pitch", {{"pitchSemitones", 1}}, 1,
         "Unknown realtime Kilnworth master pitch error: 1"},
        {"set_kilnworth_main_preview_looping", {{"loopEnabled", false}}, 1,
         "Persistent audio engine is not initialised"},
        {"set_kilnworth_main_preview_looping", {{"loopEnabled", false}}, 8, "Unknown Kilnworth loop update error: 8"},
        {"set_kilnworth_main_preview_region_filters", filters, 1, "Persistent audio engine is not initialised"},
        {"set_kilnworth_main_preview_region_filters", filters, 8, "Kilnworth preview filter region is invalid"},
        {"set_kilnworth_main_preview_region_filters", filters, 2, "Unknown realtime Kilnworth region filter error: 2"},
        {"set_kilnworth_automation", automationArgs(0, 2, 2), 8,
         "Invalid Kilnworth automation region, parameter or curve"},
        {"set_kilnworth_automation", automationArgs(0, 2, 2), 1, "Unknown Kilnworth automation error: 1"},
    };
    for (const Case& c : cases) {
        // Has to be set before the call, because the recording engine hands this number back as
        // its own result. It stays in force until the next assignment.
        record().status = c.status;
        const auto answer = commands.call(c.command, c.args);
        EXPECT_FALSE(answer.ok) << c.command << " " << c.status;
        EXPECT_EQ(answer.payload, c.message) << c.command << " " << c.status;
    }
    // Pitch detection has no failure: the engine's number is the answer.
    record().status = 0;
    // An answer of 0 must come through as the JSON number 0.0, not as an error.
    record().pitchAnswer = 0.0f;
    EXPECT_EQ(commands.call("detect_kilnworth_pitch", {{"sampleId", 1}, {"sourceStartMs", 0}}).json(), 0.0);
}

TEST_F(RecordedAudition, AutomationListsAreCheckedBeforeTheEngineIsCalled) {
    struct Case {
        // Lengths of the two lists, passed on to automationArgs.
        std::size_t times, values;
        const char* message;  // null: reaches the engine
    };
    // The rows stand on both sides of the limit: 1024 points pass and 1025 do not. The row with
    // 1025 and 1026 breaks both rules, so its message shows which check runs first. Keep the empty
    // row last, as the check after the loop reads what it recorded.
    const Case cases[] = {
        {3, 4, "Kilnworth automation times and values must have equal lengths"},
        {1025, 1026, "Kilnworth automation times and values must have equal lengths"},  // length check first
        {1025, 1025, "Kilnworth automation is limited to 1024 points per curve"},
        {1024, 1024, nullptr},
        {0, 0, nullptr},
    };
    for (const Case& c : cases) {
        record().calls = 0;
        const auto answer = commands.call("set_kilnworth_automation", automationArgs(1, c.times, c.values));
        if (c.message) {
            EXPECT_EQ(answer.payload, c.message) << c.times;
            // A refused list must not reach the engine at all; the message alone would not prove
            // that.
            EXPECT_EQ(record().calls, 0) << c.times;
        } else {
            EXPECT_TRUE(answer.ok) << c.times << ": " << answer.payload;
            ASSERT_EQ(record().calls, 1);
            // The numbers are region, parameter and point count. The lists themselves are recorded
            // apart, in arrays.
            EXPECT_EQ(record().values, (std::vector<double>{1, 1, (double) c.times}));
        }
    }
    // Empty lists go over as null addresses with count 0.
    EXPECT_EQ(record().arrays, (std::vector<std::vector<float>>{{-1.0f}, {-1.0f}}));
    // Parameter 7 goes through to the engine, so the command itself does not check the parameter's
    // range; judging it is left to the engine's status.
    commands.call("set_kilnworth_automation", {{"region", 0}, {"parameter", 7}, {"times", {0.0, 0.5}},
                                               {"values", {0.25, 1.0}}});
    EXPECT_EQ(record().arrays, (std::vector<std::vector<float>>{{0.0f, 0.5f}, {0.25f, 1.0f}}));

    // Both lists have two entries, so the length check cannot be the cause: one element of the
    // wrong type refuses the whole call.
    EXPECT_FALSE(commands.call("set_kilnworth_automation", {{"region", 0}, {"parameter", 0}, {"times", {0.1, "x"}},
                                                            {"values", {0.2, 0.3}}})
                     .ok);
}

class RealEngineAudition : public ::testing::Test {
protected:
    // The engine is started once for the suite, and the tests find it already running.
    static void SetUpTestSuite() { ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server"; }
    // A default-built KilnworthEngine reaches the real engine, where the fixture above passes in
    // the recording one.
    Commands commands{sound_design::KilnworthEngine{}};
};

TEST_F(RealEngineAudition, AnswersOfTheRealEngine) {
    const auto wav = testing_support::sineWav(24000);
    const int sampleId = tessarine_engine_cache_wav_memory(wav.data(), wav.size());
    ASSERT_GT(sampleId, 0);

    // Starts playback from the cached sample, which is why the engine is stopped before the sample
    // is unloaded at the end.
    auto answer = commands.call("play_kilnworth_region", regionArgs(sampleId));
    EXPECT_TRUE(answer.ok) << answer.payload;
    answer = commands.call("play_kilnworth_region", regionArgs(999999));
    EXPECT_EQ(answer.payload, "Kilnworth cached sample ID was not found");

    // An unknown sample gives 0.0 and no error, so a caller cannot tell it from a sample in which
    // no pitch was found.
    EXPECT_EQ(commands.call("detect_kilnworth_pitch", {{"sampleId", 999999}, {"sourceStartMs", 0}}).json(), 0.0);
    // 0.05 rad per frame at 48 kHz is about 382 Hz; the engine's whole-sample
    // lags can settle on a subharmonic of a pure tone.
    const double hz = commands.call("detect_kilnworth_pitch", {{"sampleId", sampleId}, {"sourceStartMs", 0}}).json();
    // Has to be fatal, since the next step divides by hz.
    ASSERT_GT(hz, 0.0);
    // True pitch over reported pitch. An answer of 191 Hz gives 382 / 191 = 2.0, a subharmonic,
    // and passes; 300 Hz gives about 1.27, which is 0.27 from the nearest whole number, and fails.
    const double ratio = 48000 * 0.05 / (2 * M_PI) / hz;
    EXPECT_NEAR(ratio, std::round(ratio), 0.05) << hz;

    // These two lie just outside the regions at either end; region 2 is accepted by the automation
    // calls below.
    for (int region : {-1, 3}) {
        answer = commands.call("set_kilnworth_main_preview_region_filters",
                               {{"region", region}, {"hpfEnabled", true}, {"hpfHz", 100}, {"hpfResonance", 0.7},
                                {"lpfEnabled", false}, {"lpfHz", 9000}, {"lpfResonance", 0.7}});
        EXPECT_EQ(answer.payload, "Kilnworth preview filter region is invalid") << region;
    }
    // An invalid region is refused even for a clearing call.
    answer = commands.call("set_kilnworth_automation", automationArgs(3, 0, 0));
    EXPECT_EQ(answer.payload, "Invalid Kilnworth automation region, parameter or curve");
    // The largest curve the command lets through, on the highest region. All its times are 0.5, so
    // the engine has to accept points that share a time.
    EXPECT_TRUE(commands.call("set_kilnworth_automation", automationArgs(2, 1024, 1024)).ok);
    // Zero points clear the curve that the line above has set, and that counts as a success.
    EXPECT_TRUE(commands.call("set_kilnworth_automation", automationArgs(2, 0, 0)).ok);

    EXPECT_TRUE(commands.call("set_kilnworth_main_preview_pitch", {{"pitchSemitones", 12}}).ok);
    EXPECT_TRUE(commands.call("set_kilnworth_main_preview_looping", {{"loopEnabled", true}}).ok);
    // Stop comes before unload: the region audition used this sample and looping has just been
    // switched on, so playback should end before its audio is taken away.
    tessarine_engine_stop();
    tessarine_engine_unload_cached(sampleId);
}
