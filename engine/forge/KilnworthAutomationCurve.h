#pragma once

#include <vector>

// One automation curve of a forge region parameter: times and values.
struct KilnworthAutomationCurve {
    std::vector<float> times;
    std::vector<float> values;
};
