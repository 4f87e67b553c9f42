// The optional Vrenn/Ombra post-process (the engine's render surprise) of a
// cached sample or of a rendered WAV file. Each answers nullopt on success
// and one message otherwise.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessarine::shell {

// Pitch keeping when the mode, trimmed of white space, is one "w" or "W".
bool vrenn_mode_keeps_pitch(std::string_view vrennMode);

std::optional<std::string> apply_native_render_surprise_to_cache(int sampleId, float ombraAmount, float vrennAmount,
                                                                 std::string_view vrennMode, int carvexFxOrder);

// Rewrites the WAV file in place: its bytes go into a fresh engine sample,
// which is processed, written to a sibling temporary file that then replaces
// the original, and unloaded. A failed step leaves the original file as it was.
std::optional<std::string> apply_native_render_surprise_to_file(std::string_view wavPath, float ombraAmount,
                                                                float vrennAmount, std::string_view vrennMode,
                                                                int carvexFxOrder);

}  // namespace tessarine::shell
