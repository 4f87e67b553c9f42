// The inlined float tan gives the C library's bits over the range it
// computes itself, and hands everything else to the library.
#include "rack/effects/TanExactFloat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

uint32_t bitsOf(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

float fromBits(uint32_t u)
{
    float x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

TEST(TanExactFloat, MatchesTheLibraryBitForBit)
{
    // Every 61st bit pattern of the inlined range (2^-28 to 0.6744), both
    // signs, the branch edges and a spread of inputs outside it.
    std::vector<float> inputs = {0.0f, -0.0f, 0x1p-28f, -0x1p-28f, fromBits(0x3f2ca13f), fromBits(0x3f2ca140),
                                 0.35342917f, 1.5f, 100.0f, 1e-40f, std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN()};
    for (uint32_t u = 0x31800000u; u < 0x3f2ca140u; u += 61) {
        inputs.push_back(fromBits(u));
        inputs.push_back(-fromBits(u));
    }
    for (uint64_t u = 0; u < 0x100000000ull; u += 100003)
        inputs.push_back(fromBits((uint32_t) u));
    int mismatches = 0;
    for (const float x : inputs) {
        const float want = std::tan(x);
        const float got = tanExactFloat(x);
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got));
            continue;
        }
        if (bitsOf(got) != bitsOf(want) && ++mismatches <= 5)
            ADD_FAILURE() << "tan(" << x << "): " << got << ", library " << want;
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
