// Stand-ins for the cepstral filter, Veerix and Space: they keep their places
// in the chain and in the timeline start and leave the audio untouched.
#include "rack/RackProcessor.h"

using Processor = TessarineProcessingRackSource::Processor;

void Processor::processCeps(juce::AudioBuffer<float>&, int, int, const Settings&) {}
void Processor::processRealtimeVeerix(juce::AudioBuffer<float>&, int, int, const Settings&) {}
void Processor::processSpace(juce::AudioBuffer<float>&, int, int, const Settings&) {}

// At a loop point without keep tail: the convolution's tail and the Space filters start afresh.
void Processor::cutSpaceTail() {}

VeerixSetup Processor::planVeerix(const Settings&) const { return VeerixSetup{true}; }
SpaceSetup Processor::planSpace(const Settings&, int, bool) const { return SpaceSetup{true}; }
void Processor::installVeerix(VeerixSetup&) {}
void Processor::installSpace(SpaceSetup&) {}

void Processor::resetCepstralFilter() { cepstral.sampleRate = sampleRate; }
void Processor::resetPendingEffects()
{
    veerix = {};
    space = {};
}
