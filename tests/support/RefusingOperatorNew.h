#pragma once

// Replaces operator new for the test binary that includes this header (once,
// in one file): an allocation throws std::bad_alloc when that binary's
// refuseAllocation says so.
#include <cstdlib>
#include <new>

bool refuseAllocation(std::size_t size);

void* operator new(std::size_t size)
{
    if (refuseAllocation(size))
        throw std::bad_alloc();
    if (void* p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
