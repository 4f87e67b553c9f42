// The offline render: every effect in chain order (or module order), each by
// a fresh processor, with Veerix replaced by the offline pitch stage.
#include "rack/RackOfflineStretch.h"
#include "rack/RackProcessor.h"

#include <cmath>
#include <limits>

using Settings = TessarineRackSettings;
using Processor = TessarineProcessingRackSource::Processor;

namespace {

constexpr int kRenderBlock = 512;

// Carries the buffer from one effect to the next, each working in place on the last one's result.
// tailAdded lives here so that several Space steps lengthen the buffer only once.
struct RenderStep {
    juce::AudioBuffer<float>& buffer;
    double rate;
    bool tailAdded = false;

    bool run(int kind, const Settings& settings)
    {
        if (kind == Settings::effectVeerix)
            return renderOfflinePitchStage(buffer, rate, settings);
        if (kind == Settings::effectSpace && settings.spaceEnabled && !settings.spectroNoTail && !tailAdded) {
            // Ten seconds of room for the reverb to ring out: 480000 frames at 48 kHz.
            const auto tail = (int64_t) std::llround(rate * 10.0);
            const int64_t frames = buffer.getNumSamples();
            if (frames + tail > std::numeric_limits<int32_t>::max())
                return false;
            // Keeps the existing audio and clears the added frames, so the effect hears silence
            // after the sound.
            buffer.setSize(buffer.getNumChannels(), (int) (frames + tail), true, true);
            tailAdded = true;
        }
        // Read again after the possible growth, so the timeline and the loop below cover the tail
        // too.
        const int frames = buffer.getNumSamples();
        Processor processor(false, SharedConvolutionQueue::Use::offline);
        processor.prepare(rate, kRenderBlock);
        processor.startTimeline(std::max(frames, 1), false, nullptr, std::max(frames, 1), -1, false);
        if (kind == Settings::effectSpace)
            processor.configureSpace(settings, buffer.getNumChannels(), false);
        for (int start = 0; start < frames; start += kRenderBlock) {
            // The last block may be short: 1300 frames run as 512, 512 and 276.
            const int count = std::min(kRenderBlock, frames - start);
            processor.processEffect(buffer, start, count, kind, settings);
            processor.advancePosition(count);
        }
        return true;
    }
};

} // namespace

bool TessarineProcessingRackSource::renderOffline(juce::AudioBuffer<float>& buffer, double sampleRate,
                                                  const char* settingsJson)
{
    const auto settings = Settings::fromJson(settingsJson);
    if (settings == nullptr || !(sampleRate > 0.0))
        return false;
    RenderStep step{buffer, sampleRate};
    // Modules, when present, replace the chain order entirely, each bringing its own settings. A
    // failing step ends the render with the earlier steps' changes still in the buffer.
    if (settings->rackModules.empty()) {
        for (const int kind : settings->chainOrder)
            if (!step.run(kind, *settings))
                return false;
        return true;
    }
    for (const auto& module : settings->rackModules)
        if (module.settings != nullptr && !step.run(module.effect, *module.settings))
            return false;
    return true;
}
