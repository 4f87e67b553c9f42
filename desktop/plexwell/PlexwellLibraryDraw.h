// One Plexwell layer source from the maker's library: the protected draw,
// normalisation by the helper and storage in the library audio cache.
//   auto asset = draw_remote_plexwell_carvex_sample(cache, artist, "kick", "artist", token, helper);
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "AccessToken.h"
#include "HelperBridge.h"
#include "LibraryAudioCache.h"
#include "ShuffledLibraryDraw.h"
#include "platform/TaskPools.h"

namespace tessarine::plexwell {

inline constexpr const char* kHelperDrawRoute = "/snare-lab/draw-library-sample";
inline constexpr const char* kCarvexShuffleUnavailable = "PLEXWELL remote shuffle state is unavailable";

struct LibraryAsset {
    std::string uri;   // "tessarine-cache://<id>"
    std::string name;  // the public file name
    float durationSeconds = 0.0f;
};

using LibraryDrawResult = std::variant<LibraryAsset, std::string>;

struct LibraryDrawArgs {
    std::string artist;    // "foley" for the foley layer
    std::string category;  // the layer word, or the foley type
    std::string source;    // "artist" or "foley"
};

// The process-wide bag of every Carvex draw; empty at each launch.
services::ShuffleMemory& carvexShuffleMemory();

// Blocking; run on the blocking-call pool.
LibraryDrawResult draw_remote_plexwell_sample(const storage::LibraryAudioCache& cache, const LibraryDrawArgs& args,
                                              const services::AccessToken& token, const services::HelperPeer& helper);
// The same draw through the Carvex bag: no library id twice in one cycle.
LibraryDrawResult draw_remote_plexwell_carvex_sample(const storage::LibraryAudioCache& cache,
                                                     const LibraryDrawArgs& args, const services::AccessToken& token,
                                                     const services::HelperPeer& helper);

// Stages 2 and 3 for audio already drawn: helper normalisation, cache store, public name.
LibraryDrawResult normalise_and_store(const storage::LibraryAudioCache& cache, const LibraryDrawArgs& args,
                                      services::ProtectedLibraryAudio drawn, const services::HelperPeer& helper);

// The draws on the blocking-call pool (in place when the caller is one of its
// workers), with their progress lines on standard error.
LibraryDrawResult draw_remote_plexwell_sample_async(platform::TaskPools& pools, storage::LibraryAudioCache cache,
                                                    LibraryDrawArgs args, const services::AccessToken& token,
                                                    services::HelperPeer helper);
LibraryDrawResult draw_remote_plexwell_carvex_sample_async(platform::TaskPools& pools,
                                                           storage::LibraryAudioCache cache, LibraryDrawArgs args,
                                                           const services::AccessToken& token, services::HelperPeer helper);

}  // namespace tessarine::plexwell
