// The inlined float tanh gives the C library's bits, lane by lane and alone.
#include "rack/effects/TanhExactFloat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// Comparing bit patterns rather than floats tells -0.0f from 0.0f, which == would treat as equal.
uint32_t bitsOf(float x)
{
    uint32_t u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

TEST(TanhExactFloat, MatchesTheLibraryBitForBitAcrossAllMagnitudes)
{
    // Every 1021st bit pattern, both signs, plus the edges of each branch.
    std::vector<float> inputs = {0.0f, -0.0f, 1.0f, -1.0f, 22.0f, -22.0f, 0x1p-55f, 0x1p-25f, 0.34657359f,
                                 0.51986039f, 9.01f, 1e-40f, std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    // The counter needs 64 bits: a 32-bit one would wrap from 4294967188 to 913 and never reach
    // the bound.
    for (uint64_t u = 0; u < 0x100000000ull; u += 1021) {
        float x;
        const auto v = (uint32_t) u;
        std::memcpy(&x, &v, sizeof x);
        inputs.push_back(x);
    }
    // The in-place call overwrites its buffer, so it gets a copy and inputs keeps the arguments
    // for the scalar calls and the library.
    std::vector<float> lanes = inputs;
    tanhExactFloatInPlace(lanes.data(), (int) lanes.size());
    int mismatches = 0;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const float want = std::tanh(inputs[i]);
        // A NaN may carry different sign or payload bits, so both forms need only return some NaN
        // here.
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(tanhExactFloat(inputs[i])) && std::isnan(lanes[i]));
            continue;
        }
        if (bitsOf(tanhExactFloat(inputs[i])) != bitsOf(want) || bitsOf(lanes[i]) != bitsOf(want)) {
            // Counting goes on past the fifth mismatch; only the printing stops.
            if (++mismatches <= 5)
                ADD_FAILURE() << "tanh(" << inputs[i] << "): " << tanhExactFloat(inputs[i]) << " / " << lanes[i]
                              << ", library " << want;
        }
    }
    EXPECT_EQ(mismatches, 0);
}

} // namespace
