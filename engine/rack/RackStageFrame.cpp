#include "rack/RackStageFrame.h"

OversampledStage::OversampledStage()
    : oversampler(2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true, true)
{
}

void OversampledStage::prepare(int maximumBlock)
{
    maximumBlock = std::max(maximumBlock, 1);
    if (work.getNumChannels() != 2 || work.getNumSamples() != maximumBlock)
        work.setSize(2, maximumBlock);
    work.clear();
    oversampler.initProcessing((size_t) maximumBlock);
    preparedBlock = maximumBlock;
}

void OversampledStage::reset()
{
    oversampler.reset();
    work.clear();
}
