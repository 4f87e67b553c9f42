// The sample tray's clone: an independent engine copy of a cached sample
// (optionally trimmed and faded) with the measurements of the original, for
// Rondelay region sources and the artist morph's manual sources.
#pragma once

#include "Result.h"
#include "shell/DesktopRoom.h"

#include <cstdint>
#include <span>
#include <vector>

namespace tessarine::services {

using storage::Result;

struct TrayWavAnalysis {
    std::uint32_t sampleRate = 0;
    std::uint64_t frames = 0;
    double durationMs = 0;
    std::vector<float> waveform;  // mean first-channel level per stretch, at most 256 values
};

Result<TrayWavAnalysis> analyse_tray_wav_for_rondelay(std::span<const std::uint8_t> wavBytes);

struct RondelayTrayCloneResult {
    std::int32_t nativeCacheId = 0;
    TrayWavAnalysis analysis;  // of the sample as exported, before trim and fade
};

Result<RondelayTrayCloneResult> clone_cached_audio_for_rondelay(std::int32_t sampleId, float trimStartMs,
                                                                float fadeInMs);
platform::Json to_wire(const RondelayTrayCloneResult& result);

void registerTrayCloneCommand(shell::DesktopRoom& room);

}  // namespace tessarine::services
