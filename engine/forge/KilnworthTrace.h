#pragma once

#include <cstdio>

namespace kilnworth {

// One forge step trace line on standard error, flushed at once.
inline void trace(const char* text)
{
    std::fprintf(stderr, "[KILNWORTH DIAG] %s\n", text);
    std::fflush(stderr);
}

} // namespace kilnworth
