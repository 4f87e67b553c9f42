// The sample times a laser point or a region box can select, at every length
// the sessions take: the span holds every time the tools' test picks.
#include "spectral/SpectralSessionMath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

using tessarine::spectral::SampleSpan;
using tessarine::spectral::spanAround;

namespace {

// What the laser picks: |t / (frames - 1) - x| <= width, in double precision
// from the point's float fields.
bool picked(int64_t t, float x, float width, int64_t frames)
{
    const double xn = frames < 2 ? 0.0 : (double) t / (double) (frames - 1);
    return std::fabs(xn - x) <= width;
}

} // namespace

TEST(SpectralSpan, HoldsEveryTimeALaserPointPicksAtEveryLength)
{
    constexpr int64_t kMinute = 60 * 48000;
    // Up to the longest copy a session holds (2^31 - 1 frames).
    const int64_t lengths[] = {2, 48000, 10 * kMinute, 30 * kMinute, 35 * kMinute, 40 * kMinute, 60 * kMinute,
                               120 * kMinute, 745 * kMinute, 2147483647};
    // Points as the page sends them: a laser tap's half width at several places.
    const float xs[] = {0.0f, 0.1f, 0.3333333f, 0.5f, 0.61803f, 0.7f, 0.9f, 0.99f, 1.0f};
    const float widths[] = {0.0005f, 0.006f, 0.012f, 0.1f};
    for (const int64_t frames : lengths)
        for (const float x : xs)
            for (const float width : widths) {
                const SampleSpan span = spanAround(x, width, frames);
                const double scale = (double) (frames - 1);
                // The first and last picked times lie next to the exact bounds.
                int64_t first = -1, last = -1;
                const int64_t low = std::clamp<int64_t>((int64_t) std::floor(((double) x - (double) width) * scale), 0, frames - 1);
                for (int64_t t = std::max<int64_t>(low - 8, 0); t <= std::min<int64_t>(low + 8, frames - 1); ++t)
                    if (picked(t, x, width, frames)) {
                        first = t;
                        break;
                    }
                const int64_t high = std::clamp<int64_t>((int64_t) std::ceil(((double) x + (double) width) * scale), 0, frames - 1);
                for (int64_t t = std::min<int64_t>(high + 8, frames - 1); t >= std::max<int64_t>(high - 8, 0); --t)
                    if (picked(t, x, width, frames)) {
                        last = t;
                        break;
                    }
                // A short sample may have no time within a thin point.
                if (first < 0 && frames < 48000)
                    continue;
                ASSERT_GE(first, 0) << frames << " " << x << " " << width;
                EXPECT_LE(span.from, first) << frames << " frames, x " << x << ", width " << width;
                EXPECT_GT(span.to, last) << frames << " frames, x " << x << ", width " << width;
                // And no more than the widening beyond them.
                EXPECT_GE(span.from, first - 3) << frames << " " << x << " " << width;
                EXPECT_LE(span.to, last + 5) << frames << " " << x << " " << width;
            }
}
