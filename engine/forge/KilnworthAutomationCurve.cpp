/*
 * Keeps a curve as two parallel vectors of times and values and reads an interpolated value off it
 * at a given position. Storing drops non-finite pairs, clamps, sorts and merges the rest, and
 * evaluation relies on that order for its binary search. The vectors must stay equally long, so
 * assign() pushes to both together and clear() empties both.
 */
#include "forge/KilnworthAutomationCurve.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

int direction(double from, double to)
{
    const double diff = to - from;
    if (std::fabs(diff) < 0.000001)
        return 0;
    return diff > 0.0 ? 1 : -1;
}

} // namespace

void KilnworthAutomationCurve::clear()
{
    times.clear();
    values.clear();
}

void KilnworthAutomationCurve::assign(const float* pointTimes, const float* pointValues, int count)
{
    clear();
    std::vector<std::pair<float, float>> points;
    points.reserve((size_t) std::max(count, 0));
    for (int i = 0; i < count; ++i) {
        if (std::isfinite(pointTimes[i]) && std::isfinite(pointValues[i]))
            points.emplace_back(std::clamp(pointTimes[i], 0.0f, 1.0f), std::clamp(pointValues[i], 0.0f, 1.0f));
    }
    std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [time, value] : points) {
        // The gap is measured to the last stored time, which stays: 0.5 followed by 0.500005
        // leaves one point at 0.5 with the second value.
        if (!times.empty() && std::fabs((double) time - (double) times.back()) < kMinTimeGap) {
            values.back() = value;
            continue;
        }
        times.push_back(time);
        values.push_back(value);
    }
}

double KilnworthAutomationCurve::valueAt(double t) const
{
    const size_t n = times.size();
    if (n == 0)
        return 0.0;
    if (t <= times.front())
        return values.front();
    if (t >= times.back())
        return values.back();

    // With t strictly between the end times, k lies in 1..n-1, so both k - 1 and k exist.
    const size_t k = (size_t) (std::upper_bound(times.begin(), times.end(), t, [](double v, float time) { return v < time; })
                               - times.begin());
    const double t0 = times[k - 1], y0 = values[k - 1];
    const double t1 = times[k], y1 = values[k];
    const double s = (t - t0) / std::max(t1 - t0, 0.000001);

    const int dir = direction(y0, y1);
    double shaped = s;
    if (dir != 0) {
        const int prev = k - 1 > 0 ? direction(values[k - 2], y0) : 0;
        const int next = k + 1 < n ? direction(y1, values[k + 1]) : 0;
        const bool startTurns = prev != 0 && prev != dir;
        const bool endTurns = next != 0 && next != dir;
        if (startTurns && endTurns)
            shaped = s * s * (3.0 - 2.0 * s);
        else if (startTurns)
            shaped = s * s * (2.0 - s);
        else if (endTurns)
            shaped = s + s * s - s * s * s;
    }
    // With turns at both ends and s = 0.25, shaped is 0.15625 and the weight 0.25 + 0.18 *
    // (-0.09375) = 0.233125.
    return y0 + (s + 0.18 * (shaped - s)) * (y1 - y0);
}
