#include "rack/TessarineProcessingRackSource.h"

TessarineProcessingRackSource::TessarineProcessingRackSource(juce::AudioSource* in) : input(in) {}

void TessarineProcessingRackSource::prepareToPlay(int samplesPerBlockExpected, double rate)
{
    if (input != nullptr)
        input->prepareToPlay(samplesPerBlockExpected, rate);
}

void TessarineProcessingRackSource::releaseResources()
{
    if (input != nullptr)
        input->releaseResources();
}

void TessarineProcessingRackSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    if (input == nullptr) {
        info.clearActiveBufferRegion();
        return;
    }
    input->getNextAudioBlock(info);
}

void TessarineProcessingRackSource::setEnabled(bool shouldBeEnabled) { enabled.store(shouldBeEnabled, std::memory_order_release); }
bool TessarineProcessingRackSource::isEnabled() const { return enabled.load(std::memory_order_acquire); }
