#pragma once

#include <vector>

// One automation curve of a forge region parameter: times ascending in 0..1,
// neighbours at least kMinTimeGap apart, values in 0..1. Empty: not automated.
struct KilnworthAutomationCurve {
    static constexpr int kMaxPoints = 1024;
    static constexpr double kMinTimeGap = 0.00001;

    std::vector<float> times;
    std::vector<float> values;

    bool empty() const { return times.empty(); }
    void clear();

    // Stores the finite pairs clamped into 0..1, sorted by time (stable);
    // a point closer than kMinTimeGap to the last stored one replaces its value.
    void assign(const float* pointTimes, const float* pointValues, int count);

    // Linear between points with 18 % of an easing that flattens the slope
    // where the curve turns; held flat before the first and after the last point.
    double valueAt(double t) const;
};
