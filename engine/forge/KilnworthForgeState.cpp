/*
 * Flattens the automation curves into one list of numbers for the render key.
 */
#include "forge/KilnworthForgeState.h"

void KilnworthForgeState::appendAutomationKeyLocked(std::vector<double>& key) const
{
    for (const auto& region : automationStore)
        for (const auto& curve : region) {
            // The lengths keep keys distinct: times {1} without values gives 1, 1, 0, while values
            // {1} without times gives 0, 1, 1.
            key.push_back((double) curve.times.size());
            key.insert(key.end(), curve.times.begin(), curve.times.end());
            key.push_back((double) curve.values.size());
            key.insert(key.end(), curve.values.begin(), curve.values.end());
        }
}
