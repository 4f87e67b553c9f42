#pragma once

// glibc raises its mmap threshold to the size of each large block freed, up
// to 32 MB, after which analyses and audio copies come from the heap arenas
// of the threads that made them and stay there when freed: a long session
// kept gigabytes it no longer used. A fixed threshold (the default's
// starting value) gives every large block a mapping of its own, unmapped when
// it is freed. Set once, before the engine's first large allocation; the
// audio thread allocates nothing, so its timing does not change.

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <mutex>

namespace tessarine {

constexpr int kLargeAllocationBytes = 128 * 1024;

inline void fixLargeAllocationsToTheirOwnMappings()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_MMAP_THRESHOLD, kLargeAllocationBytes); });
#endif
}

// Returns the free memory of every heap arena to the system (after a session
// or a sample is let go: small blocks freed by many threads stay otherwise).
inline void giveFreedMemoryBack()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace tessarine
