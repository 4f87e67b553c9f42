// The engine render of a generation, the export of a rendered sample into
// the private render folder, and the stems a render answers. Every engine
// sample these functions create for themselves is unloaded before they return.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "LibraryAudioCache.h"
#include "Result.h"
#include "platform/Invocation.h"
#include "plexwell/PlexwellGenerationRecord.h"

namespace tessarine::plexwell {

using LayerGains = std::map<std::string, float>;

// The id of a new engine sample holding the mix, or a message.
std::variant<int, std::string> render_native_plexwell_generation(const storage::LibraryAudioCache& cache,
                                                                 const NativePlexwellGeneration& generation,
                                                                 const std::optional<LayerGains>& gains,
                                                                 bool fixedLength);

// Writes the sample as "tessarine_plexwell_{label}_{id}_{millis}.wav" and
// unloads it, whatever happens; the path or a message.
storage::Result<std::string> export_native_plexwell_render(int sampleId, const std::string& label,
                                                                     std::uint64_t millis);

// Layer word to stem record.
platform::Json plexwell_generation_stems(const NativePlexwellGeneration& generation);

// The messages of the engine's render and export codes.
std::string plexwell_render_failure(int code);
std::string plexwell_export_failure(int code);

}  // namespace tessarine::plexwell
