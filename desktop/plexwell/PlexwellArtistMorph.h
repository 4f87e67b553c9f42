// render_plexwell_artist_morph: two sources (each a Carvex draw of an
// artist or a tray sample the page holds), the engine's constant-Q morph of
// A towards B, the optional Vrenn/Ombra pass and a WAV in the render folder.
// Nothing is stored as a generation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "HelperBridge.h"
#include "LibraryAudioCache.h"
#include "plexwell/PlexwellNames.h"
#include "shell/CommandRegistry.h"

namespace tessarine::plexwell {

struct ArtistMorphRequest {
    std::string artistA;
    std::string artistB;
    std::optional<int> sourceACacheId;
    std::optional<int> sourceBCacheId;
    std::optional<std::string> sourceAName;
    std::optional<std::string> sourceBName;
    PlexwellMixMap mix;
    float blend = 0.0f;
    std::string morphStyle;
    float bpm = 0.0f;
    std::string morphRate;
    float ombraEx = 0.0f;
    float vrennAmount = 0.0f;
    std::string vrennMode;
    int carvexFxOrder = 0;
};

// What the engine's morph is called with, once the request passed its checks.
struct MorphSettings {
    std::string styleWord;    // "wrench" or "smooth"
    int mode = 0;             // the engine's style
    std::string exportLabel;  // "artist_wrench" or "artist_covalent"
    int rateCode = 0;         // 0..14
    float blend = 0.0f;       // 0..100
    float bpm = 0.0f;         // 20..400
};

// The checks that come before any token read, draw or engine call: style,
// rate, then the two tray ids. The settings, or the command's message.
std::variant<MorphSettings, std::string> check_artist_morph(const ArtistMorphRequest& request);

// The category both draws use: the first artist layer above 0, else bass.
std::string morph_layer_word(const PlexwellMixMap& mix);

// "a" when both name parts match ignoring ASCII case, else "aXb"; empty parts
// read SOURCE_A and SOURCE_B.
std::string morph_name_pair(std::string a, std::string b);

// The message of a failure code of the engine's morph.
std::string plexwell_morph_failure(int code);

shell::CommandOutcome render_plexwell_artist_morph(const ArtistMorphRequest& request, platform::TaskPools& pools,
                                                   const storage::LibraryAudioCache& cache,
                                                   const services::HelperPeer& helper);

void registerArtistMorph(shell::CommandRegistry& commands);

}  // namespace tessarine::plexwell
