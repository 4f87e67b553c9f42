/*
 * Computes float tanh over a buffer, four samples at a time where SSE2 is available and one at a
 * time for the rest. Both paths work on |x|, turn tanh into an expm1 of 2|x| or -2|x|, and put the
 * sign back at the end. The scalar and SSE2 forms mirror each other operation by operation, so a
 * change to a constant or to the order of operations in one must be made in the other too. No
 * state is shared between calls.
 */
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The float tanh of the C library (tanh through the float expm1 of the classic
// fdlibm routines), written out inline so that the saturating stages lose the
// two calls and the branches per sample yet keep the very same bits: a stage
// ahead of the stretcher must not change a single sample, since the
// stretcher's choices amplify any difference. Same float operations in the
// same order; the build has no contraction into fused multiply-adds.
namespace tanh_exact_detail {

inline uint32_t bitsOf(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline float fromBits(uint32_t u)
{
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

// expm1 of x for 2^-54 <= |x| < 44, the range tanh below hands it.
inline float expm1Float(float x)
{
    // ln2 is split in two: the high part has only 17 significant bits, so its product with a k of
    // up to 63 is exact and the reduction loses nothing there.
    constexpr float ln2Hi = 6.9313812256e-01f;
    constexpr float ln2Lo = 9.0580006145e-06f;
    constexpr float invLn2 = 1.4426950216e+00f;
    constexpr float q1 = -3.3333335072e-02f;
    constexpr float q2 = 1.5873016091e-03f;
    constexpr float q3 = -7.9365076090e-05f;
    constexpr float q4 = 4.0082177293e-06f;
    constexpr float q5 = -2.0109921195e-07f;

    const uint32_t raw = bitsOf(x);
    const bool negative = (raw & 0x80000000u) != 0;
    const uint32_t hx = raw & 0x7fffffffu;
    // tanhExactFloat passes negative arguments only above -2, which is why tanhExactFloat4 has no
    // counterpart to this return.
    if (hx >= 0x4195b844u && negative) // x < -27 ln2: -1 in float
        return -1.0f;

    int32_t k = 0;
    float c = 0.0f;
    if (hx > 0x3eb17218u) { // |x| > ln2 / 2
        float hi, lo;
        if (hx < 0x3f851592u) { // and < 1.5 ln2
            hi = negative ? x + ln2Hi : x - ln2Hi;
            lo = negative ? -ln2Lo : ln2Lo;
            k = negative ? -1 : 1;
        } else {
            // Adding half with the sign of x before the truncating cast rounds to the nearest
            // integer. For x = 4, 5.77 + 0.5 gives k = 6, and the reduced x is about -0.1589.
            k = (int32_t) (invLn2 * x + (negative ? -0.5f : 0.5f));
            const float t = (float) k;
            hi = x - t * ln2Hi;
            lo = t * ln2Lo;
        }
        x = hi - lo;
        // What rounding lost in hi - lo; it is fed back into e below.
        c = (hi - x) - lo;
    } else if (hx < 0x33000000u) { // |x| < 2^-25
        return x;
    }

    const float hfx = 0.5f * x;
    const float hxs = x * hfx;
    const float r1 = 1.0f + hxs * (q1 + hxs * (q2 + hxs * (q3 + hxs * (q4 + hxs * q5))));
    float t = 3.0f - r1 * hfx;
    float e = hxs * ((r1 - t) / (6.0f - x * t));
    if (k == 0)
        return x - (x * e - hxs);
    // Builds 2^k straight from the exponent bits: k = 6 gives 64.
    const float twoPowK = fromBits((uint32_t) (0x7f + k) << 23);
    e = (x * (e - c) - c);
    e -= hxs;
    if (k == -1)
        return 0.5f * (x - e) - 0.5f;
    if (k == 1)
        return x < -0.25f ? -2.0f * (e - (x + 0.5f)) : 1.0f + 2.0f * (x - e);
    if (k <= -2 || k > 56)
        return (1.0f - (e - x)) * twoPowK - 1.0f;
    float y;
    if (k < 23) {
        // Folds the final -1 in before scaling, as (1 - 2^-k) * 2^k = 2^k - 1. For x = 4, t is
        // 0.984375 and the result (0.984375 - 0.1469) * 64, about 53.598.
        t = fromBits(0x3f800000u - (0x1000000u >> k)); // 1 - 2^-k
        y = t - (e - x);
    } else {
        t = fromBits((uint32_t) (0x7f - k) << 23); // 2^-k
        // Here 2^-k is tiny, so it joins the small terms first and the 1 comes last.
        y = x - (e + t);
        y += 1.0f;
    }
    return y * twoPowK;
}

} // namespace tanh_exact_detail

// With t = expm1(2|x|), tanh is 1 - 2 / (t + 2); below 1 the negative argument gives -t / (t + 2),
// which avoids subtracting two nearly equal numbers. For x = 2, t is about 53.598 and the result
// 0.96403.
inline float tanhExactFloat(float x)
{
    using namespace tanh_exact_detail;
    const uint32_t raw = bitsOf(x);
    const uint32_t ix = raw & 0x7fffffffu;
    // NaN has to be told apart here, as its bits also compare above the limit; x + x passes it on.
    if (ix >= 0x41b00000u) // |x| >= 22, infinities and NaN
        return ix > 0x7f800000u ? x + x : std::copysign(1.0f, x);
    // The product keeps the sign of a negative zero.
    if (ix < 0x24000000u) // |x| < 2^-55, zero included
        return x * (1.0f + x);
    float z;
    if (ix >= 0x3f800000u) { // |x| >= 1
        const float t = expm1Float(2.0f * std::fabs(x));
        z = 1.0f - 2.0f / (t + 2.0f);
    } else {
        const float t = expm1Float(-2.0f * std::fabs(x));
        z = -t / (t + 2.0f);
    }
    return (raw & 0x80000000u) ? -z : z;
}

#if defined(__SSE2__)
namespace tanh_exact_detail {

// Mixes bit by bit, so each mask lane must be all ones or all zeros, as the SSE2 compares deliver.
inline __m128 select(__m128 mask, __m128 a, __m128 b) { return _mm_or_ps(_mm_and_ps(mask, a), _mm_andnot_ps(mask, b)); }
inline __m128i selectInt(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}
inline __m128 powerOfTwo(__m128i exponent) { return _mm_castsi128_ps(_mm_slli_epi32(_mm_add_epi32(exponent, _mm_set1_epi32(0x7f)), 23)); }

// Four lanes of tanhExactFloat: every branch computed, the lane's own taken.
// The reduction with k = 0 or k = +-1 is the general one with those k (the
// products are exact), so one formula serves all three.
inline __m128 tanhExactFloat4(__m128 x)
{
    const __m128i raw = _mm_castps_si128(x);
    const __m128i signBit = _mm_and_si128(raw, _mm_set1_epi32((int) 0x80000000u));
    const __m128i ix = _mm_and_si128(raw, _mm_set1_epi32(0x7fffffff));
    const __m128 ax = _mm_castsi128_ps(ix);
    // The compares are signed, which works because the sign bit is cleared. Each "at least" test
    // becomes "greater than" the constant one lower.
    const __m128i big = _mm_cmpgt_epi32(ix, _mm_set1_epi32(0x3f7fffff)); // |x| >= 1
    const __m128 twoAx = _mm_add_ps(ax, ax);
    // Sets the sign bit in lanes below 1, giving -2|x| there and 2|x| elsewhere.
    const __m128 arg = _mm_castsi128_ps(_mm_or_si128(_mm_castps_si128(twoAx), _mm_andnot_si128(big, _mm_set1_epi32((int) 0x80000000u))));

    // expm1(arg), arg in (-2, 0] or [2, 44)
    const __m128i hx = _mm_castps_si128(twoAx);
    const __m128i negative = _mm_andnot_si128(big, _mm_set1_epi32(-1));
    const __m128i reduce = _mm_cmpgt_epi32(hx, _mm_set1_epi32(0x3eb17218));
    const __m128i middle = _mm_cmplt_epi32(hx, _mm_set1_epi32(0x3f851592));
    const __m128 half = _mm_set1_ps(0.5f);
    const __m128 rounding = _mm_castsi128_ps(_mm_or_si128(_mm_castps_si128(half), _mm_and_si128(negative, _mm_set1_epi32((int) 0x80000000u))));
    // Truncates like the scalar cast. Lanes too large to convert, or NaN, get a meaningless k, but
    // the last selects replace their results.
    const __m128i kGeneral = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.4426950216e+00f), arg), rounding));
    const __m128i kMiddle = selectInt(negative, _mm_set1_epi32(-1), _mm_set1_epi32(1));
    // Lanes that need no reduction get k = 0, which makes lo and c zero and leaves xr equal to
    // arg.
    const __m128i k = _mm_and_si128(reduce, selectInt(middle, kMiddle, kGeneral));
    const __m128 kf = _mm_cvtepi32_ps(k);
    const __m128 hi = _mm_sub_ps(arg, _mm_mul_ps(kf, _mm_set1_ps(6.9313812256e-01f)));
    const __m128 lo = _mm_mul_ps(kf, _mm_set1_ps(9.0580006145e-06f));
    const __m128 xr = _mm_sub_ps(hi, lo);
    const __m128 c = _mm_sub_ps(_mm_sub_ps(hi, xr), lo);

    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 hfx = _mm_mul_ps(half, xr);
    const __m128 hxs = _mm_mul_ps(xr, hfx);
    __m128 r1 = _mm_add_ps(_mm_set1_ps(4.0082177293e-06f), _mm_mul_ps(hxs, _mm_set1_ps(-2.0109921195e-07f)));
    r1 = _mm_add_ps(_mm_set1_ps(-7.9365076090e-05f), _mm_mul_ps(hxs, r1));
    r1 = _mm_add_ps(_mm_set1_ps(1.5873016091e-03f), _mm_mul_ps(hxs, r1));
    r1 = _mm_add_ps(_mm_set1_ps(-3.3333335072e-02f), _mm_mul_ps(hxs, r1));
    r1 = _mm_add_ps(one, _mm_mul_ps(hxs, r1));
    const __m128 t = _mm_sub_ps(_mm_set1_ps(3.0f), _mm_mul_ps(r1, hfx));
    const __m128 e = _mm_mul_ps(hxs, _mm_div_ps(_mm_sub_ps(r1, t), _mm_sub_ps(_mm_set1_ps(6.0f), _mm_mul_ps(xr, t))));

    const __m128 resultK0 = _mm_sub_ps(xr, _mm_sub_ps(_mm_mul_ps(xr, e), hxs));
    const __m128 twoPowK = powerOfTwo(k);
    const __m128 e2 = _mm_sub_ps(_mm_sub_ps(_mm_mul_ps(xr, _mm_sub_ps(e, c)), c), hxs);
    const __m128 resultKm1 = _mm_sub_ps(_mm_mul_ps(half, _mm_sub_ps(xr, e2)), half);
    const __m128 two = _mm_set1_ps(2.0f);
    const __m128 resultK1 = select(_mm_cmplt_ps(xr, _mm_set1_ps(-0.25f)),
                                   _mm_mul_ps(_mm_set1_ps(-2.0f), _mm_sub_ps(e2, _mm_add_ps(xr, half))),
                                   _mm_add_ps(one, _mm_mul_ps(two, _mm_sub_ps(xr, e2))));
    const __m128 resultFar = _mm_sub_ps(_mm_mul_ps(_mm_sub_ps(one, _mm_sub_ps(e2, xr)), twoPowK), one);
    const __m128 twoPowMinusK = powerOfTwo(_mm_sub_epi32(_mm_setzero_si128(), k));
    const __m128 resultBelow23 = _mm_mul_ps(_mm_sub_ps(_mm_sub_ps(one, twoPowMinusK), _mm_sub_ps(e2, xr)), twoPowK);
    const __m128 resultFrom23 = _mm_mul_ps(_mm_add_ps(_mm_sub_ps(xr, _mm_add_ps(e2, twoPowMinusK)), one), twoPowK);

    // Later selects override earlier ones, so the order matters: k = -2, -1, 0 and 1 also pass the
    // test for below 23, and the tiny arguments also have k = 0.
    __m128 m = resultFrom23;
    m = select(_mm_castsi128_ps(_mm_cmplt_epi32(k, _mm_set1_epi32(23))), resultBelow23, m);
    m = select(_mm_castsi128_ps(_mm_or_si128(_mm_cmplt_epi32(k, _mm_set1_epi32(-1)), _mm_cmpgt_epi32(k, _mm_set1_epi32(56)))), resultFar, m);
    m = select(_mm_castsi128_ps(_mm_cmpeq_epi32(k, _mm_set1_epi32(1))), resultK1, m);
    m = select(_mm_castsi128_ps(_mm_cmpeq_epi32(k, _mm_set1_epi32(-1))), resultKm1, m);
    m = select(_mm_castsi128_ps(_mm_cmpeq_epi32(k, _mm_setzero_si128())), resultK0, m);
    m = select(_mm_castsi128_ps(_mm_cmplt_epi32(hx, _mm_set1_epi32(0x33000000))), arg, m);

    const __m128 zBig = _mm_sub_ps(one, _mm_div_ps(two, _mm_add_ps(m, two)));
    const __m128 zSmall = _mm_div_ps(_mm_sub_ps(_mm_setzero_ps(), m), _mm_add_ps(m, two));
    __m128 z = select(_mm_castsi128_ps(big), zBig, zSmall);
    // A plain OR is enough to restore the sign because z is not negative in the lanes that keep
    // it.
    z = _mm_castsi128_ps(_mm_or_si128(_mm_castps_si128(z), signBit));
    const __m128 tiny = _mm_mul_ps(x, _mm_add_ps(one, x));
    z = select(_mm_castsi128_ps(_mm_cmplt_epi32(ix, _mm_set1_epi32(0x24000000))), tiny, z);
    const __m128 saturated = _mm_castsi128_ps(_mm_or_si128(_mm_castps_si128(one), signBit));
    z = select(_mm_castsi128_ps(_mm_cmpgt_epi32(ix, _mm_set1_epi32(0x41afffff))), saturated, z);
    // Must come last: NaN lanes also pass the saturation test and would otherwise turn into 1 or
    // -1.
    return select(_mm_castsi128_ps(_mm_cmpgt_epi32(ix, _mm_set1_epi32(0x7f800000))), _mm_add_ps(x, x), z);
}

} // namespace tanh_exact_detail
#endif

// data[i] = tanh(data[i]), with the bits of tanhExactFloat.
inline void tanhExactFloatInPlace(float* data, int n)
{
    int i = 0;
#if defined(__SSE2__)
    // Unaligned loads and stores, so data needs no special alignment. With n = 10, samples 0 to 7
    // go through here and 8 and 9 through the scalar loop, which handles everything when SSE2 is
    // absent.
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(data + i, tanh_exact_detail::tanhExactFloat4(_mm_loadu_ps(data + i)));
#endif
    for (; i < n; ++i)
        data[i] = tanhExactFloat(data[i]);
}
