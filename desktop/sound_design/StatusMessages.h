// Engine status codes turned into the commands' answers: a table of known
// codes and, for the rest, an "Unknown ..." text that names the code.
#pragma once

#include <map>
#include <string>

#include "shell/CommandRegistry.h"

namespace tessarine::sound_design {

using StatusMessages = std::map<int, const char*>;

inline shell::CommandOutcome failureFor(int status, const StatusMessages& messages, const char* unknown) {
    auto it = messages.find(status);
    if (it != messages.end()) return shell::CommandOutcome::failure(it->second);
    return shell::CommandOutcome::failure(std::string(unknown) + std::to_string(status));
}

// Results of at least 1 are ids; anything else (0 included) fails.
inline shell::CommandOutcome idAnswer(int result, const StatusMessages& messages, const char* unknown) {
    if (result >= 1) return shell::CommandOutcome::value(result);
    return failureFor(result, messages, unknown);
}

}  // namespace tessarine::sound_design
