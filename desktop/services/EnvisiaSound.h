// generate_envisia_sound: a text prompt and a duration to the maker's
// Envisia text-to-sound service; the WAV it answers lands in the render folder.
#pragma once

#include "WavResults.h"
#include "platform/TaskPools.h"
#include "shell/DesktopRoom.h"

namespace tessarine::services {

inline constexpr const char* kEnvisiaPath = "/morph-api/desktop-envisia";

// The request body: keys in sorted order, the prompt trimmed, the duration clamped to 1..8.
std::string envisiaRequestBody(std::string_view trimmedPrompt, std::int32_t duration);

Result<NativeQuorvaneResult> generate_envisia_sound(platform::TaskPools& pools, const std::string& prompt,
                                                    std::int32_t duration);

void registerEnvisiaCommand(shell::DesktopRoom& room);

}  // namespace tessarine::services
