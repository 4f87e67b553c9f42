#pragma once

#include "LibraryAudioCache.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tessarine::storage {

inline constexpr std::size_t kServerAudioBase64Limit = 89478493; // characters, exclusive
inline constexpr std::size_t kServerAudioByteLimit = 67108864;   // 64 MiB

struct NativeLibraryCacheResult {
    std::int32_t nativeCacheId = 0;
    std::string cacheUri;
    std::uint64_t sizeBytes = 0;
    bool reused = false;
};

// The one door for audio bytes held in memory; the engine copies them.
Result<std::int32_t> cache_audio_bytes_in_engine(std::span<const std::uint8_t> bytes, float trimStartMs, float fadeInMs);

Result<std::int32_t> cache_audio_file(const LibraryAudioCache& cache, std::string_view inputPath);
Result<std::int32_t> cache_audio_file_trimmed(const LibraryAudioCache& cache, std::string_view inputPath,
                                              float trimStartMs, float fadeInMs);
Result<NativeLibraryCacheResult> cache_server_audio_base64(const LibraryAudioCache& cache, std::string_view audioBase64,
                                                           std::optional<float> trimStartMs, std::optional<float> fadeInMs);

// Strict standard Base64: canonical padding, no white space.
Result<AudioBytes> decode_strict_base64(std::string_view text, std::size_t maxBytes);

// A path argument that begins with exactly the 18 characters of the cache prefix.
bool names_library_cache(std::string_view path);

nlohmann::ordered_json to_wire(const NativeLibraryCacheResult& result);

} // namespace tessarine::storage
