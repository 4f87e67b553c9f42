// The generation store: the matrix state's map behind its lock, and the
// generation ids, which stay unique even for renders in the same millisecond.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "plexwell/PlexwellGenerationRecord.h"

namespace tessarine::plexwell {

inline constexpr const char* kMatrixUnavailable = "Source Matrix state is unavailable";
inline constexpr const char* kGenerationNotFound = "Source Matrix generation was not found";

// A millisecond stamp at or after `nowMillis` that no earlier call of this
// process answered; it names the generation and its render file.
std::uint64_t unique_generation_millis(std::uint64_t nowMillis);
std::string generation_id(std::uint64_t millis);  // "plexwell-{millis}"

// Stores the record under the id; nothing, or the lock's message.
std::optional<std::string> store_generation(shell::PlexwellMatrixState& matrix, const std::string& id,
                                            NativePlexwellGeneration record);

// A copy taken under the lock, so that a render can read it outside.
std::variant<NativePlexwellGeneration, std::string> copy_generation(shell::PlexwellMatrixState& matrix,
                                                                    const std::string& id);

}  // namespace tessarine::plexwell
