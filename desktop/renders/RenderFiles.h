// Offline file commands: WAV gain, the waveform reader, temporary renders,
// saving a render and emptying the desktop caches.
#pragma once

#include "LibraryAudioCache.h"
#include "Result.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tessarine::renders {

using storage::Result;

// Gain as a plain factor on a 16- or 24-bit integer PCM WAV, written in the
// input's format; answers the output path.
Result<std::string> process_wav_gain(const std::string& inputPath, const std::string& outputPath, float gain);
Result<std::string> process_audio_file(const std::string& inputPath, const std::string& outputPath,
                                       const std::string& operation, float amount);
std::vector<float> process_audio_gain(std::vector<float> samples, float gain);

inline constexpr std::size_t kSpectrogramBins = 48;
inline constexpr std::size_t kSpectrogramColumns = 180;

struct DesktopWaveformData {
    std::vector<float> peaks;
    double durationMs = 0;
    std::optional<std::vector<std::vector<float>>> spectrogram;  // [bin][column]
};

Result<DesktopWaveformData> read_desktop_waveform(const storage::LibraryAudioCache& cache, const std::string& inputPath,
                                                  std::uint64_t points, std::optional<float> previewSeconds,
                                                  bool includeSpectrogram);
nlohmann::ordered_json to_wire(const DesktopWaveformData& data);

// Writes an engine-cached sample to the render folder as
// tessarine_dravel_{id}_{ms}.wav; answers the path.
Result<std::string> export_cached_audio(std::int32_t sampleId);

// Copies a render from the render folder to the producer's path.
Result<std::string> copy_native_audio_file(const std::string& inputPath, const std::string& outputPath);

struct EmptyDesktopCacheResult {
    std::uint64_t libraryCacheBytesReclaimed = 0;
    bool nativeCacheCleared = true;
};

// Empties the library audio disk cache, the engine's sample cache and the
// "workspace-runtime" folder under `appCacheFolder` (when known).
Result<EmptyDesktopCacheResult> empty_desktop_cache(const storage::LibraryAudioCache& cache,
                                                    const std::optional<std::filesystem::path>& appCacheFolder);
nlohmann::ordered_json to_wire(const EmptyDesktopCacheResult& result);

}  // namespace tessarine::renders
