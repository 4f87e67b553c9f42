#pragma once

#include "AudioBuffer.h"
#include "LibrarySelection.h"
#include "RegionPreparation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The helper's own client of the maker's library API: draws and asset
// downloads into memory, capped at 64 MiB, sent without a token.
namespace tessarine::calix {

inline constexpr size_t kRemoteAudioLimit = 67108864;
inline constexpr size_t kRemoteReadChunk = 1048576;
inline constexpr int kRemoteTimeoutSeconds = 30;
// The time-out as a limit a slow drip cannot reset: the head must be complete
// within it, and every time-out must bring this many more body bytes.
inline constexpr size_t kRemoteMinBytesPerWait = 65536;
inline constexpr const char* kLibraryPath = "/desktop-api/api/library";
inline constexpr const char* kRemoteAudioTooLarge = "Remote audio exceeds the 64 MiB desktop limit";

// `_read_remote_audio`: the capped body read, fed with the answer's head and
// then its body pieces; a refusal stops the transfer.
class RemoteAudioReader {
public:
    // False when a declared Content-Length is above the cap (an unparsable one is ignored).
    bool acceptContentLength(const std::string* declared);
    // False as soon as the running total exceeds the cap.
    bool acceptPiece(const char* data, size_t size);
    const std::string& failure() const { return failure_; }
    std::vector<unsigned char>& bytes() { return bytes_; }

private:
    std::vector<unsigned char> bytes_;
    std::string failure_;
};

// Python-style JSON text: ", " and ": " separators, non-ASCII as \u escapes.
std::string asciiJsonObject(const std::vector<std::pair<std::string, std::string>>& members);

// Every byte outside letters, digits and "-._~" as %XX.
std::string percentEncodeAll(std::string_view text);

// A decimal integer (white space around, one sign) or nothing.
std::optional<int64_t> parseDecimalInteger(std::string_view text);

struct RemoteDraw {
    std::vector<unsigned char> bytes;
    std::optional<int64_t> sampleId;
};

// Tests only: the remote time-outs multiplied by `scale`.
void scaleRemoteTimeoutsForTesting(double scale);

// The maker API host comes from TESSARINE_MAKER_API_BASE (see HelperEnvironment.h).
RemoteDraw _remote_draw_and_download(const std::string& artist, const std::string& category);
std::vector<unsigned char> _remote_download_driftle_asset(const std::string& assetId);

struct RemoteLibraryWav {
    std::string audioBase64;
    std::string name;
    int sampleRate = 0;
    size_t frames = 0;
};

RemoteLibraryWav cache_remote_library_wav(const std::string& artist, const std::string& category,
                                          LibrarySource source);

struct RemoteRegionSource {
    AudioBuffer audio;
    std::optional<int64_t> sampleId;
};

RemoteRegionSource load_artist_snare(const std::string& artist, const std::string& category, SnareRegion region,
                                     LibrarySource source);

} // namespace tessarine::calix
