#pragma once

#include <benchmark/benchmark.h>

// "x_realtime": seconds of audio per second of processing; "rt_fraction": its inverse.
inline void reportRealtime(benchmark::State& state, double secondsPerIteration)
{
    const double audioSeconds = secondsPerIteration * (double) state.iterations();
    state.counters["x_realtime"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
    state.counters["rt_fraction"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
