// The commands that drive the engine library directly. Each converts its
// arguments to C values, calls one export and maps the status to a result
// or a fixed message. They hold no lock: the engine serialises itself.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "CommandRegistry.h"
#include "DesktopRoom.h"

namespace tessarine::shell {

CommandOutcome init_audio_engine();
CommandOutcome audio_engine_is_ready();
CommandOutcome shutdown_audio_engine();
CommandOutcome engine_play_wav(const std::string& inputPath);
CommandOutcome play_native_wav(const std::string& inputPath);
CommandOutcome test_native_audio();
CommandOutcome play_cached_audio(int sampleId, float pitchSemitones, float volume);
CommandOutcome engine_stop();
CommandOutcome get_native_playback_telemetry();
CommandOutcome unload_cached_audio(int sampleId);
CommandOutcome clear_audio_cache();

// The three meter reads behind read_master_spectrum, replaceable so that
// the frame's composition can be checked for every status.
struct MasterMeterReads {
    int (*spectrum)(float* bins, int count);
    int (*pitch)(float* outHz);
    int (*stereoScope)(float* left, float* right, int count);
    static MasterMeterReads engine();
};

// While the master bus stays silent (this reading and the one answered
// before it), the answer waits for signal, reading again every `look`, for
// at most `limit`. The page's chained meter poll then crosses to the desktop
// a few times a second at rest instead of sixty, and still sees a sound
// start within one look; the first silent reading after signal is answered
// at once, so the page's meter goes dark at once.
struct QuietMeterHold {
    std::chrono::milliseconds limit{0};
    std::chrono::milliseconds look{16};
    void (*sleep)(std::chrono::milliseconds) = nullptr;
    // Whether the last answered reading was silent.
    std::atomic<bool> quietBefore{false};
};
CommandOutcome read_master_spectrum(std::optional<bool> includePitch,
                                    const MasterMeterReads& reads = MasterMeterReads::engine(),
                                    QuietMeterHold* hold = nullptr);

void registerEngineCommands(CommandRegistry& registry);

}  // namespace tessarine::shell
