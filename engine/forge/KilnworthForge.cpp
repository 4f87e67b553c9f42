/*
 * Links the audition stages into one pull chain, each reading the stage before it, and invalidates
 * cached renders when the store empties.
 */
#include "forge/KilnworthForge.h"

KilnworthForge::KilnworthForge(tessarine::RoomContext& context, Links links)
    : context_(context),
      links_(std::move(links)),
      regionFilter_(&context.graph.resampler(), &context.graph.transportView()),
      highPass_(&regionFilter_, false),
      lowPass_(&highPass_, false),
      character_(&lowPass_)
{
    // The step captures this, so it must not run after the forge is destroyed.
    context.graph.addStopStep([this] { regionFilter_.resetPreview(); });
}

void KilnworthForge::openAuditionFiltersLocked()
{
    highPass_.makeInactive();
    lowPass_.makeInactive();
}

void KilnworthForge::storeEmptiedLocked()
{
    state_.dropRenderCacheLocked();
    state_.advanceAutomationGenerationLocked();
}
