/*
 * Exports a cached engine sample to a temporary WAV, reads it back, measures it and puts a trimmed
 * and faded copy into the engine cache. clone_cached_audio_for_rondelay runs these steps in order;
 * the one buffer it reads feeds both the analysis and the new cache entry, so the measurements
 * describe the sample before trimming. analyse_tray_wav_for_rondelay passes first-channel levels
 * through a WaveformFold. The command handler supplies the arguments and returns the result
 * through to_wire.
 */
#include "TrayClone.h"

#include "AudioBytes.h"
#include "ContentIds.h"
#include "EngineCaching.h"
#include "StoreFiles.h"
#include "UnicodeText.h"
#include "platform/JsonValues.h"
#include "platform/RenderFolder.h"
#include "renders/WavFiles.h"
#include "tessarine_engine.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

namespace tessarine::services {

namespace fs = std::filesystem;
using storage::fail;

namespace {

constexpr std::uint64_t kTrayAudioLimit = 67108864;  // 64 MiB
constexpr std::size_t kWaveformPoints = 256;

// Expects a failed status: 0 means success to the caller and would get the unknown-error text
// here.
std::string exportFailure(int status) {
    switch (status) {
    case -1: return "Tray clone output path was not provided";
    case -2: return "Tray cached sample ID was not found";
    case -3: return "Tray cached sample buffer is unavailable";
    case -4: return "Tray cached sample rate is invalid";
    case -5: return "Could not open the temporary tray WAV";
    case -6: return "Could not create the temporary tray WAV writer";
    case -7: return "Failed while writing the temporary tray WAV";
    default: return "Unknown tray clone export error: " + std::to_string(status);
    }
}

// Raised to 0 when negative or not a number; no upper limit.
float atLeastZero(float value) { return value > 0.0f ? value : 0.0f; }

// Folds first-channel levels into the waveform while they are read, so no
// list of one level per frame is ever held: `points` stretches of `step`
// frames, each the mean summed in 32-bit floats.
class WaveformFold {
public:
    // The step is rounded up, so at most 256 values come out, often fewer: 257 frames give a step
    // of (257 + 255) / 256 = 2 and 129 stretches, the last of one frame. Up to 256 frames the step
    // is 1. Zero frames leave no points, and add() then ignores its input.
    explicit WaveformFold(std::uint64_t frames) : frames_(frames) {
        const std::uint64_t points = std::min<std::uint64_t>(frames, kWaveformPoints);
        step_ = points == 0 ? 1 : (frames + points - 1) / points;
        points_ = points;
    }
    void add(float level) {
        if (stretch_ >= points_) return;
        sum_ += level;
        ++inStretch_;
        ++seen_;
        // The last stretch ends at the frame count, not at a full step; without the cap a short
        // one would never push its mean.
        const std::uint64_t end = std::min((stretch_ + 1) * step_, frames_);
        if (seen_ == end) {
            const float mean = sum_ / float(inStretch_);
            out_.push_back(std::clamp(mean, 0.0f, 1.0f));
            sum_ = 0.0f;
            inStretch_ = 0;
            ++stretch_;
        }
    }
    std::vector<float> take() { return std::move(out_); }

private:
    std::uint64_t frames_;
    std::uint64_t step_ = 1;
    std::uint64_t points_ = 0;
    std::uint64_t stretch_ = 0;
    std::uint64_t inStretch_ = 0;
    std::uint64_t seen_ = 0;
    float sum_ = 0.0f;
    std::vector<float> out_;
};

}  // namespace

Result<TrayWavAnalysis> analyse_tray_wav_for_rondelay(std::span<const std::uint8_t> wavBytes) {
    renders::WavView wav;
    if (auto failed = renders::parseWav(wavBytes, wav)) return fail("Could not inspect tray WAV: " + *failed);
    const renders::WavLayout& layout = wav.layout;
    if (layout.channels == 0 || layout.sampleRate == 0) return fail("Tray WAV has invalid audio metadata");
    // A header that declares data but brings none gets past this test; unless reading fails first,
    // the frame count below refuses it.
    if (wav.declaredDataBytes == 0 && wav.data.empty()) return fail("Tray WAV contains no audio");

    // One level per frame: the first channel's sample at 0, n, 2n, ...
    const unsigned width = (layout.bitsPerSample + 7) / 8;
    // Width is in whole bytes, 24 bits giving 3; 0 bits give 0, and the division must then be
    // skipped.
    const std::uint64_t samples = width == 0 ? 0 : wav.data.size() / width;
    // Rounded up, because a cut-off last frame still has its first channel: 5 stereo samples give
    // levels at 0, 2 and 4, so 3 frames.
    const std::uint64_t frames = (samples + layout.channels - 1) / layout.channels;
    // Full scale of a signed sample: 16 bits give 32768, so -32768 becomes level 1. The lower
    // bound matters for 0 bits, where the power would be one half.
    const float divisor = std::max(1.0f, std::ldexp(1.0f, int(layout.bitsPerSample) - 1));
    WaveformFold fold(frames);
    // Integer samples are scaled by the divisor, float samples taken as they are. The fold needs
    // one level for each counted frame, or its last stretch stays open.
    const auto failed = renders::visitWavSamples(
        wav, 0, layout.channels,
        [&](std::int64_t value) { fold.add(std::min(std::fabs(float(value) / divisor), 1.0f)); },
        [&](float value) { fold.add(std::min(std::fabs(value), 1.0f)); });
    if (failed) return fail("Could not read tray WAV sample: " + *failed);
    if (frames == 0) return fail("Tray WAV contains no audio");

    TrayWavAnalysis analysis;
    analysis.sampleRate = layout.sampleRate;
    analysis.frames = frames;
    analysis.durationMs = double(frames) * 1000.0 / double(layout.sampleRate);
    analysis.waveform = fold.take();
    return analysis;
}

Result<RondelayTrayCloneResult> clone_cached_audio_for_rondelay(std::int32_t sampleId, float trimStartMs,
                                                                float fadeInMs) {
    if (sampleId < 1) return fail("Invalid tray sample ID");
    fs::path folder;
    try {
        folder = platform::renderFolder();
    } catch (const std::exception& e) {
        return fail(std::string("Could not prepare the temporary tray folder: ") + e.what());
    }
    if (!storage::is_valid_utf8(folder.native())) return fail("Temporary tray WAV path is not valid UTF-8");
    // The engine gets the path as a C string, which would end at the first null byte.
    if (folder.native().find('\0') != std::string::npos)
        return fail("Temporary tray WAV path contains an invalid null byte");

    // The callbacks below fill these, so their specific errors survive the file helper. bytes
    // starts as a failure, so a read that never happens cannot pass for success.
    int status = 0;
    std::optional<std::string> unreadable;
    Result<storage::AudioBytes> bytes = fail("Could not read temporary tray audio");
    const platform::NewRenderFile file = platform::produceAndReadBackRenderFile(
        0, [](std::uint64_t) { return "tessarine_tray_clone_" + storage::random_hex(16) + ".wav"; },
        [&](const fs::path& partial) {
            status = tessarine_engine_export_cached_wav(sampleId, partial.c_str());
            return status == 0;
        },
        [&](const fs::path& temp) {
            struct stat info {};
            if (::stat(temp.c_str(), &info) != 0) {
                unreadable = "Could not inspect temporary tray audio: " + storage::os_error_text(errno);
                return;
            }
            // Refused by size before anything is loaded; a file of exactly 64 MiB still passes.
            if (info.st_size <= 0 || std::uint64_t(info.st_size) > kTrayAudioLimit) {
                unreadable = "Tray audio is empty or exceeds the 64 MiB RONDELAY limit";
                return;
            }
            // Read with the cap, so a file that grew after the size check is refused.
            bytes = storage::read_whole_file(temp, kTrayAudioLimit);
        });
    // The order picks the message: the engine's status, then the file helper's error, then what
    // the read-back found. bytes comes last, since it still holds its placeholder when unreadable
    // is set.
    if (status != 0) return fail(exportFailure(status));
    if (!file.ok()) return fail("Could not write the temporary tray audio: " + file.error);
    if (unreadable) return fail(*unreadable);
    if (!bytes) return fail("Could not read temporary tray audio: " + bytes.error());

    // Analysed before it is cached, so a WAV that cannot be measured leaves no new engine entry
    // behind.
    Result<TrayWavAnalysis> analysis = analyse_tray_wav_for_rondelay(*bytes);
    if (!analysis) return fail(analysis.error());
    Result<std::int32_t> cached =
        storage::cache_audio_bytes_in_engine(*bytes, atLeastZero(trimStartMs), atLeastZero(fadeInMs));
    if (!cached) return fail(cached.error());
    return RondelayTrayCloneResult{*cached, std::move(*analysis)};
}

// The analysis is flattened: its fields sit beside nativeCacheId, not in an object of their own.
platform::Json to_wire(const RondelayTrayCloneResult& result) {
    platform::Json out = platform::Json::object();
    out["nativeCacheId"] = result.nativeCacheId;
    out["sampleRate"] = result.analysis.sampleRate;
    out["frames"] = result.analysis.frames;
    out["durationMs"] = platform::jsonDouble(result.analysis.durationMs);
    out["waveform"] = platform::jsonFloatArray(result.analysis.waveform.data(), result.analysis.waveform.size());
    return out;
}

void registerTrayCloneCommand(shell::DesktopRoom& room) {
    room.commands.add("clone_cached_audio_for_rondelay", shell::CommandMode::Ordered, [](shell::CommandCall& call) {
        const std::int32_t sampleId = call.integer("sampleId");
        const float trim = call.real("trimStartMs");
        const float fade = call.real("fadeInMs");
        auto cloned = clone_cached_audio_for_rondelay(sampleId, trim, fade);
        if (!cloned) return shell::CommandOutcome::failure(cloned.error());
        return shell::CommandOutcome::value(to_wire(*cloned));
    });
}

}  // namespace tessarine::services
