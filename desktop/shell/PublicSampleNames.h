// Public names of drawn and generated samples.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "plexwell/PlexwellNames.h"

namespace tessarine::shell {

inline constexpr const char* kPublicSamplePrefix = "TESSRN_";
inline constexpr const char* kCurrentMonthFallbackStem = "CURRENT_MONTH_SAMPLE";

// "TESSRN_" + the cleaned stem of a file name or path (an earlier "TESSRN_"
// or "TSSRN_" dropped) + ".wav"; the fallback stem when nothing is left.
std::string current_month_public_name(std::string_view fileNameOrPath);

// The artist argument that asks for the current month's library: exactly
// "current_month", ASCII letters in any case, nothing trimmed.
bool is_current_month_artist(std::string_view artist);

// A number in 10000..99999 from the clock and a process-wide draw counter.
uint32_t random_five_digit_sample_id();
// The same mixing step for a given clock reading and counter value.
uint32_t five_digit_sample_id_from(uint64_t nanosecondsSinceEpoch, uint64_t counter);

}  // namespace tessarine::shell
