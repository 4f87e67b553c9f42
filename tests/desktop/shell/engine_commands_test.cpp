// Engine commands: every status table, the meter frame's composition, and
// the real engine on the JACK dummy device.
#include "CommandHarness.h"
#include "shell/EngineCommands.h"
#include "shell/EngineStatusMessages.h"
#include "shell/PageSamples.h"

#include <gtest/gtest.h>
#include <tessarine_engine.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

using namespace tessarine;
using platform::Json;
using testing_support::call;
namespace status = shell::engine_status;

// Each row passes one code to one table function. The same number means different things in
// different tables: 1 is a missing path for engine_play_wav but an engine that is not initialised
// for play_cached_audio, so a code must go to the table of the call that returned it.
TEST(EngineStatusMessages, EveryTableMapsKnownCodesAndNamesUnknownOnes) {
    using Fn = std::function<std::optional<std::string>(int)>;
    struct Case {
        // Serves only to label a failing row; the function in `fn` decides what is tested.
        const char* table;
        Fn fn;
        int code;
        const char* message;  // null for success
    };
    // Many tables are probed at their edge, with the last known code followed by the next one:
    // play_native_wav knows 5 and names 6 as unknown. The spectrum table differs from the rest, as
    // both 0 and 1 are success there, while -1 and -2 are known errors and 2 and -3 are not.
    const std::vector<Case> cases = {
        {"init", status::init, 0, nullptr},
        {"init", status::init, 1, "JUCE could not initialise the persistent audio engine"},
        {"init", status::init, 9, "Unknown persistent audio engine error: 9"},
        {"shutdown", status::shutdown, 0, nullptr},
        {"shutdown", status::shutdown, 1, "Unknown persistent audio engine shutdown error: 1"},
        {"engine_play_wav", status::enginePlayWav, 1, "No file path supplied"},
        {"engine_play_wav", status::enginePlayWav, 2, "Persistent audio engine is not initialised"},
        {"engine_play_wav", status::enginePlayWav, 3, "Audio file does not exist"},
        {"engine_play_wav", status::enginePlayWav, 4, "JUCE could not read this audio file"},
        {"engine_play_wav", status::enginePlayWav, 5, "Audio file contains invalid channel or sample data"},
        {"engine_play_wav", status::enginePlayWav, 6, "JUCE failed while loading audio samples"},
        {"engine_play_wav", status::enginePlayWav, 7, "Audio file has an invalid sample rate"},
        {"engine_play_wav", status::enginePlayWav, -1, "Unknown persistent playback error: -1"},
        {"play_native_wav", status::playNativeWav, 1, "No file path supplied"},
        {"play_native_wav", status::playNativeWav, 2, "WAV file does not exist"},
        {"play_native_wav", status::playNativeWav, 3, "JUCE could not read this audio file"},
        {"play_native_wav", status::playNativeWav, 4, "JUCE failed while loading audio samples"},
        {"play_native_wav", status::playNativeWav, 5, "JUCE could not open the audio device"},
        {"play_native_wav", status::playNativeWav, 6, "Unknown JUCE playback error: 6"},
        {"test_native_audio", status::testNativeAudio, 1, "JUCE could not open the default audio device"},
        {"test_native_audio", status::testNativeAudio, 2, "JUCE audio test timed out"},
        {"test_native_audio", status::testNativeAudio, 3, "Unknown JUCE audio error: 3"},
        {"play_cached_audio", status::playCached, 1, "Persistent audio engine is not initialised"},
        {"play_cached_audio", status::playCached, 2, "Cached sample ID was not found"},
        {"play_cached_audio", status::playCached, 3, "Cached sample buffer is unavailable"},
        {"play_cached_audio", status::playCached, 4, "Unknown cached playback error: 4"},
        {"engine_stop", status::stop, 1, "Persistent audio engine is not initialised"},
        {"engine_stop", status::stop, 2, "Unknown persistent stop error: 2"},
        {"telemetry", status::playbackTelemetry, 1, "Persistent audio engine is not initialised"},
        {"telemetry", status::playbackTelemetry, 2, "Native playback telemetry output is unavailable"},
        {"telemetry", status::playbackTelemetry, 3, "Unknown playback telemetry error: 3"},
        {"unload", status::unloadCached, 1, "Cached sample ID was not found"},
        {"unload", status::unloadCached, 2, "Unknown cached unload error: 2"},
        {"clear", status::clearCache, 0, nullptr},
        {"clear", status::clearCache, 5, "Unknown audio cache clear error: 5"},
        {"spectrum", status::masterSpectrum, 0, nullptr},
        {"spectrum", status::masterSpectrum, 1, nullptr},
        {"spectrum", status::masterSpectrum, 2, "Unknown native spectrum error: 2"},
        {"spectrum", status::masterSpectrum, -1, "The native spectrum output buffer is invalid"},
        {"spectrum", status::masterSpectrum, -2, "The persistent audio engine is not initialised"},
        {"spectrum", status::masterSpectrum, -3, "Unknown native spectrum error: -3"},
    };
    for (const auto& c : cases) {
        auto message = c.fn(c.code);
        if (c.message == nullptr) {
            EXPECT_FALSE(message) << c.table << " " << c.code;
        } else {
            // The fallback text keeps an unexpected success from dereferencing an empty optional
            // and makes the failure readable.
            EXPECT_EQ(message.value_or("<success>"), c.message) << c.table << " " << c.code;
        }
    }
}

namespace {

// What the scripted reads answer, plus counters they update. The tests fill it by position, as in
// {2, 1, 440.0f, 1}, and leave later fields at their defaults, so moving a field or adding one in
// the middle changes the meaning of existing rows.
struct MeterScript {
    // In the cases below 1 gives an active frame, 0 a silent but successful one, and the other
    // values used are errors.
    int spectrumStatus = 1;
    int pitchStatus = 1;
    float pitch = 440.0f;
    // A negative status makes the command answer zeros for both sides; 0 still passes the values
    // through, as the "pitch read when asked" row shows.
    int scopeStatus = 1;
    // Tells a pitch read that was skipped from one that was made and then discarded, which the
    // frame alone can't show.
    int pitchCalls = 0;
    // How many leading values each read lights; the rest stay zero.
    int binsLit = 1024;
    int leftLit = 512;
    int rightLit = 512;
    // The spectrum status turns to `turnsTo` after this many reads (never below 0).
    int turnsAfter = -1;
    int turnsTo = 1;
    int spectrumReads = 0;
};
// The read functions below capture nothing, so this pointer is their only way to the running case.
// It must be set before each command call, and it is cleared at the end of a test because it
// points at a local.
MeterScript* script = nullptr;

// The three reads are given by position: spectrum, pitch, scope.
shell::MasterMeterReads scriptedReads() {
    return {
        [](float* bins, int count) {
            for (int i = 0; i < count; ++i) bins[i] = i < script->binsLit ? 0.5f : 0.0f;
            ++script->spectrumReads;
            // The counter has already gone up when it is compared. With `turnsAfter` 3, reads 1 to
            // 3 give `spectrumStatus` and read 4 gives `turnsTo`; with 0 the first read has
            // already turned, and -1 switches this off.
            if (script->turnsAfter >= 0 && script->spectrumReads > script->turnsAfter) return script->turnsTo;
            return script->spectrumStatus;
        },
        [](float* hz) {
            ++script->pitchCalls;
            *hz = script->pitch;
            return script->pitchStatus;
        },
        [](float* left, float* right, int count) {
            // Fills the buffers whatever status is returned, so the failed-scope case proves that
            // the command drops the values and does not merely pass on buffers nobody wrote.
            for (int i = 0; i < count; ++i) {
                left[i] = i < script->leftLit ? 0.25f : 0.0f;
                right[i] = i < script->rightLit ? 0.25f : 0.0f;
            }
            return script->scopeStatus;
        },
    };
}

}  // namespace

TEST(ReadMasterSpectrum, ComposesTheFrameFromEachRead) {
    struct Case {
        const char* what;
        MeterScript meters;
        // Left empty, the pitch is read just as with true; only an explicit false skips it.
        std::optional<bool> includePitch;
        // A number only when the read succeeds with a finite pitch above zero. A status of 0, or a
        // pitch of 0, -3 or infinity, must come out as JSON null.
        Json pitchHz;
        bool active;
        float scopeValue;
        int pitchCalls;
        // The lengths answered: every bin and scope point, silent or not.
        std::size_t bins = 1024;
        std::size_t scope = 512;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {"active with a pitch", {1, 1, 440.0f, 1}, std::nullopt, 440.0, true, 0.25f, 1},
        {"pitch read when asked", {0, 1, 220.0f, 0}, true, 220.0, false, 0.25f, 1},
        {"pitch skipped when false", {1, 1, 440.0f, 1}, false, nullptr, true, 0.25f, 0},
        {"pitch not found", {1, 0, 440.0f, 1}, std::nullopt, nullptr, true, 0.25f, 1},
        {"zero pitch", {1, 1, 0.0f, 1}, std::nullopt, nullptr, true, 0.25f, 1},
        {"negative pitch", {1, 1, -3.0f, 1}, std::nullopt, nullptr, true, 0.25f, 1},
        {"infinite pitch", {1, 1, inf, 1}, std::nullopt, nullptr, true, 0.25f, 1},
        {"failed scope zeroes both sides", {1, 1, 440.0f, -1}, std::nullopt, 440.0, true, 0.0f, 1},
        {"silence answers every bin", {0, 0, 0.0f, 1, 0, 0, 0, 0}, std::nullopt, nullptr, false, 0.0f, 1},
    };
    // Copied per row, since the table is const while the reads have to count their calls in
    // `meters`.
    for (auto c : cases) {
        script = &c.meters;
        auto outcome = shell::read_master_spectrum(c.includePitch, scriptedReads());
        ASSERT_TRUE(outcome.ok()) << c.what;
        const Json& frame = outcome.json();
        // Collected in iteration order and compared with a list that is not alphabetical, so the
        // order of the keys in the answer is checked along with their names.
        std::vector<std::string> keys;
        for (auto it = frame.begin(); it != frame.end(); ++it) keys.push_back(it.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"active", "bins", "pitchHz", "left", "right"})) << c.what;
        EXPECT_EQ(frame["active"], c.active) << c.what;
        EXPECT_EQ(frame["pitchHz"], c.pitchHz) << c.what;
        EXPECT_EQ(frame["bins"].size(), c.bins) << c.what;
        ASSERT_EQ(frame["left"].size(), c.scope) << c.what;
        ASSERT_EQ(frame["right"].size(), c.scope) << c.what;
        if (c.scope > 0) {
            // Exact comparison works here because 0.25 and 0 have exact binary forms, so widening
            // from float to double loses nothing.
            EXPECT_EQ(frame["left"][0].get<double>(), c.scopeValue) << c.what;
            EXPECT_EQ(frame["right"][0].get<double>(), c.scopeValue) << c.what;
        }
        EXPECT_EQ(c.meters.pitchCalls, c.pitchCalls) << c.what;
    }
    // A spectrum status of 2 ends the call with the table's message, even though the pitch and
    // scope reads are scripted to succeed.
    MeterScript failing{2, 1, 440.0f, 1};
    script = &failing;
    EXPECT_EQ(shell::read_master_spectrum(std::nullopt, scriptedReads()).error(), "Unknown native spectrum error: 2");
    script = nullptr;
}

// Lives outside the test so that the sleep function, which captures nothing, can count in it. Each
// case resets it.
int quietSleeps = 0;

// Waiting depends on two things together: the previous answer was silent and the current reading
// is silent too. In the "sound start" row, three silent reads are each followed by a sleep, and
// the fourth read is active, hence 3 sleeps.
TEST(ReadMasterSpectrum, ASilentBusThatStaysSilentWaitsForSignal) {
    struct Case {
        const char* what;
        bool quietBefore;
        int turnsAfter;  // reads before the status turns (-1: never)
        int turnsTo;
        int sleeps;
        bool ok;
        bool active;
        bool quietAfter;
    };
    const std::vector<Case> cases = {
        {"the first silent reading after signal is answered at once", false, -1, 1, 0, true, false, true},
        {"silence after silence waits to the limit", true, -1, 1, 13, true, false, true},
        {"a sound start ends the wait at the next look", true, 3, 1, 3, true, true, false},
        {"signal is answered at once", true, 0, 1, 0, true, true, false},
        {"an engine shut down meanwhile ends the wait", true, 2, -2, 2, false, false, false},
    };
    for (const auto& c : cases) {
        MeterScript meters{0, 0, 0.0f, 1, 0, 0, 0, 0, c.turnsAfter, c.turnsTo};
        script = &meters;
        quietSleeps = 0;
        // A limit of 200 ms looked at every 16 ms: 12 sleeps make 192 ms and 13 make 208 ms, so a
        // silent bus is answered after 13. The replaced sleep takes no time, so that count holds
        // only while the limit is reckoned from steps and not from a clock.
        shell::QuietMeterHold hold{std::chrono::milliseconds(200), std::chrono::milliseconds(16),
                                   [](std::chrono::milliseconds) { ++quietSleeps; }};
        // Carries the last answer's silence from one call to the next, so the same hold has to be
        // passed each time.
        hold.quietBefore = c.quietBefore;
        auto outcome = shell::read_master_spectrum(false, scriptedReads(), &hold);
        EXPECT_EQ(quietSleeps, c.sleeps) << c.what;
        ASSERT_EQ(outcome.ok(), c.ok) << c.what;
        if (c.ok) EXPECT_EQ(outcome.json()["active"], c.active) << c.what;
        // A silent answer sets the flag, while signal or an error clears it, so the next silent
        // reading after either is answered without a wait.
        EXPECT_EQ(hold.quietBefore.load(), c.quietAfter) << c.what;
    }
    script = nullptr;
}

// Gives each test its own registry, but the engine behind the commands is one per process, so what
// a test loads or starts there would otherwise last into the next.
class EngineCommandsOnDevice : public ::testing::Test {
protected:
    void SetUp() override { shell::registerEngineCommands(registry); }
    // Runs after a failed ASSERT as well. It is also reached when the engine was already shut down
    // or never started, so the call has to accept both.
    void TearDown() override { tessarine_engine_shutdown(); }
    shell::CommandRegistry registry;
};

// The order of the calls is the test: errors before the start, a start that may be repeated,
// queries and failing requests on a running engine, then the shutdown and the same errors again.
TEST_F(EngineCommandsOnDevice, StartQueryAndStopThePersistentEngine) {
    EXPECT_EQ(call(registry, "get_native_playback_telemetry")->payload, "Persistent audio engine is not initialised");
    EXPECT_EQ(call(registry, "read_master_spectrum")->payload, "The persistent audio engine is not initialised");
    // The rest needs an open device, so the test stops here when there is none.
    auto first = call(registry, "init_audio_engine");
    ASSERT_TRUE(first->ok) << first->payload << " (is the JACK dummy server running?)";
    EXPECT_EQ(first->payload, "null");
    EXPECT_EQ(call(registry, "init_audio_engine")->payload, "null") << "idempotent";
    EXPECT_EQ(call(registry, "audio_engine_is_ready")->payload, "true");

    auto telemetry = call(registry, "get_native_playback_telemetry");
    ASSERT_TRUE(telemetry->ok);
    // Matches just the beginning of the text, which fixes the first key while leaving the
    // position's value open.
    EXPECT_EQ(telemetry->payload.rfind(R"({"positionSeconds":)", 0), 0u) << telemetry->payload;
    EXPECT_EQ(telemetry->json()["playing"], false);

    auto frame = call(registry, "read_master_spectrum", Json::parse(R"({"includePitch":false})"));
    ASSERT_TRUE(frame->ok) << frame->payload;
    // A skipped pitch is an explicit null in the frame, not an absent key.
    EXPECT_TRUE(frame->json()["pitchHz"].is_null());

    // An id that was never cached, so the failure comes back from the running engine and through
    // the status tables. An ordinary failure like this leaves the engine usable for the calls that
    // follow.
    EXPECT_EQ(call(registry, "unload_cached_audio", Json::parse(R"({"sampleId":987654})"))->payload,
              "Cached sample ID was not found");
    EXPECT_EQ(call(registry, "play_cached_audio",
                   Json::parse(R"({"sampleId":987654,"pitchSemitones":0,"volume":100})"))->payload,
              "Cached sample ID was not found");
    EXPECT_EQ(call(registry, "engine_play_wav", Json::parse(R"({"inputPath":"/nonexistent/a.wav"})"))->payload,
              "Audio file does not exist");
    // Nothing is playing by now, so stopping an idle engine must count as success.
    EXPECT_TRUE(call(registry, "engine_stop")->ok);
    EXPECT_TRUE(call(registry, "clear_audio_cache")->ok);

    EXPECT_EQ(call(registry, "shutdown_audio_engine")->payload, "null");
    EXPECT_EQ(call(registry, "audio_engine_is_ready")->payload, "false");
    EXPECT_EQ(call(registry, "engine_stop")->payload, "Persistent audio engine is not initialised");
}

TEST_F(EngineCommandsOnDevice, PathsHoldingNulNeverReachTheEngine) {
    Json args = Json::object();
    // The length of 12 is needed: 6 characters, the NUL and 5 more. Built from the literal alone,
    // the string would end at "/tmp/a" and the test would check an ordinary path.
    args["inputPath"] = std::string("/tmp/a\0b.wav", 12);
    // The engine was not started here, so getting the path message and not the one about
    // initialisation shows that the path is checked first.
    EXPECT_EQ(call(registry, "engine_play_wav", args)->payload, "Invalid WAV path");
    EXPECT_EQ(call(registry, "play_native_wav", args)->payload, "Invalid WAV path");
}

namespace {

// A short mono 16-bit tone, as a WAV file's bytes.
std::vector<std::uint8_t> toneWavBytes() {
    // 9600 frames at 48000 per second last 0.2 seconds.
    const std::uint32_t rate = 48000, frames = 9600;
    // A 44-byte header and two bytes per frame, 19244 bytes in all.
    std::vector<std::uint8_t> bytes(44 + frames * 2);
    // WAV fields are little-endian, so the low byte goes first whatever the host's own order:
    // 48000, or 0xBB80, is stored as 80 BB 00 00.
    auto put32 = [&](std::size_t at, std::uint32_t v) { for (int i = 0; i < 4; ++i) bytes[at + i] = std::uint8_t(v >> (8 * i)); };
    auto put16 = [&](std::size_t at, std::uint16_t v) { bytes[at] = std::uint8_t(v); bytes[at + 1] = std::uint8_t(v >> 8); };
    std::memcpy(bytes.data(), "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 36 + 19200 = 19236, which is 19244 - 8.
    put32(4, 36 + frames * 2);
    std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
    put32(16, 16);
    // Format 1 is plain PCM, followed by a channel count of 1.
    put16(20, 1);
    put16(22, 1);
    put32(24, rate);
    // Bytes per second, then bytes per frame: one channel of 16 bits is 2 bytes, so 96000 and 2.
    // Both must change along with the channel count or sample width.
    put32(28, rate * 2);
    put16(32, 2);
    put16(34, 16);
    std::memcpy(bytes.data() + 36, "data", 4);
    put32(40, frames * 2);
    // A peak of 9000 stays well inside the 16-bit range of 32767. The value becomes signed first
    // and unsigned after, which keeps the two's complement bits of negative samples.
    for (std::uint32_t i = 0; i < frames; ++i)
        put16(44 + i * 2, std::uint16_t(std::int16_t(9000 * std::sin(2 * M_PI * 440.0 * i / rate))));
    return bytes;
}

// Reads the engine's own list of cached ids, bypassing the commands, so a test can see what is
// really held. The returned count becomes the vector's length; the buffer has room for 256 ids.
std::vector<int> engineIds() {
    std::vector<int> ids(256);
    ids.resize(std::size_t(tessarine_engine_cached_sample_ids(ids.data(), int(ids.size()))));
    return ids;
}

// The array is created before the loop, so an empty list still sends `sampleIds` as [] and not as
// a missing key.
Json idsJson(std::initializer_list<int> ids) {
    Json args = Json::object();
    args["sampleIds"] = Json::array();
    for (int id : ids) args["sampleIds"].push_back(id);
    return args;
}

}  // namespace

// A page lost with a crash: the page loaded in its place takes back what it
// restores, and the rest the lost page held goes from the engine, its
// sessions' working copies with it; a session the lost page asked for that
// only answers after it has gone is ended at once.
TEST_F(EngineCommandsOnDevice, APageLoadedAgainKeepsWhatItTakesBackAndTheLostPagesRestGoes) {
    // The fixture registers only the engine commands; holding and releasing page samples come from
    // this second set.
    shell::registerPageSampleCommands(registry);
    platform::ManagedStates states;
    // Shared with the states: the commands find it there, while the test keeps its own pointer to
    // announce the loss and read the epoch.
    auto pages = std::make_shared<shell::PageSamples>();
    states.manage(pages);
    // Reads the epoch anew at each call. An environment made before `pageLost()` therefore speaks
    // for the old page, and one made after it for the new page.
    const auto env = [&] { return shell::CommandEnvironment{&states, &testing_support::harnessPools(), nullptr, pages->epoch()}; };
    ASSERT_TRUE(call(registry, "init_audio_engine")->ok) << "is the JACK dummy server running?";
    const auto wav = toneWavBytes();
    const int kept = tessarine_engine_cache_wav_memory(wav.data(), wav.size());
    const int edited = tessarine_engine_clone_cached(kept);
    const int previewed = tessarine_engine_clone_cached(kept);
    ASSERT_GT(kept, 0);
    ASSERT_GT(previewed, edited);
    // Taken before any session begins, so it holds the three samples but none of the working
    // copies that sessions add.
    const auto before = engineIds();

    EXPECT_TRUE(call(registry, "hold_page_samples", idsJson({kept, edited, previewed}), env())->ok);
    // 0 is refused as an id, with the same message that describes a malformed list.
    EXPECT_EQ(call(registry, "hold_page_samples", idsJson({0}), env())->payload,
              "sampleIds must be an array of engine sample ids");
    // Begins a session directly at the engine and then passes the record to `keepPageSession` with
    // a chosen environment, which lets the test place the page's loss between the request and its
    // answer. The working copy's id is returned separately because a refused session's outcome
    // carries no record.
    const auto beginFor = [&](int sampleId, shell::CommandEnvironment from) {
        int working = 0;
        float seconds = 0;
        const int session = tessarine_engine_begin_cqt_spectral_session(sampleId, &working, &seconds);
        Json record = Json::object();
        record["sessionId"] = session;
        record["outputCacheId"] = working;
        platform::Invocation invocation("begin_cqt_spectral_session", Json::object(),
                                        std::make_shared<testing_support::CapturingResponder>());
        return std::pair{working, shell::keepPageSession(shell::CommandCall(invocation, from),
                                                         shell::EngineSession::Spectral, shell::CommandOutcome::value(record))};
    };
    const auto [stageCopy, stage] = beginFor(edited, env());
    ASSERT_TRUE(stage.ok()) << stage.error();
    // Must be taken before the next line, as it keeps the epoch of the page that is about to go.
    const auto lostPage = env();
    pages->pageLost();

    // Sent by the lost page, answered after it went.
    const auto [lateCopy, late] = beginFor(previewed, lostPage);
    EXPECT_EQ(late.error(), "The page that began this session has gone");
    auto ids = engineIds();
    EXPECT_EQ(std::count(ids.begin(), ids.end(), lateCopy), 0) << "the late session's working copy is gone";
    // Losing the page frees nothing by itself; its sessions and samples stay until the release
    // command runs, which gives the new page time to claim them.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), stageCopy), 1) << "the lost page's session waits for the new page";

    // The hold has to come before the release, because whatever the new page has not claimed by
    // then is dropped.
    EXPECT_TRUE(call(registry, "hold_page_samples", idsJson({kept}), env())->ok);
    EXPECT_TRUE(call(registry, "release_lost_page_samples", Json::object(), env())->ok);
    ids = engineIds();
    // From kept, edited and previewed only kept remains. The stage's working copy was never in
    // `before`, so the equality also proves that it has gone.
    std::vector<int> expected;
    for (int id : before)
        if (id != edited && id != previewed) expected.push_back(id);
    EXPECT_EQ(ids, expected) << "only the taken-back sample of the page's stays";
    // The release has already ended this session, so ending it once more at the engine is expected
    // to answer 1.
    EXPECT_EQ(tessarine_engine_end_cqt_spectral_session(stage.json()["sessionId"].get<int>()), 1) << "the stage's session ended";
    EXPECT_TRUE(call(registry, "release_lost_page_samples", Json::object(), env())->ok) << "a second release finds nothing";
    // The sample taken back survives the second release as well, since it now belongs to the page
    // that is still there.
    EXPECT_EQ(engineIds(), expected);
}
