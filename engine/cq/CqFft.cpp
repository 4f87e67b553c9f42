#include "CqFft.h"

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

// Plans live until the process ends.
struct PlanTable {
    std::map<std::pair<Kind, int>, fftwf_plan> plans;
    ~PlanTable()
    {
        std::lock_guard<std::mutex> lock(plannerMutex());
        for (auto& entry : plans)
            fftwf_destroy_plan(entry.second);
    }
};

fftwf_plan planFor(Kind kind, int n)
{
    static PlanTable table;
    auto& plans = table.plans;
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

fftwf_plan realForward(int n) { return planFor(Kind::RealForward, n); }
fftwf_plan realInverse(int n) { return planFor(Kind::RealInverse, n); }
fftwf_plan complexInPlace(int n, int sign)
{
    return planFor(sign == FFTW_FORWARD ? Kind::ComplexForward : Kind::ComplexBackward, n);
}

} // namespace cqfft
