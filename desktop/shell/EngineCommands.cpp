/*
 * Binds named commands from the page to the C engine library. Registration pulls the arguments out
 * of a call and hands them to a plain function, which calls the engine and passes its integer
 * status through engine_status: no message becomes an empty success, a message becomes a failure.
 * Playback telemetry and the master meter build a JSON record once their status has passed. The
 * meter also shares a QuietMeterHold between calls, so that one reading can tell whether the
 * reading answered before it was silent.
 */
#include "EngineCommands.h"

#include "EngineStatusMessages.h"
#include "platform/JsonValues.h"

#include <tessarine_engine.h>

#include <array>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

namespace tessarine::shell {

namespace {

// An engaged optional means failure here: it carries the message, while nullopt is success with
// nothing to return.
CommandOutcome fromStatus(std::optional<std::string> failure) {
    return failure ? CommandOutcome::failure(std::move(*failure)) : CommandOutcome::none();
}

// c_str() hands the engine a NUL-terminated string, so a path such as "a.wav", NUL, "b" would
// arrive as "a.wav" and name another file. Both path commands test for this first.
bool holdsNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Each constant sets both the buffer size and the count passed to the engine, so the two cannot
// drift apart.
constexpr int kSpectrumBins = 1024;
constexpr int kScopePoints = 512;
// A silent reading waits at most this long for signal, looking this often.
constexpr std::chrono::milliseconds kQuietMeterLimit{200};
constexpr std::chrono::milliseconds kQuietMeterLook{32};

}  // namespace

CommandOutcome init_audio_engine() { return fromStatus(engine_status::init(tessarine_engine_init())); }

// The export's return is the answer itself, not a status code, so it goes through no message
// table.
CommandOutcome audio_engine_is_ready() { return CommandOutcome::value(tessarine_engine_is_ready()); }

CommandOutcome shutdown_audio_engine() { return fromStatus(engine_status::shutdown(tessarine_engine_shutdown())); }

CommandOutcome engine_play_wav(const std::string& inputPath) {
    if (holdsNul(inputPath)) return CommandOutcome::failure("Invalid WAV path");
    return fromStatus(engine_status::enginePlayWav(tessarine_engine_play_wav(inputPath.c_str())));
}

// Needs its own table, because the two players number their errors differently: 2 is a missing
// file here but an uninitialised engine in engine_play_wav.
CommandOutcome play_native_wav(const std::string& inputPath) {
    if (holdsNul(inputPath)) return CommandOutcome::failure("Invalid WAV path");
    return fromStatus(engine_status::playNativeWav(tessarine_play_wav(inputPath.c_str())));
}

CommandOutcome test_native_audio() { return fromStatus(engine_status::testNativeAudio(tessarine_test_audio())); }

CommandOutcome play_cached_audio(int sampleId, float pitchSemitones, float volume) {
    return fromStatus(engine_status::playCached(tessarine_engine_play_cached(sampleId, pitchSemitones, volume)));
}

CommandOutcome engine_stop() { return fromStatus(engine_status::stop(tessarine_engine_stop())); }

CommandOutcome get_native_playback_telemetry() {
    double position = 0.0;
    double duration = 0.0;
    int playing = 0;
    int status = tessarine_engine_get_playback_telemetry(&position, &duration, &playing);
    // Tested before the record is built, so the zeros set above are not answered as a real
    // position when the engine reports an error.
    if (auto failure = engine_status::playbackTelemetry(status)) return CommandOutcome::failure(*failure);
    Json record = Json::object();
    record["positionSeconds"] = platform::jsonDouble(position);
    record["durationSeconds"] = platform::jsonDouble(duration);
    record["playing"] = playing != 0;
    return CommandOutcome::value(std::move(record));
}

CommandOutcome unload_cached_audio(int sampleId) {
    return fromStatus(engine_status::unloadCached(tessarine_engine_unload_cached(sampleId)));
}

CommandOutcome clear_audio_cache() { return fromStatus(engine_status::clearCache(tessarine_engine_clear_cache())); }

MasterMeterReads MasterMeterReads::engine() {
    return {&tessarine_engine_get_master_spectrum, &tessarine_engine_get_master_pitch,
            &tessarine_engine_get_master_stereo_scope};
}

// Takes the spectrum, then pitch if wanted, then the stereo scope, and composes one frame. The
// spectrum status alone decides success; a failed pitch or scope reading degrades to null or
// zeros, so the frame keeps its shape. Without a hold the spectrum is read exactly once.
CommandOutcome read_master_spectrum(std::optional<bool> includePitch, const MasterMeterReads& reads,
                                    QuietMeterHold* hold) {
    std::vector<float> bins(kSpectrumBins, 0.0f);
    std::vector<float> left(kScopePoints, 0.0f);
    std::vector<float> right(kScopePoints, 0.0f);
    int spectrumStatus = reads.spectrum(bins.data(), kSpectrumBins);
    if (hold != nullptr) {
        // Status 0 is a silent bus. Waiting also needs the previous answer to have been silent,
        // which lets the first silent frame after sound go out without delay.
        if (spectrumStatus == 0 && hold->quietBefore.load()) {
            // The limit is compared before each sleep. With 200 and 32 ms the loop runs at 0, 32,
            // 64 and so on up to 192 ms waited, seven looks and about 224 ms of sleep if silence
            // lasts. A status other than 0, errors included, ends it early.
            for (auto waited = std::chrono::milliseconds(0); spectrumStatus == 0 && waited < hold->limit;
                 waited += hold->look) {
                hold->sleep(hold->look);
                spectrumStatus = reads.spectrum(bins.data(), kSpectrumBins);
            }
        }
        // Stored after the wait, so it describes the reading that is answered. An error counts as
        // not silent, and the next silent reading is then answered at once.
        hold->quietBefore.store(spectrumStatus == 0);
    }
    bool pitchCounts = false;
    float pitch = 0.0f;
    // An absent flag means pitch is wanted. Any status but 1 leaves the pitch unused.
    if (includePitch.value_or(true)) pitchCounts = reads.pitch(&pitch) == 1;
    // A failed scope read may have filled part of the buffers, so both channels are cleared.
    if (reads.stereoScope(left.data(), right.data(), kScopePoints) < 0) {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
    }
    if (auto failure = engine_status::masterSpectrum(spectrumStatus)) return CommandOutcome::failure(*failure);
    // Key order of the record: active, bins, pitchHz, left, right.
    Json frame = Json::object();
    frame["active"] = spectrumStatus == 1;
    frame["bins"] = platform::jsonFloatArray(bins.data(), bins.size());
    // Zero, negative, infinite and NaN pitches become null, which the page can tell from a real
    // frequency.
    frame["pitchHz"] = pitchCounts && std::isfinite(pitch) && pitch > 0.0f ? platform::jsonFloat(pitch) : Json(nullptr);
    frame["left"] = platform::jsonFloatArray(left.data(), left.size());
    frame["right"] = platform::jsonFloatArray(right.data(), right.size());
    return CommandOutcome::value(std::move(frame));
}

void registerEngineCommands(CommandRegistry& registry) {
    using M = CommandMode;
    registry.add("init_audio_engine", M::Ordered, [](CommandCall&) { return init_audio_engine(); });
    registry.add("audio_engine_is_ready", M::Ordered, [](CommandCall&) { return audio_engine_is_ready(); });
    registry.add("shutdown_audio_engine", M::Ordered, [](CommandCall&) { return shutdown_audio_engine(); });
    registry.add("engine_play_wav", M::Ordered,
                 [](CommandCall& call) { return engine_play_wav(call.text("inputPath")); });
    // These two play to the end before they answer.
    registry.add("play_native_wav", M::Blocking,
                 [](CommandCall& call) { return play_native_wav(call.text("inputPath")); });
    registry.add("test_native_audio", M::Blocking, [](CommandCall&) { return test_native_audio(); });
    // The arguments are read into locals because C++ leaves the evaluation order of call arguments
    // open; this way they are fetched in a fixed order.
    registry.add("play_cached_audio", M::Ordered, [](CommandCall& call) {
        const int sampleId = call.integer("sampleId");
        const float pitchSemitones = call.real("pitchSemitones");
        const float volume = call.real("volume");
        return play_cached_audio(sampleId, pitchSemitones, volume);
    });
    registry.add("engine_stop", M::Ordered, [](CommandCall&) { return engine_stop(); });
    // A poll needs no order, and the telemetry takes no engine lock, so it
    // answers while forge steps hold the main mutex. The meters read rings.
    registry.add("get_native_playback_telemetry", M::Async,
                 [](CommandCall&) { return get_native_playback_telemetry(); });
    // A silent bus's reading waits for signal a while (see QuietMeterHold),
    // so it runs on the blocking pool; the meter reads take no engine lock.
    static QuietMeterHold quietHold{kQuietMeterLimit, kQuietMeterLook,
                                    [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); }};
    // The hold has static storage, so the lambda uses it without a capture and it outlives this
    // function. Its silent flag is shared by every call of this command.
    registry.add("read_master_spectrum", M::Blocking, [](CommandCall& call) {
        return read_master_spectrum(call.optionalFlag("includePitch"), MasterMeterReads::engine(), &quietHold);
    });
    registry.add("unload_cached_audio", M::Ordered,
                 [](CommandCall& call) { return unload_cached_audio(call.integer("sampleId")); });
    registry.add("clear_audio_cache", M::Ordered, [](CommandCall&) { return clear_audio_cache(); });
}

}  // namespace tessarine::shell
