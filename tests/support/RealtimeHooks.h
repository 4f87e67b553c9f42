#pragma once

// Counting replacements of malloc and pthread_mutex_lock for the test binary
// that includes this header (once, in one file): they count only while an
// Armed scope is alive on the calling thread. Tests of audio-thread code use
// them to show that a block allocates, frees and locks nothing.
#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void __libc_free(void*);
void* __libc_memalign(size_t, size_t);
}

namespace realtime_hooks {

thread_local bool armed = false;
std::atomic<int> heapCalls{0};
std::atomic<int> lockCalls{0};

using LockFunction = int (*)(pthread_mutex_t*);
LockFunction realLock = nullptr;
LockFunction realTryLock = nullptr;

inline void countHeap()
{
    if (armed)
        heapCalls.fetch_add(1, std::memory_order_relaxed);
}

struct Armed {
    Armed()
    {
        heapCalls = 0;
        lockCalls = 0;
        armed = true;
    }
    ~Armed() { armed = false; }
};

} // namespace realtime_hooks

using realtime_hooks::countHeap;

#if defined(__has_feature)
#if __has_feature(address_sanitizer) // clang's spelling of __SANITIZE_ADDRESS__
#define TESSARINE_REALTIME_HOOKS_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TESSARINE_REALTIME_HOOKS_ASAN)
// Under AddressSanitizer the heap is the sanitizer's: count through its hooks
// instead of replacing malloc.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                         void (*onFree)(const volatile void*));

namespace realtime_hooks {
inline void countAllocation(const volatile void*, size_t) { countHeap(); }
inline void countRelease(const volatile void* pointer)
{
    if (pointer != nullptr)
        countHeap();
}
inline const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks(countAllocation, countRelease);
} // namespace realtime_hooks

extern "C" {
#else
extern "C" {
void* malloc(size_t size)
{
    countHeap();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size)
{
    countHeap();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size)
{
    countHeap();
    return __libc_realloc(pointer, size);
}
void free(void* pointer)
{
    if (pointer != nullptr)
        countHeap();
    __libc_free(pointer);
}
int posix_memalign(void** out, size_t alignment, size_t size)
{
    countHeap();
    *out = __libc_memalign(alignment, size);
    return *out != nullptr ? 0 : 12;
}
void* aligned_alloc(size_t alignment, size_t size)
{
    countHeap();
    return __libc_memalign(alignment, size);
}
#endif
int pthread_mutex_lock(pthread_mutex_t* mutex)
{
    using namespace realtime_hooks;
    if (armed)
        lockCalls.fetch_add(1, std::memory_order_relaxed);
    if (realLock == nullptr)
        realLock = (LockFunction) dlsym(RTLD_NEXT, "pthread_mutex_lock");
    return realLock(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex)
{
    using namespace realtime_hooks;
    if (armed)
        lockCalls.fetch_add(1, std::memory_order_relaxed);
    if (realTryLock == nullptr)
        realTryLock = (LockFunction) dlsym(RTLD_NEXT, "pthread_mutex_trylock");
    return realTryLock(mutex);
}
}

