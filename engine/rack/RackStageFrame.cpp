/*
 * Sizes the stereo work pair and its oversampler for the longest block, which run then enforces,
 * and silences both on reset.
 */
#include "rack/RackStageFrame.h"

void OversampledStage::prepare(int maximumBlock)
{
    maximumBlock = std::max(maximumBlock, 1);
    if (work.getNumChannels() != 2 || work.getNumSamples() != maximumBlock)
        work.setSize(2, maximumBlock);
    work.clear();
    oversampler.prepare(maximumBlock);
    preparedBlock = maximumBlock;
}

void OversampledStage::reset()
{
    oversampler.reset();
    work.clear();
}
