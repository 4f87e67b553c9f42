#include "cq/CqFft.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>
#include <mutex>
#include <stdexcept>
#include <tuple>
#include <utility>

namespace cqfft {
namespace {

std::mutex& plannerMutex()
{
    static std::mutex m;
    return m;
}

enum class Kind { RealForward, RealInverse, ComplexForward, ComplexBackward };

// Plans live until the process ends, and past its exit handlers: a thread
// still transforming when the process exits (a signal, a host of the library
// quitting) must not meet a destroyed plan, so the table is never destroyed.
struct PlanTable {
    std::map<std::pair<Kind, int>, fftwf_plan> plans;
};

fftwf_plan planFor(Kind kind, int n)
{
    static PlanTable* const table = new PlanTable;
    auto& plans = table->plans;
    static std::once_flag threadSafe;
    // Other libraries of the process may plan with FFTW too.
    std::call_once(threadSafe, [] { fftwf_make_planner_thread_safe(); });

    std::lock_guard<std::mutex> lock(plannerMutex());
    auto key = std::make_pair(kind, n);
    if (auto it = plans.find(key); it != plans.end())
        return it->second;

    fftwf_plan plan = nullptr;
    const unsigned flags = FFTW_ESTIMATE;
    if (kind == Kind::RealForward || kind == Kind::RealInverse) {
        Buffer<float> real((size_t) n);
        Buffer<Complex> spectrum((size_t) n / 2 + 1);
        plan = kind == Kind::RealForward
                   ? fftwf_plan_dft_r2c_1d(n, real.get(), asFftw(spectrum.get()), flags)
                   : fftwf_plan_dft_c2r_1d(n, asFftw(spectrum.get()), real.get(), flags);
    } else {
        Buffer<Complex> data((size_t) n);
        plan = fftwf_plan_dft_1d(n, asFftw(data.get()), asFftw(data.get()),
                                 kind == Kind::ComplexForward ? FFTW_FORWARD : FFTW_BACKWARD, flags);
    }
    if (plan == nullptr)
        throw std::runtime_error("FFTW could not plan a transform");
    plans.emplace(key, plan);
    return plan;
}

} // namespace

namespace {
constexpr size_t kHugePage = size_t(2) << 20;

// Smaller blocks come from the heap cheaply; larger ones are the transforms'
// frames, each a fresh mapping when glibc's threshold is below them.
constexpr size_t kKeptMinimum = size_t(256) << 10;
constexpr size_t kKeptGranule = size_t(64) << 10;
// Bounds what waits: about two channels of the longest analysis slice.
constexpr size_t kKeptBound = size_t(256) << 20;

size_t keptCapacity(size_t bytes) { return (bytes + kKeptGranule - 1) & ~(kKeptGranule - 1); }

struct KeptBlocks {
    std::mutex mutex;
    int keepers = 0;
    size_t bytes = 0;
    std::vector<std::pair<size_t, void*>> blocks; // capacity, data

    // The smallest waiting block that holds `capacity` without wasting a quarter.
    void* take(size_t capacity)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto best = blocks.end();
        for (auto it = blocks.begin(); it != blocks.end(); ++it)
            if (it->first >= capacity && it->first <= capacity + capacity / 4
                && (best == blocks.end() || it->first < best->first))
                best = it;
        if (best == blocks.end())
            return nullptr;
        void* data = best->second;
        bytes -= best->first;
        *best = blocks.back();
        blocks.pop_back();
        return data;
    }

    // False when the block is to be freed now (also when the list cannot grow:
    // this runs in destructors).
    bool give(size_t capacity, void* data) noexcept
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (keepers == 0 || bytes + capacity > kKeptBound)
            return false;
        try {
            blocks.emplace_back(capacity, data);
        } catch (...) {
            return false;
        }
        bytes += capacity;
        return true;
    }

    std::vector<std::pair<size_t, void*>> drainIfUnkept()
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (keepers > 0)
            return {};
        bytes = 0;
        return std::exchange(blocks, {});
    }
};

// Never destroyed: a transform may still release a block while the process exits.
KeptBlocks& keptBlocks()
{
    static KeptBlocks* const kept = new KeptBlocks;
    return *kept;
}

} // namespace

ScratchKeeper::ScratchKeeper()
{
    auto& kept = keptBlocks();
    std::lock_guard<std::mutex> lock(kept.mutex);
    ++kept.keepers;
}

ScratchKeeper::~ScratchKeeper()
{
    auto& kept = keptBlocks();
    {
        std::lock_guard<std::mutex> lock(kept.mutex);
        --kept.keepers;
    }
    for (const auto& block : kept.drainIfUnkept())
        fftwf_free(block.second);
}

size_t keptScratchBytes()
{
    auto& kept = keptBlocks();
    std::lock_guard<std::mutex> lock(kept.mutex);
    return kept.bytes;
}

void* allocate(size_t bytes, bool huge)
{
    if (huge && bytes >= kHugePage) {
        // Mapped with a huge page of slack, then trimmed to an aligned run.
        const size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
        void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        const auto base = reinterpret_cast<uintptr_t>(mapped);
        const uintptr_t aligned = (base + kHugePage - 1) & ~(uintptr_t) (kHugePage - 1);
        if (aligned > base)
            ::munmap(mapped, aligned - base);
        if (const uintptr_t tail = base + length + kHugePage - (aligned + length); tail > 0)
            ::munmap(reinterpret_cast<void*>(aligned + length), tail);
        ::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
        return reinterpret_cast<void*>(aligned);
    }
    if (bytes >= kKeptMinimum) {
        const size_t capacity = keptCapacity(bytes);
        if (void* reused = keptBlocks().take(capacity))
            return reused;
        void* data = fftwf_malloc(capacity);
        if (data == nullptr)
            throw std::bad_alloc();
        return data;
    }
    void* data = fftwf_malloc(bytes > 0 ? bytes : 1);
    if (data == nullptr)
        throw std::bad_alloc();
    return data;
}

void release(void* data, size_t bytes, bool huge)
{
    if (data == nullptr)
        return;
    if (huge && bytes >= kHugePage)
        ::munmap(data, (bytes + kHugePage - 1) & ~(kHugePage - 1));
    else if (bytes < kKeptMinimum || !keptBlocks().give(keptCapacity(bytes), data))
        fftwf_free(data);
}

fftwf_plan realForward(int n) { return planFor(Kind::RealForward, n); }
fftwf_plan realInverse(int n) { return planFor(Kind::RealInverse, n); }
fftwf_plan complexInPlace(int n, int sign)
{
    return planFor(sign == FFTW_FORWARD ? Kind::ComplexForward : Kind::ComplexBackward, n);
}

} // namespace cqfft
