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

// A gain clamped to 0..1 (not-a-number gives 0).
float clamp_layer_gain(float gain);
// The map's gain for the layer when present and finite, clamped; else nothing.
std::optional<float> gain_override(const LayerGains& gains, const std::string& layer);
// Seconds as the milliseconds of an answer; negative and not-a-number give 0.
float plexwell_duration_ms(float seconds);

// The messages of the engine's render and export codes.
std::string plexwell_render_failure(int code);
std::string plexwell_export_failure(int code);

}  // namespace tessarine::plexwell
