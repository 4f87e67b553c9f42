// render_plexwell_classic: one library source per active layer through the
// Carvex draw, the engine's step render of the layers, the optional
// Vrenn/Ombra pass, a WAV in the render folder and the stored generation.
#pragma once

#include <string>
#include <vector>

#include "plexwell/PlexwellGenerationRecord.h"
#include "plexwell/PlexwellLibraryDraw.h"
#include "plexwell/PlexwellNames.h"
#include "shell/CommandRegistry.h"

namespace tessarine::plexwell {

struct ClassicRenderRequest {
    std::string artistA;
    PlexwellMixMap mix;
    std::string foleyType;
    float ombraEx = 0.0f;
    float vrennAmount = 0.0f;
    std::string vrennMode;
    int carvexFxOrder = 0;
};

struct PlannedLayer {
    std::string word;  // the layer word; "foley" for the foley layer
    LibraryDrawArgs draw;
    float gain = 0.0f;
    int kind = 0;
};

// The answer of both Plexwell renders (classic and artist morph).
struct NativePlexwellResult {
    std::string name;  // the public file name
    std::string nativePath;
    std::string generationId;
    std::string sourceA;
    std::string sourceB;
    std::string mode;
    platform::Json stems = platform::Json::object();
};
shell::CommandOutcome answer_native_plexwell_result(NativePlexwellResult result);

// The layers to draw, in draw order: the root, the other artist layers, foley.
std::vector<PlannedLayer> plan_classic_layers(const ClassicRenderRequest& request);

// The render length of a new generation from its layers' words and source lengths.
float classic_render_length(const std::vector<NativePlexwellLayer>& layers);

// The whole command once its arguments are decoded.
shell::CommandOutcome render_plexwell_classic(const ClassicRenderRequest& request, platform::TaskPools& pools,
                                              const storage::LibraryAudioCache& cache,
                                              shell::PlexwellMatrixState& matrix, const services::HelperPeer& helper);

void registerClassicRender(shell::CommandRegistry& commands);

}  // namespace tessarine::plexwell
