// Timeline starts and moves. A start is planned first (anything costly, such
// as a shifter or an impulse response, is built then) and applied in one
// short step that the live rack runs on its idle processor.
#include "rack/RackProcessor.h"

#include <algorithm>

using Processor = TessarineProcessingRackSource::Processor;

std::unique_ptr<Processor::TimelineStart> Processor::planTimelineStart(int64_t newLength, bool newLoop,
                                                                       const SettingsPointer& settings,
                                                                       int64_t newLoopLength, int moduleKind,
                                                                       bool newKeepTail) const
{
    auto plan = std::make_unique<TimelineStart>();
    plan->sampleRate = preparedRate.load();
    plan->maximumBlock = preparedBlock.load();
    plan->length = std::max<int64_t>(newLength, 1);
    plan->loop = newLoop;
    plan->keepTail = newKeepTail;
    plan->loopLength = plan->length;
    // A loop may cover the sound plus its tail when the caller passes a longer loop.
    if (newLoop && newLoopLength >= 1 && plan->length < newLoopLength)
        plan->loopLength = newLoopLength;
    // A shifter this start does not configure is taken away rather than
    // primed again by the reset; the module processors the settings leave
    // unused are reset to an empty timeline.
    plan->veerix = idleVeerix();
    if (settings != nullptr) {
        plan->withSettings = true;
        if (settings->rackModules.empty()) {
            if (moduleKind < 0 || moduleKind == Settings::effectVeerix)
                plan->veerix = planVeerix(*settings);
            if (moduleKind < 0 || moduleKind == Settings::effectSpace)
                plan->space = planSpace(*settings, 2, true);
        } else {
            const size_t used = std::min(modules.size(), settings->rackModules.size());
            for (size_t i = 0; i < used; ++i) {
                const auto& module = settings->rackModules[i];
                plan->modules.push_back(modules[i]->planTimelineStart(plan->length, plan->loop, module.settings,
                                                                      plan->loopLength, module.effect, plan->keepTail));
            }
        }
    }
    for (size_t i = plan->modules.size(); i < modules.size(); ++i)
        plan->modules.push_back(modules[i]->planTimelineStart(1, false, nullptr, 1, -1, false));
    return plan;
}

bool Processor::applyTimelineStart(TimelineStart& plan)
{
    if (!fitsTimelineStart(plan))
        return false;
    // Every new piece, the modules' too, goes in before the reset, so that it
    // never primes a shifter or clears a convolution about to be released.
    installPieces(plan);
    reset();
    applyTimelineFields(plan);
    return true;
}

bool Processor::fitsTimelineStart(const TimelineStart& plan) const
{
    // Module processors are prepared together with this one. A plan without
    // settings carries nothing that depends on the rate.
    return !plan.withSettings || (plan.sampleRate == sampleRate && plan.maximumBlock == maximumBlock);
}

void Processor::installPieces(TimelineStart& plan)
{
    installVeerix(plan.veerix);
    installSpace(plan.space);
    for (size_t i = 0; i < plan.modules.size() && i < modules.size(); ++i)
        modules[i]->installPieces(*plan.modules[i]);
}

void Processor::applyTimelineFields(const TimelineStart& plan)
{
    length = plan.length;
    loop = plan.loop;
    keepTail = plan.keepTail;
    loopLength = plan.loopLength;
    for (size_t i = 0; i < plan.modules.size() && i < modules.size(); ++i)
        modules[i]->applyTimelineFields(*plan.modules[i]);
}

void Processor::startTimeline(int64_t newLength, bool newLoop, const SettingsPointer& settings, int64_t newLoopLength,
                              int moduleKind, bool newKeepTail)
{
    auto plan = planTimelineStart(newLength, newLoop, settings, newLoopLength, moduleKind, newKeepTail);
    applyTimelineStart(*plan); // same thread as prepare: never stale
}

void Processor::setTimelinePosition(int64_t newPosition)
{
    const int64_t p = std::max<int64_t>(newPosition, 0);
    if (loop && loopLength >= 1)
        position = p % loopLength;
    else
        position = std::min(p, length - 1);
    for (auto& module : modules)
        module->setTimelinePosition(newPosition);
}
