// The composite preview commands: every one of the 57 values reaches its
// engine parameter with its type, status tables, the export file and its
// post-process (run only after a 0 status), and the real engine on the JACK
// dummy device.
#include "RecordingKilnworthEngine.h"
#include "SineWavBytes.h"
#include "platform/RenderFolder.h"
#include "sound_design/KilnworthCommands.h"

#include <gtest/gtest.h>
#include <tessarine_engine.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

using namespace tessarine;
using platform::Json;
using testing_support::record;
using Commands = testing_support::KilnworthCommandsUnderTest;

namespace {

namespace fs = std::filesystem;

// The preview values as the page sends them: 'i' integer, 'f' number, 'b' boolean.
const std::vector<std::pair<const char*, char>> kPreviewKeys = {
    {"transientSampleId", 'i'}, {"bodySampleId", 'i'}, {"tailSampleId", 'i'}, {"bodyStartMs", 'f'},
    {"tailStartMs", 'f'}, {"transientBodyMorphMs", 'f'}, {"bodyTailMorphMs", 'f'}, {"transientPitch", 'f'},
    {"transientVolume", 'f'}, {"transientSourceStartMs", 'f'}, {"transientFadeIn", 'f'},
    {"transientHpfEnabled", 'b'}, {"transientHpfHz", 'f'}, {"transientHpfResonance", 'f'},
    {"transientLpfEnabled", 'b'}, {"transientLpfHz", 'f'}, {"transientLpfResonance", 'f'}, {"bodyPitch", 'f'},
    {"bodyVolume", 'f'}, {"bodySourceStartMs", 'f'}, {"bodyDrive", 'f'}, {"bodyHpfEnabled", 'b'},
    {"bodyHpfHz", 'f'}, {"bodyHpfResonance", 'f'}, {"bodyLpfEnabled", 'b'}, {"bodyLpfHz", 'f'},
    {"bodyLpfResonance", 'f'}, {"tailPitch", 'f'}, {"tailVolume", 'f'}, {"tailSourceStartMs", 'f'},
    {"tailDist", 'f'}, {"tailMode", 'i'}, {"tailWidth", 'f'}, {"monoMask", 'i'}, {"overtonePhaseInvert", 'b'},
    {"tailHpfEnabled", 'b'}, {"tailHpfHz", 'f'}, {"tailHpfResonance", 'f'}, {"tailLpfEnabled", 'b'},
    {"tailLpfHz", 'f'}, {"tailLpfResonance", 'f'}, {"overtoneSampleId", 'i'}, {"overtoneStartMs", 'f'},
    {"overtoneEndMs", 'f'}, {"overtoneSourceStartMs", 'f'}, {"overtonePitch", 'f'}, {"overtoneVolume", 'f'},
    {"overtoneDist", 'f'}, {"overtoneFadeIn", 'f'}, {"overtoneFadeOut", 'f'}, {"overtoneHpfEnabled", 'b'},
    {"overtoneHpfHz", 'f'}, {"overtoneLpfEnabled", 'b'}, {"overtoneLpfHz", 'f'}, {"totalDurationMs", 'f'},
    {"masterPitch", 'f'}, {"masterFadeOut", 'f'},
};

// Lets a value that lands in the wrong slot be told from the right one. Integers become 1000 plus
// the position and numbers the position plus a quarter, so overtoneSampleId at position 41 is 1041
// and bodyStartMs at position 3 is 3.25. Both forms are exact in a float, so the comparison loses
// nothing. Booleans cannot be distinct, so they give 0 here and are told apart one flag at a time.
double distinctValue(std::size_t position, char kind) {
    return kind == 'i' ? 1000.0 + position : kind == 'f' ? position + 0.25 : 0.0;
}

// Every value distinct by position; flags all false except `trueFlag`.
Json previewArgs(const char* trueFlag = nullptr) {
    Json args = Json::object();
    for (std::size_t k = 0; k < kPreviewKeys.size(); ++k) {
        // k is both the place in the table and the seed of the value, so the order of kPreviewKeys
        // is part of what is tested. Integers are cast because distinctValue returns a double, and
        // the JSON would otherwise hold a floating-point value for an integer argument.
        const auto [key, kind] = kPreviewKeys[k];
        // The null test must come first, because building a std::string from a null pointer is
        // undefined. The string is built so that == compares characters and not two addresses.
        if (kind == 'b') args[key] = trueFlag != nullptr && std::string(trueFlag) == key;
        else if (kind == 'i') args[key] = (int) distinctValue(k, kind);
        else args[key] = distinctValue(k, kind);
    }
    return args;
}

// Adds the four post-process arguments to the preview values. They are not parameters of the
// engine call, which is why an export still counts 57 values plus a path.
Json exportArgs(float ombra, float vrenn) {
    Json args = previewArgs();
    args["ombraEx"] = ombra;
    args["vrennAmount"] = vrenn;
    args["vrennMode"] = "W";
    args["carvexFxOrder"] = 1;
    return args;
}

// record() hands back one object that outlives a test, so SetUp clears it; otherwise a status or a
// call count from the previous test would carry over. A cleared record makes the engine report
// success, so a test sets a status only when it wants a failure.
class RecordedPreview : public ::testing::Test {
protected:
    void SetUp() override { record() = {}; }
    Commands commands{testing_support::recordingEngine()};
};

// A file that cannot be opened reads as an empty string, so a missing file shows up as a mismatch
// with the expected text and not as an exception.
std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST_F(RecordedPreview, EveryValueLandsAtItsPositionWithItsType) {
    struct Command {
        const char* name;
        Json extra;
        std::size_t parameters;
    };
    // Refresh takes just the table values. Play adds the loop flag and export adds the file path,
    // which makes 58 for each. Export has to stay last, because the 'p' check after the loop reads
    // the record that the final call left.
    const Command cases[] = {{"play_kilnworth_preview", {{"loopEnabled", true}}, 58},
                             {"refresh_kilnworth_preview", Json::object(), 57},
                             {"export_kilnworth_preview", exportArgs(0, 0), 58}};
    for (const Command& c : cases) {
        SCOPED_TRACE(c.name);
        Json args = previewArgs();
        args.update(c.extra);
        ASSERT_TRUE(commands.call(c.name, args).ok);
        // The path is recorded apart from the numeric values, so it counts as one more parameter
        // when it is set: 57 values plus 1 for export, 58 values plus 0 for play.
        ASSERT_EQ(record().values.size() + (record().path.empty() ? 0 : 1), c.parameters);
        for (std::size_t k = 0; k < kPreviewKeys.size(); ++k) {
            const auto [key, kind] = kPreviewKeys[k];
            // Booleans cross into the engine as integers, so 'b' and 'i' both expect 'i' here.
            EXPECT_EQ(record().types[k], kind == 'f' ? 'f' : 'i') << key;
            EXPECT_FLOAT_EQ(record().values[k], distinctValue(k, kind)) << key;
        }
    }
    EXPECT_EQ(record().types[57], 'p');

    // Each flag alone: only its own position turns 1.
    for (std::size_t k = 0; k < kPreviewKeys.size(); ++k) {
        // The pass above sent false for each flag, so two swapped flags would have gone unnoticed.
        // Here one flag at a time is true: with transientHpfEnabled set, position 11 must read 1
        // and the other eight flags 0.
        if (kPreviewKeys[k].second != 'b') continue;
        ASSERT_TRUE(commands.call("refresh_kilnworth_preview", previewArgs(kPreviewKeys[k].first)).ok);
        for (std::size_t j = 0; j < kPreviewKeys.size(); ++j)
            if (kPreviewKeys[j].second == 'b') EXPECT_EQ(record().values[j], j == k ? 1 : 0) << kPreviewKeys[j].first;
    }

    // loopEnabled is not in kPreviewKeys because it belongs to play alone; it follows the table at
    // index 57. Sending both values means that a constant in that slot could not pass.
    for (bool loop : {false, true}) {
        Json args = previewArgs();
        args["loopEnabled"] = loop;
        ASSERT_TRUE(commands.call("play_kilnworth_preview", args).ok);
        EXPECT_EQ(record().types[57], 'i');
        EXPECT_EQ(record().values[57], loop ? 1 : 0);
    }
}

TEST_F(RecordedPreview, ArgumentsAreCheckedInOrderBeforeTheEngineIsCalled) {
    Json args = previewArgs();
    args.erase("transientSourceStartMs");  // 10th
    args["overtoneSampleId"] = 2.5;          // 42nd, not an integer
    // Both faults are present at once, so the name in the message shows which check ran first:
    // position 9 is reported before position 41.
    auto answer = commands.call("refresh_kilnworth_preview", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.payload.find("`transientSourceStartMs`"), std::string::npos) << answer.payload;

    // A whole number is good enough for an 'f' argument, so this repairs the 10th value and the
    // check moves on to the 42nd.
    args["transientSourceStartMs"] = 1;
    answer = commands.call("refresh_kilnworth_preview", args);
    EXPECT_NE(answer.payload.find("`overtoneSampleId`"), std::string::npos) << answer.payload;

    // With the sample ID repaired, the flag set below is the one bad argument left, so the refusal
    // can only come from 1 not counting as a boolean.
    args["overtoneSampleId"] = 4;
    args["transientHpfEnabled"] = 1;  // flags take booleans only
    EXPECT_FALSE(commands.call("refresh_kilnworth_preview", args).ok);
    EXPECT_EQ(record().calls, 0);
}

TEST_F(RecordedPreview, StatusesMapToEachCommandsMessages) {
    struct Case {
        const char* command;
        int status;
        const char* message;
    };
    // Each of the statuses 1 to 6 is tried through one command. Status 7 has its own wording for
    // each command. The numbers 8 to 11 have messages for export, while play answers 8 and refresh
    // answers 11 as unknown and quote the number, and 12 is the first that export does not know.
    const Case cases[] = {
        {"play_kilnworth_preview", 1, "Persistent audio engine is not initialised"},
        {"play_kilnworth_preview", 2, "Kilnworth outgoing cached sample ID was not found"},
        {"refresh_kilnworth_preview", 3, "Kilnworth incoming cached sample ID was not found"},
        {"export_kilnworth_preview", 4, "Kilnworth cached buffer is unavailable"},
        {"play_kilnworth_preview", 5, "Kilnworth sample rate is invalid"},
        {"refresh_kilnworth_preview", 6, "Kilnworth source contains invalid audio data"},
        {"play_kilnworth_preview", 7, "Native Kilnworth composite preview failed during processing"},
        {"refresh_kilnworth_preview", 7, "Native Kilnworth composite refresh failed during processing"},
        {"export_kilnworth_preview", 7, "Native Kilnworth composite render failed during processing"},
        {"play_kilnworth_preview", 8, "Unknown Kilnworth preview error: 8"},
        {"refresh_kilnworth_preview", 11, "Unknown Kilnworth preview refresh error: 11"},
        {"play_kilnworth_preview", -1, "Unknown Kilnworth preview error: -1"},
        {"export_kilnworth_preview", 8, "Native Kilnworth export path is empty"},
        {"export_kilnworth_preview", 9, "Native Kilnworth WAV file could not be opened"},
        {"export_kilnworth_preview", 10, "Native Kilnworth WAV writer could not be created"},
        {"export_kilnworth_preview", 11, "Native Kilnworth WAV write failed"},
        {"export_kilnworth_preview", 12, "Unknown Kilnworth export error: 12"},
    };
    for (const Case& c : cases) {
        record().status = c.status;
        Json args = std::string(c.command) == "export_kilnworth_preview" ? exportArgs(0, 0) : previewArgs();
        // Play passes this flag on to the engine. The other two commands must tolerate the extra
        // key and still reach the engine, or their status message would not come back.
        args["loopEnabled"] = false;
        const auto answer = commands.call(c.command, args);
        EXPECT_FALSE(answer.ok) << c.command << " " << c.status;
        EXPECT_EQ(answer.payload, c.message) << c.command << " " << c.status;
    }
    EXPECT_EQ(record().postProcessCalls, 0);
}

// The names of the next seconds are taken already (exports within one
// millisecond): the export never writes over one, a failed export leaves no
// file, and a written one is post-processed before it takes its name.
TEST_F(RecordedPreview, ExportTakesAFreeNameAndPostProcessesOnlyAfterSuccess) {
    const fs::path folder = platform::renderFolder();
    const auto now = (std::uint64_t) std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    std::vector<fs::path> taken;
    // The export names its file by a millisecond stamp, so filling 3000 stamps in a row from now
    // blocks each name the clock can give during the next three seconds. The export must then
    // search for a free one.
    for (std::uint64_t ms = now; ms < now + 3000; ++ms) {
        taken.push_back(folder / ("tessarine_kilnworth_" + std::to_string(ms) + ".wav"));
        std::ofstream(taken.back()) << "taken";
    }

    // The recorder only notes a post-process call and does no audio work, so these bytes need not
    // be a WAV. Finding them unchanged at the final path shows that the engine's output arrived
    // there whole.
    record().bytesToWrite = {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v'};
    // The amounts 50 and 20 are above zero, so a post-process that ran in spite of the failed
    // status would show in the call count.
    record().status = 9;
    auto answer = commands.call("export_kilnworth_preview", exportArgs(50, 20));
    EXPECT_EQ(answer.payload, "Native Kilnworth WAV file could not be opened");
    EXPECT_EQ(record().postProcessCalls, 0);
    EXPECT_FALSE(fs::exists(record().path)) << "a failed export leaves no file";

    record().status = 0;
    answer = commands.call("export_kilnworth_preview", exportArgs(50, 20));
    ASSERT_TRUE(answer.ok) << answer.payload;
    const fs::path path = answer.json().get<std::string>();
    EXPECT_EQ(path.parent_path(), folder);
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("tessarine_kilnworth_[1-9][0-9]*\\.wav")))
        << path;
    EXPECT_EQ(std::count(taken.begin(), taken.end(), path), 0) << "a taken name is never reused";
    EXPECT_EQ(fileText(path), "not a wav") << "what the engine wrote";
    EXPECT_FALSE(fs::exists(record().path)) << "the private name is gone";
    EXPECT_EQ(record().postProcessCalls, 1);
    // The recorder joins the arguments with bars and writes the amounts with six decimals, so 50
    // reads 50.000000. The path in front is the private one the engine wrote to and not the one
    // returned, which shows that the post-process ran before the file took its name.
    EXPECT_EQ(record().postProcessArgs, record().path + "|50.000000|20.000000|W|1");
    // Reading each placeholder back catches an overwrite that the comparison of names alone would
    // miss. They are removed afterwards because they sit in the folder that real exports use.
    for (const auto& name : taken) {
        EXPECT_EQ(fileText(name), "taken") << name;
        fs::remove(name);
    }
    fs::remove(path);
}

// The engine functions take no handle, so the tests share one engine: it is started once before
// the first test and shut down after the last. Commands is built here on a default KilnworthEngine
// in place of the recorder.
class RealEnginePreview : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server"; }
    static void TearDownTestSuite() { tessarine_engine_shutdown(); }

    static int cacheSine(int frames) {
        const auto wav = testing_support::sineWav(frames);
        return tessarine_engine_cache_wav_memory(wav.data(), wav.size());
    }
    // A plain 300 ms composite of three cached sines with no overtone.
    static Json composite(int transient, int body, int tail) {
        Json args = Json::object();
        // Starts from a complete request, with each key of the table at false or 0, so that the
        // update below names only what differs. The overtone stays out because its sample ID is
        // left at 0.
        for (const auto& [key, kind] : kPreviewKeys) args[key] = kind == 'b' ? Json(false) : Json(0);
        // The times describe one line of 300 ms: the body enters at 20 ms and the tail at 120 ms,
        // with morphs of 10 and 20 ms and a master fade of 10 ms. The filter flags stay false, but
        // the cutoffs are filled in so that the zeros of the base do not reach the engine as 0 Hz.
        args.update({{"transientSampleId", transient}, {"bodySampleId", body}, {"tailSampleId", tail},
                     {"bodyStartMs", 20}, {"tailStartMs", 120}, {"transientBodyMorphMs", 10},
                     {"bodyTailMorphMs", 20}, {"transientVolume", 100}, {"bodyVolume", 100}, {"tailVolume", 100},
                     {"transientHpfHz", 20}, {"transientLpfHz", 20000}, {"bodyHpfHz", 20}, {"bodyLpfHz", 20000},
                     {"tailHpfHz", 20}, {"tailLpfHz", 20000}, {"overtoneHpfHz", 20}, {"overtoneLpfHz", 20000},
                     {"transientHpfResonance", 0.7}, {"transientLpfResonance", 0.7}, {"bodyHpfResonance", 0.7},
                     {"bodyLpfResonance", 0.7}, {"tailHpfResonance", 0.7}, {"tailLpfResonance", 0.7},
                     {"totalDurationMs", 300}, {"masterFadeOut", 10}, {"loopEnabled", false}});
        return args;
    }
    Commands commands{sound_design::KilnworthEngine{}};
};

TEST_F(RealEnginePreview, PlaysRefreshesAndExportsAComposite) {
    const int a = cacheSine(24000), b = cacheSine(24000), c = cacheSine(24000);
    ASSERT_GT(a, 0);
    Json args = composite(a, b, c);
    auto answer = commands.call("play_kilnworth_preview", args);
    ASSERT_TRUE(answer.ok) << answer.payload;
    EXPECT_EQ(answer.payload, "null");
    // Only the pitch changes between the play and this refresh, which must be accepted without a
    // new play.
    args["masterPitch"] = 3;
    answer = commands.call("refresh_kilnworth_preview", args);
    EXPECT_TRUE(answer.ok) << answer.payload;

    // With both post-process amounts at 0 the file stays as the engine wrote it.
    Json exportRequest = composite(a, b, c);
    // A negative vrennAmount must not be refused: the export has to succeed with -5. The value
    // stays the same for the second export, so ombraEx is the one difference between the two
    // requests and the changed bytes can be put down to it.
    exportRequest.update({{"ombraEx", 0}, {"vrennAmount", -5}, {"vrennMode", "C"}, {"carvexFxOrder", 0}});
    answer = commands.call("export_kilnworth_preview", exportRequest);
    ASSERT_TRUE(answer.ok) << answer.payload;
    const std::string plain = fileText(answer.json().get<std::string>());
    EXPECT_EQ(plain.substr(0, 4), "RIFF");
    // The same composite exported with Ombra on comes out changed.
    exportRequest["ombraEx"] = 80;
    answer = commands.call("export_kilnworth_preview", exportRequest);
    ASSERT_TRUE(answer.ok) << answer.payload;
    const std::string shaped = fileText(answer.json().get<std::string>());
    EXPECT_EQ(shaped.substr(0, 4), "RIFF");
    EXPECT_NE(shaped, plain);

    // The same three IDs played at the start of the test, so the failure that follows comes from
    // the body sample being gone. The check asks only for the word Kilnworth and leaves open which
    // message is given.
    tessarine_engine_unload_cached(b);
    answer = commands.call("play_kilnworth_preview", composite(a, b, c));
    EXPECT_FALSE(answer.ok);
    EXPECT_NE(answer.payload.find("Kilnworth"), std::string::npos) << answer.payload;
    answer = commands.call("play_kilnworth_preview", composite(0, 0, 0));
    EXPECT_EQ(answer.payload, "Kilnworth outgoing cached sample ID was not found");
    // The preview started at the top may still be sounding, so it is stopped before the suite
    // shuts the engine down.
    tessarine_engine_stop();
}
