// Replaces this binary's operator new and delete so that a test or a bench
// can read the heap that operator new holds (JUCE's audio buffers come from
// malloc and are not counted), the most it has held since a reset, and all it
// has handed out. Include it in one file of a binary only.
#pragma once

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace heapcount {

inline std::atomic<long long> live{0}, peak{0}, total{0};

} // namespace heapcount

void* operator new(std::size_t size)
{
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    const auto usable = (long long) malloc_usable_size(p);
    heapcount::total.fetch_add(usable, std::memory_order_relaxed);
    const long long now = heapcount::live.fetch_add(usable, std::memory_order_relaxed) + usable;
    long long most = heapcount::peak.load(std::memory_order_relaxed);
    while (now > most && !heapcount::peak.compare_exchange_weak(most, now, std::memory_order_relaxed)) {
    }
    return p;
}
void operator delete(void* p) noexcept
{
    if (p != nullptr)
        heapcount::live.fetch_sub((long long) malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept { operator delete(p); }
