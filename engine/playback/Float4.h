#pragma once

#include <cstring>

namespace tessarine::float4 {

// Four floats in one register on both targets (SSE, NEON).
using Float4 = float __attribute__((vector_size(16)));

inline Float4 load4(const float* p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline float sum4(Float4 v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// Lanes A..D of the eight lanes of x then y.
template <int A, int B, int C, int D>
inline Float4 shuffle(Float4 x, Float4 y)
{
#if defined(__clang__)
    return __builtin_shufflevector(x, y, A, B, C, D);
#else
    using Int4 = int __attribute__((vector_size(16)));
    return __builtin_shuffle(x, y, Int4{A, B, C, D});
#endif
}

} // namespace tessarine::float4
