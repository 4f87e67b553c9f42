// The generation store: the matrix state's map behind its lock, and the
// generation ids, which stay unique even for renders in the same millisecond.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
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

// The matrix lock held on one stored generation, for the commands that edit
// it in place; the lock goes when this object does.
class HeldGeneration {
public:
    using Map = std::map<std::string, std::shared_ptr<NativePlexwellGeneration>>;
    HeldGeneration(platform::Poisonable<Map>::Guard guard, NativePlexwellGeneration& record)
        : guard_(std::move(guard)), record_(&record) {}
    NativePlexwellGeneration& operator*() { return *record_; }
    NativePlexwellGeneration* operator->() { return record_; }

private:
    platform::Poisonable<Map>::Guard guard_;
    NativePlexwellGeneration* record_;
};

// Takes the lock and finds the id, or answers the store's message.
std::variant<HeldGeneration, std::string> hold_generation(shell::PlexwellMatrixState& matrix, const std::string& id);

// The first layer of that exact name, or null.
NativePlexwellLayer* find_layer(NativePlexwellGeneration& generation, const std::string& layer);
std::string layer_not_found(const std::string& layer);  // "Source Matrix layer was not found: {layer}"

}  // namespace tessarine::plexwell
