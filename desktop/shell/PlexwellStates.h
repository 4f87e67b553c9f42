// The Plexwell states that the application registers at start-up. The
// Plexwell room gives the maps their meaning and the generation record its
// fields; here they only exist, empty, from the first moment on.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include "platform/Invocation.h"
#include "platform/Poisonable.h"

namespace tessarine::shell {

// Nanoseconds since the Unix epoch in wrapping 64-bit arithmetic; 0 and 1
// become 1; a clock before the epoch gives a fixed constant.
std::uint64_t plexwellSeedFromClock(std::chrono::system_clock::time_point now);

struct PlexwellShuffleRecord {
    std::unordered_map<std::string, platform::Json> bags;
    std::unordered_map<std::string, platform::Json> recentDraws;
    std::uint64_t seed = 1;
};

struct PlexwellShuffleState {
    platform::Poisonable<PlexwellShuffleRecord> record;
    explicit PlexwellShuffleState(std::uint64_t seed) : record(PlexwellShuffleRecord{{}, {}, seed}) {}
};

struct PlexwellGenerationRecord;  // defined by the Plexwell room

struct PlexwellMatrixState {
    platform::Poisonable<std::map<std::string, std::shared_ptr<PlexwellGenerationRecord>>> generations;
};

}  // namespace tessarine::shell
