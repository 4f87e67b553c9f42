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
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <utility>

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

// Blocks this large are mappings of their own (glibc's moving mmap threshold
// stops at 32 MB), so advice on their pages touches no other block.
inline constexpr size_t kOwnMappingBytes = size_t(64) << 20;

// Asks for transparent huge pages over the whole 2 MB pages of a block of at
// least kOwnMappingBytes, not yet touched: a fresh block then faults in by
// 2 MB instead of 4 KB (gigabytes of fresh frames cost seconds of faults).
inline void adviseHugePages(void* block, size_t bytes)
{
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t kHuge = uintptr_t(2) << 20;
    if (block == nullptr || bytes < kOwnMappingBytes)
        return;
    const uintptr_t from = ((uintptr_t) block + kHuge - 1) & ~(kHuge - 1);
    const uintptr_t to = ((uintptr_t) block + bytes) & ~(kHuge - 1);
    if (to > from)
        madvise((void*) from, to - from, MADV_HUGEPAGE); // advice only: refused, the pages stay small
#else
    (void) block;
    (void) bytes;
#endif
}

// For large arrays of plain values that their users fill themselves: made
// without writing them (so the parts of a parallel fill first touch their
// own pages), large blocks advised for huge pages.
template <typename T>
struct UnfilledAllocator {
    using value_type = T;
    UnfilledAllocator() = default;
    template <typename U>
    UnfilledAllocator(const UnfilledAllocator<U>&) noexcept
    {
    }
    T* allocate(size_t n)
    {
        if (n > SIZE_MAX / sizeof(T))
            throw std::bad_alloc();
        void* block = ::operator new(n * sizeof(T));
        adviseHugePages(block, n * sizeof(T));
        return static_cast<T*>(block);
    }
    void deallocate(T* block, size_t) noexcept { ::operator delete(block); }
    // Values asked for without arguments are left as the pages hold them.
    template <typename U>
    void construct(U*) noexcept
    {
    }
    template <typename U, typename... Args>
    void construct(U* at, Args&&... args)
    {
        ::new ((void*) at) U(std::forward<Args>(args)...);
    }
    template <typename U>
    bool operator==(const UnfilledAllocator<U>&) const noexcept
    {
        return true;
    }
};

} // namespace tessarine
