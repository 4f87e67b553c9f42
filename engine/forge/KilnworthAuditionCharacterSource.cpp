#include "forge/KilnworthAuditionCharacterSource.h"

KilnworthAuditionCharacterSource::KilnworthAuditionCharacterSource(juce::AudioSource* in) : input(in) {}

void KilnworthAuditionCharacterSource::prepareToPlay(int samplesPerBlockExpected, double rate)
{
    sampleRate = rate;
    blockSize = samplesPerBlockExpected;
    if (input != nullptr)
        input->prepareToPlay(samplesPerBlockExpected, rate);
}

void KilnworthAuditionCharacterSource::releaseResources()
{
    if (input != nullptr)
        input->releaseResources();
}

void KilnworthAuditionCharacterSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    if (input == nullptr) {
        info.clearActiveBufferRegion();
        return;
    }
    input->getNextAudioBlock(info);
}
