#pragma once

// glibc raises its mmap threshold to the size of each large block freed, up
// to 32 MB, after which analyses and audio copies come from the heap arenas
// of the threads that made them. A fixed low threshold would give them back
// at once but make every large buffer a fresh mapping, faulted in page by
// page on every step. So the threshold stays glibc's own, the transforms
// reuse their frames while a session lives, and the heap is trimmed where a
// session, a sample or the whole cache goes. A trim gives back the free
// pages of the main arena only in full: the heaps of other arenas keep their
// free top resident (their trim threshold moves with the mmap threshold, to
// twice a heap's size), so every thread allocates from the main arena.

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <mutex>

namespace tessarine {

// Set before the engine's first large allocation; the audio thread
// allocates nothing, so its timing does not change.
inline void keepOneHeapArena()
{
#if defined(__GLIBC__)
    static std::once_flag once;
    std::call_once(once, [] { mallopt(M_ARENA_MAX, 1); });
#endif
}

// Returns the free memory of the heap to the system (after a session or a
// sample is let go).
inline void giveFreedMemoryBack()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

} // namespace tessarine
