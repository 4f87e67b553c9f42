#include "forge/KilnworthRegionFilterSource.h"

KilnworthRegionFilterSource::KilnworthRegionFilterSource(juce::AudioSource* in, juce::AudioTransportSource* t)
    : input(in), transport(t)
{
}

void KilnworthRegionFilterSource::prepareToPlay(int samplesPerBlockExpected, double rate)
{
    sampleRate = rate > 0.0 ? rate : 44100.0;
    if (input != nullptr)
        input->prepareToPlay(samplesPerBlockExpected, rate);
}

void KilnworthRegionFilterSource::releaseResources()
{
    if (input != nullptr)
        input->releaseResources();
}

void KilnworthRegionFilterSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    if (input == nullptr) {
        info.clearActiveBufferRegion();
        return;
    }
    input->getNextAudioBlock(info);
}
