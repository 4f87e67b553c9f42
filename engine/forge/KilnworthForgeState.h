#pragma once

#include "forge/KilnworthAutomationCurve.h"
#include "forge/KilnworthPreviewRenderCache.h"

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The forge's own state: the render lock, the last clean composite render and
// the automation store with its generation. The ...Locked calls are made with
// the engine's main mutex held; the render lock is taken before it.
class KilnworthForgeState {
public:
    static constexpr int kAutomationRegions = 3;
    static constexpr int kAutomationParameters = 8;
    using RegionCurves = std::array<KilnworthAutomationCurve, kAutomationParameters>;

    // One composite render, refresh or export at a time; the forge's own
    // steps call back into it, hence recursive.
    [[nodiscard]] std::lock_guard<std::recursive_mutex> holdRender()
    {
        return std::lock_guard<std::recursive_mutex>(renderMutex);
    }

    // The cached clean render, or null.
    const KilnworthPreviewRenderCache* renderCacheLocked() const { return renderCache.get(); }
    void installRenderCacheLocked(std::unique_ptr<KilnworthPreviewRenderCache> cache) { renderCache = std::move(cache); }
    void dropRenderCacheLocked() { renderCache.reset(); }

    // Advances on every change a render in flight must not cache across:
    // an automation curve set, a sample changed in place, the store emptied.
    uint64_t automationGenerationLocked() const { return automationGeneration; }
    void advanceAutomationGenerationLocked() { ++automationGeneration; }

    const RegionCurves& automationRegionLocked(int region) const { return automationStore[(size_t) region]; }
    const KilnworthAutomationCurve& automationCurveLocked(int region, int parameter) const
    {
        return automationStore[(size_t) region][(size_t) parameter];
    }
    // The curve to change; the generation advances.
    KilnworthAutomationCurve& changeAutomationCurveLocked(int region, int parameter)
    {
        ++automationGeneration;
        return automationStore[(size_t) region][(size_t) parameter];
    }
    // Every curve's points, for the render key.
    void appendAutomationKeyLocked(std::vector<double>& key) const;

private:
    std::recursive_mutex renderMutex;
    std::unique_ptr<KilnworthPreviewRenderCache> renderCache;
    uint64_t automationGeneration = 0;
    std::array<RegionCurves, kAutomationRegions> automationStore;
};
