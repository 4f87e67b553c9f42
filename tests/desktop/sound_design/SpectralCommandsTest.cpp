// The spectral commands: edit decoding and conversion, the size and list
// checks, the status messages, and a session driven through the registry
// against the real engine on the JACK dummy device.
#include "desktop/shell/CommandHarness.h"
#include "platform/BinaryAnswers.h"
#include "platform/JsonReader.h"
#include "shell/EngineCommands.h"
#include "sound_design/SpectralCommands.h"

#include <gtest/gtest.h>
#include <tessarine_engine.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <future>

using namespace tessarine;
using platform::Json;
using sound_design::NativeSpectralEdit;
using testing_support::call;

namespace {

// A command table holding just the spectral commands, built afresh for each test that owns one.
// The setup steps that registration may add are collected here and not run.
struct Registry {
    shell::CommandRegistry commands;
    std::vector<shell::SetupStep> steps;
    Registry() {
        shell::DesktopRoom room{commands, steps};
        sound_design::registerSpectralCommands(room);
    }
};

// One edit in the object form the page sends. Radii and strength are fixed at values inside the
// allowed ranges, so a test that varies position or tool cannot fail because of them.
Json edit(double x, double y, const char* tool = "laser") {
    return Json{{"x", x}, {"y", y}, {"radiusX", 0.05}, {"radiusY", 0.05}, {"strength", 1}, {"tool", tool}};
}

// A 16-bit mono sine as WAV bytes.
std::vector<uint8_t> sineWav(int frames, double hz) {
    std::vector<uint8_t> out;
    // Writes the low bytes of v, lowest first, as WAV needs: put(48000, 4) gives 80 BB 00 00 in
    // hex. The shift makes this independent of the machine's byte order.
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back((uint8_t) (v >> (8 * i)));
    };
    out.insert(out.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own eight leading bytes. For 48000 frames it is 36 + 96000 =
    // 96036.
    put(36 + frames * 2, 4);
    out.insert(out.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    // The format chunk in its fixed order: chunk length 16, PCM, one channel, sample rate, bytes
    // per second (48000 * 2), bytes per frame, bits per sample. Changing the rate or width means
    // changing the derived fields too.
    put(16, 4), put(1, 2), put(1, 2), put(48000, 4), put(96000, 4), put(2, 2), put(16, 2);
    out.insert(out.end(), {'d', 'a', 't', 'a'});
    put(frames * 2, 4);
    // The phase comes from the frame index rather than a running sum, so rounding error does not
    // build up over long samples. A peak of 12000 stays well inside the 16-bit range, so the cast
    // cannot wrap.
    for (int i = 0; i < frames; ++i)
        put((uint16_t) (int16_t) std::lround(12000 * std::sin(2 * M_PI * hz * i / 48000.0)), 2);
    return out;
}

}  // namespace

// Decoding checks shape and types and nothing more. The radiusY of 2 comes through unchanged here,
// because limiting the values is the job of the conversion tested below.
TEST(SpectralEditDecoding, ReadsObjectAndArrayFormsAndRefusesTheRest) {
    // The keys are out of order and one is unknown, so fields must be found by name and extras
    // ignored. The numbers are exact in binary, which is why plain equality works on the floats.
    auto fromObject = sound_design::decodeSpectralEdit(
        Json{{"tool", "erase"}, {"strength", 1}, {"y", 0.25}, {"x", 0.5}, {"radiusY", 2}, {"radiusX", 0.125}, {"extra", 9}});
    ASSERT_TRUE(fromObject);
    EXPECT_EQ(fromObject->x, 0.5f);
    EXPECT_EQ(fromObject->radiusY, 2.0f);
    EXPECT_EQ(fromObject->tool, "erase");
    // The array form has no names, so position decides: x, y, radiusX, radiusY, strength, tool.
    auto fromArray = sound_design::decodeSpectralEdit(Json::parse(R"([0.5, 0.25, 0.125, 2, 1, "laser"])"));
    ASSERT_TRUE(fromArray);
    EXPECT_EQ(fromArray->y, 0.25f);
    EXPECT_EQ(fromArray->tool, "laser");

    // Each entry breaks one rule: a missing tool, a number given as text, a tool given as a
    // number, an array one short, an array one too long, a boolean where a number belongs, and two
    // values that are neither object nor array.
    for (const char* bad : {R"({"x":0.5,"y":0.5,"radiusX":0.1,"radiusY":0.1,"strength":1})",
                            R"({"x":"0.5","y":0.5,"radiusX":0.1,"radiusY":0.1,"strength":1,"tool":"laser"})",
                            R"({"x":0.5,"y":0.5,"radiusX":0.1,"radiusY":0.1,"strength":1,"tool":4})",
                            R"([0.5, 0.5, 0.1, 0.1, 1])", R"([0.5, 0.5, 0.1, 0.1, 1, "laser", 2])",
                            R"([0.5, 0.5, 0.1, 0.1, true, "laser"])", R"("laser")", "null"})
        EXPECT_FALSE(sound_design::decodeSpectralEdit(Json::parse(bad))) << bad;

    // A key given twice inside an edit is refused by the argument reader itself.
    EXPECT_FALSE(platform::readJson(R"({"edits":[{"x":0.1,"x":0.2}]})"));
    // The same key in different objects is no duplicate: x appears once in each edit and once at
    // the top level.
    EXPECT_TRUE(platform::readJson(R"({"edits":[{"x":0.1},{"x":0.2}],"x":1})"));
}

// The conversion answers an error message, or nothing on success, so a false result is the good
// case. The same output arrays are passed throughout, which lets later checks see what an earlier
// call left in them.
TEST(SpectralEditDecoding, ConversionClampsAndChecksTheList) {
    sound_design::SpectralEditArrays arrays;
    // Every number is outside its range, so each output shows a limit: x -0.2 becomes 0, y 1.5
    // becomes 1, radiusX 0 becomes 0.0005, radiusY 3 becomes 1 and strength 2 becomes 1. A zero
    // radius is raised to a small positive one rather than refused.
    const std::vector<NativeSpectralEdit> one = {{-0.2f, 1.5f, 0.0f, 3.0f, 2.0f, "harmonic"}};
    ASSERT_FALSE(sound_design::convertSpectralEdits(one, arrays));
    EXPECT_EQ(arrays.points, (std::vector<float>{0.0f, 1.0f, 0.0005f, 1.0f, 1.0f}));
    EXPECT_EQ(arrays.modes, std::vector<int>{3});

    // The position in this list is the code expected for the tool, so the order must not be
    // changed. It agrees with the 3 for "harmonic" above.
    const char* names[] = {"erase", "laser", "reduce", "harmonic", "blackhole"};
    for (int code = 0; code < 5; ++code)
        EXPECT_EQ(sound_design::spectralToolCode(names[code]), code);

    std::vector<NativeSpectralEdit> list(10, {0.5f, 0.5f, 0.1f, 0.1f, 1.0f, "erase"});
    // Tool names are case-sensitive. The bad one is last, so nine good edits have been passed
    // before the failure, and a conversion that filled the output as it went would show up in the
    // size check below.
    list[9].tool = "Erase";
    EXPECT_EQ(sound_design::convertSpectralEdits(list, arrays), "Unsupported spectral tool: Erase");
    EXPECT_EQ(arrays.modes.size(), 1u) << "a failed conversion leaves the output as it was";
    EXPECT_EQ(sound_design::convertSpectralEdits({}, arrays), "No spectral edits were supplied");
    // The limit is inclusive: 20000 edits pass, and the one added below makes 20001, which is
    // refused.
    std::vector<NativeSpectralEdit> many(20000, {0.5f, 0.5f, 0.1f, 0.1f, 1.0f, "laser"});
    EXPECT_FALSE(sound_design::convertSpectralEdits(many, arrays));
    EXPECT_EQ(arrays.modes.size(), 20000u);
    many.push_back(many.back());
    EXPECT_EQ(sound_design::convertSpectralEdits(many, arrays), "This spectral gesture contains too many edit points");
}

TEST(SpectralImageAnswer, WritesShortestFloatsInOrder) {
    // The last value is the float nearest to one third; 0.33333334 is the shortest text that reads
    // back as the same float. Whole numbers lose their decimal point, so 1.0f is written as 1.
    const std::string text = sound_design::spectrogramAnswer({0.1f, 1.0f, 0.0f, 0.333333343f}, 2, 2, 1.5f);
    EXPECT_EQ(text, R"({"values":[0.1,1,0,0.33333334],"timeBins":2,"frequencyBins":2,"durationSeconds":1.5})");
}

// The engine is started once for the whole suite and shared, so samples and sessions made in one
// test are still in it for the next. The registry is a member and therefore new for each test.
class SpectralCommands : public testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(tessarine_engine_init(), 0) << "needs the JACK dummy server"; }
    static void TearDownTestSuite() { tessarine_engine_shutdown(); }
    Registry registry;
};

// The session id does not exist, and that tells the two outcomes apart: a size message means the
// call stopped early, and a missing session means the sizes passed and the engine was asked.
TEST_F(SpectralCommands, SizesAreCheckedBeforeTheEngine) {
    // Each pair breaks one bound by the smallest step, apart from the zero: 31 is below 32, 2049
    // above 2048 and 1025 above 1024.
    for (auto [w, h] : {std::pair{31, 64}, {2049, 64}, {64, 1025}, {0, 64}}) {
        auto answer = call(registry.commands, "read_cqt_spectral_session",
                           Json{{"sessionId", 999999}, {"timeBins", w}, {"frequencyBins", h}});
        EXPECT_FALSE(answer->ok);
        EXPECT_EQ(answer->payload, "CQT spectrogram dimensions are outside the supported range") << w << "x" << h;
    }
    // The smallest and largest sizes are themselves allowed.
    for (auto [w, h] : {std::pair{32, 32}, {2048, 1024}}) {
        auto answer = call(registry.commands, "read_cqt_spectral_session",
                           Json{{"sessionId", 999999}, {"timeBins", w}, {"frequencyBins", h}});
        EXPECT_EQ(answer->payload, "Native CQT editing session was not found") << "reached the engine";
    }
    // A negative count fails while the arguments are read, so the message names the argument and
    // is not the range message above.
    auto negative = call(registry.commands, "read_cqt_spectrogram", Json{{"sampleId", 1}, {"timeBins", -5}, {"frequencyBins", 64}});
    EXPECT_FALSE(negative->ok);
    EXPECT_NE(negative->payload.find("`timeBins`"), std::string::npos) << negative->payload;
}

// Follows one session from begin to end, and the order of the steps matters: the history checks
// count on exactly one stroke having succeeded before them.
TEST_F(SpectralCommands, ASessionThroughTheRegistry) {
    // 48000 frames at 48 kHz last one second, which is the duration expected from the session and
    // from the spectrogram below.
    const auto wav = sineWav(48000, 220);
    const int sampleId = tessarine_engine_cache_wav_memory(wav.data(), wav.size());
    ASSERT_GE(sampleId, 1);

    auto begun = call(registry.commands, "begin_cqt_spectral_session", Json{{"sampleId", sampleId}});
    ASSERT_TRUE(begun->ok) << begun->payload;
    const Json session = begun->json();
    // durationSeconds would come first in sorted order, so this also shows that the answer keeps
    // the order in which its keys were written.
    EXPECT_EQ(session.begin().key(), "sessionId");
    EXPECT_FLOAT_EQ(session["durationSeconds"].get<float>(), 1.0f);
    // The working id names the session's output sample. Stroke, undo and redo each answer this
    // same id below, so the page can go on using one sample while its content changes.
    const int sessionId = session["sessionId"], working = session["outputCacheId"];

    auto image = call(registry.commands, "read_cqt_spectral_session",
                      Json{{"sessionId", sessionId}, {"timeBins", 64}, {"frequencyBins", 48}});
    ASSERT_TRUE(image->ok) << image->payload;
    const Json read = image->json();
    EXPECT_EQ(read["values"].size(), 64u * 48u);
    EXPECT_EQ(read["durationSeconds"], 0) << "the session read answers 0";

    // The page's form: the same values as a binary answer, the small fields in JSON.
    platform::ManagedStates states;
    // The command finds this holder through the states in its environment. The answer then carries
    // a reference, and the values are fetched separately with take.
    auto answers = std::make_shared<platform::BinaryAnswers>();
    states.manage(answers);
    auto binary = call(registry.commands, "read_cqt_spectral_session",
                       Json{{"sessionId", sessionId}, {"timeBins", 64}, {"frequencyBins", 48}, {"binaryValues", true}},
                       shell::CommandEnvironment{&states});
    ASSERT_TRUE(binary->ok) << binary->payload;
    const Json small = binary->json();
    EXPECT_FALSE(small.contains("values"));
    EXPECT_EQ(small["timeBins"], 64);
    EXPECT_EQ(small["frequencyBins"], 48);
    auto taken = answers->take(small["valuesReference"].get<std::string>());
    ASSERT_TRUE(taken);
    auto bytes = taken->contents();
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), 64u * 48u * sizeof(float));
    // A step of 97 compares 32 of the 3072 values, spread over the whole image, against the JSON
    // answer.
    for (std::size_t i = 0; i < read["values"].size(); i += 97) {
        float value = 0;
        // Copying the bytes avoids reading a float through a byte pointer, which may be misaligned
        // and breaks the aliasing rules.
        std::memcpy(&value, bytes->data() + i * sizeof(float), sizeof(float));
        EXPECT_FLOAT_EQ(value, read["values"][i].get<float>()) << i;
    }

    // A bad tool anywhere stops the whole stroke before the engine.
    Json mixedList = Json::array();
    // Nine valid edits go before the bad one, so a check that looked at the first edit alone would
    // miss it.
    for (int i = 0; i < 9; ++i) mixedList.push_back(edit(0.5, 0.5, "reduce"));
    mixedList.push_back(edit(0.5, 0.5, "Erase"));
    auto refused = call(registry.commands, "apply_cqt_spectral_session_stroke", Json{{"sessionId", sessionId}, {"edits", mixedList}});
    EXPECT_EQ(refused->payload, "Unsupported spectral tool: Erase");
    // Undo finding nothing proves that the refused stroke left no step in the history.
    EXPECT_EQ(call(registry.commands, "undo_cqt_spectral_session", Json{{"sessionId", sessionId}})->payload,
              "There is no spectral stroke to undo");

    // Both names are valid, so the conversion lets them through and the refusal comes from the
    // stroke processing: one stroke cannot mix these two tools. It must add no history either, or
    // the count of one below would be wrong.
    auto mixedTools = call(registry.commands, "apply_cqt_spectral_session_stroke",
                           Json{{"sessionId", sessionId}, {"edits", Json::array({edit(0.5, 0.5, "laser"), edit(0.5, 0.5, "reduce")})}});
    EXPECT_EQ(mixedTools->payload, "Native CQT stroke processing failed");

    // Object and array forms may stand side by side in one list, as each edit is decoded by
    // itself.
    auto applied = call(registry.commands, "apply_cqt_spectral_session_stroke",
                        Json{{"sessionId", sessionId}, {"edits", Json::array({edit(0.5, 0.7, "reduce"),
                                                                              Json::parse(R"([0.6, 0.7, 0.05, 0.05, 1, "reduce"])")})}});
    ASSERT_TRUE(applied->ok) << applied->payload;
    EXPECT_EQ(applied->json(), working);
    // A function rather than a stored value, because the history has to be read again after each
    // step.
    auto history = [&] { return call(registry.commands, "read_cqt_spectral_session_history", Json{{"sessionId", sessionId}}); };
    EXPECT_EQ(history()->json(), (Json{{"undoSteps", 1}, {"redoSteps", 0}}));
    // Undo moves the step across instead of dropping it: the counts go from 1 and 0 to 0 and 1,
    // which is what gives the redo below something to do.
    EXPECT_EQ(call(registry.commands, "undo_cqt_spectral_session", Json{{"sessionId", sessionId}})->json(), working);
    EXPECT_EQ(history()->json(), (Json{{"undoSteps", 0}, {"redoSteps", 1}}));
    EXPECT_EQ(call(registry.commands, "redo_cqt_spectral_session", Json{{"sessionId", sessionId}})->json(), working);
    EXPECT_EQ(call(registry.commands, "redo_cqt_spectral_session", Json{{"sessionId", sessionId}})->payload,
              "There is no spectral stroke to redo");
    EXPECT_EQ(call(registry.commands, "read_cqt_spectral_session_history", Json{{"sessionId", sessionId + 1000}})->payload,
              "Native CQT editing session was not found");

    // An edit lacking most of its fields fails in decoding, and the message names the whole list
    // argument. The empty list below decodes well and is refused later, with the conversion's own
    // message.
    auto badEdits = call(registry.commands, "apply_cqt_spectral_session_stroke",
                         Json{{"sessionId", sessionId}, {"edits", Json::array({Json{{"x", 0.5}}})}});
    EXPECT_FALSE(badEdits->ok);
    EXPECT_NE(badEdits->payload.find("invalid argument `edits`"), std::string::npos) << badEdits->payload;
    auto empty = call(registry.commands, "apply_cqt_spectral_session_stroke", Json{{"sessionId", sessionId}, {"edits", Json::array()}});
    EXPECT_EQ(empty->payload, "No spectral edits were supplied");

    // Ending is repeatable: the second call finds the session already gone and still succeeds with
    // null.
    for (int i = 0; i < 2; ++i) {
        auto ended = call(registry.commands, "end_cqt_spectral_session", Json{{"sessionId", sessionId}});
        EXPECT_TRUE(ended->ok);
        EXPECT_EQ(ended->payload, "null");
    }
    EXPECT_EQ(call(registry.commands, "begin_cqt_spectral_session", Json{{"sampleId", 999999}})->payload,
              "Cached sample ID was not found");
    EXPECT_EQ(call(registry.commands, "play_gaborator_roundtrip", Json{{"sampleId", 999999}})->payload,
              "Cached sample ID was not found");

    auto spectrogram = call(registry.commands, "read_cqt_spectrogram",
                            Json{{"sampleId", sampleId}, {"timeBins", 40}, {"frequencyBins", 32}});
    ASSERT_TRUE(spectrogram->ok) << spectrogram->payload;
    EXPECT_FLOAT_EQ(spectrogram->json()["durationSeconds"].get<float>(), 1.0f);
    // Unlike a session stroke, this makes a new cached sample and leaves the source id in use, so
    // the answer has to be a higher id than the source.
    auto created = call(registry.commands, "create_cqt_spectral_edit",
                        Json{{"sampleId", sampleId}, {"edits", Json::array({edit(0.5, 0.5, "blackhole")})}});
    ASSERT_TRUE(created->ok) << created->payload;
    EXPECT_GT(created->json().get<int>(), sampleId);
}

// The image read of a long sample runs on the command lane, so the meters
// and the telemetry poll answer while it waits and works.
TEST_F(SpectralCommands, AnImageReadNeverHoldsTheMainThread) {
    // Two minutes at 48 kHz is 5,760,000 frames, about 11.5 MB, so that the image read is real
    // work.
    const auto wav = sineWav(48000 * 120, 220);
    const int sampleId = tessarine_engine_cache_wav_memory(wav.data(), wav.size());
    ASSERT_GE(sampleId, 1);
    // The meter and telemetry commands are not among the spectral ones, so they are added to the
    // same table before anything is sent.
    shell::registerEngineCommands(registry.commands);
    // The gate for the lane. Its future is shared because a stored command handler must be
    // copyable, which a plain future is not.
    std::promise<void> opened;
    registry.commands.add("hold_command_lane", shell::CommandMode::Ordered,
                          [wait = opened.get_future().share()](shell::CommandCall&) {
                              wait.wait();
                              return shell::CommandOutcome::none();
                          });
    platform::TaskPools pools = platform::TaskPools::createDefault();
    const shell::CommandEnvironment env{nullptr, &pools, nullptr};
    auto dispatch = [&](const char* name, Json args) { return testing_support::send(registry.commands, name, std::move(args), env); };
    // A bound for a test that has gone wrong, not a speed requirement: a passing run gets its
    // answers long before it.
    constexpr auto kHangGuard = std::chrono::seconds(120);

    // The order of sending is the test. The held command takes the lane first and the image read
    // queues behind it, so the next two can answer only if they do not use that lane.
    auto held = dispatch("hold_command_lane", Json::object());
    auto image = dispatch("read_cqt_spectrogram", Json{{"sampleId", sampleId}, {"timeBins", 2048}, {"frequencyBins", 512}});
    auto meter = dispatch("read_master_spectrum", Json{{"includePitch", true}})->waitFor(kHangGuard);
    ASSERT_TRUE(meter) << "the meter waited for the lane";
    EXPECT_TRUE(meter->ok) << meter->payload;
    auto telemetry = dispatch("get_native_playback_telemetry", Json::object())->waitFor(kHangGuard);
    ASSERT_TRUE(telemetry) << "the telemetry poll waited for the lane";
    EXPECT_TRUE(telemetry->ok) << telemetry->payload;
    // No answer yet proves that the image read really was queued while the meters answered;
    // otherwise the two checks above would show nothing.
    EXPECT_EQ(image->current().count, 0) << "the read waits for the command sent before it";

    // From here the lane can move: the held command finishes first and the image read follows.
    opened.set_value();
    ASSERT_TRUE(held->waitFor(kHangGuard));
    auto answer = image->waitFor(kHangGuard);
    ASSERT_TRUE(answer) << "hang guard";
    ASSERT_TRUE(answer->ok) << answer->payload;
    EXPECT_FLOAT_EQ(answer->json()["durationSeconds"].get<float>(), 120.0f);
    // The pools stop before the sample is unloaded, so no task is still running when its audio
    // goes. Unloading matters because the engine outlives this test.
    pools.stop();
    tessarine_engine_unload_cached(sampleId);
}
