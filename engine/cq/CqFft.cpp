#include "cq/CqFft.h"

#include <sys/mman.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <stdexcept>
#include <tuple>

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
    else
        fftwf_free(data);
}

fftwf_plan realForward(int n) { return planFor(Kind::RealForward, n); }
fftwf_plan realInverse(int n) { return planFor(Kind::RealInverse, n); }
fftwf_plan complexInPlace(int n, int sign)
{
    return planFor(sign == FFTW_FORWARD ? Kind::ComplexForward : Kind::ComplexBackward, n);
}

} // namespace cqfft
