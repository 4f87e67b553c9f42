/*
 * Plays the new preview through the memory source and lays a prepared fade-out of the old one over
 * its first frames. The constructor does the allocation and reads the old preview, which is not
 * needed once it returns; getNextAudioBlock then only scales, adds and moves fadePosition on.
 * Position calls go to the base alone, so placing the source at the hand-over leaves the fade at
 * its start.
 */
#include "forge/KilnworthRefreshMemoryAudioSource.h"

#include <algorithm>
#include <cmath>

KilnworthRefreshMemoryAudioSource::KilnworthRefreshMemoryAudioSource(const juce::AudioBuffer<float>& newPreview,
                                                                     const juce::AudioBuffer<float>* oldPreview,
                                                                     long long oldPosition, bool loop)
    : base(newPreview, loop)
{
    if (oldPreview == nullptr || oldPreview->getNumSamples() < 1)
        return;
    const long long f = newPreview.getNumSamples(), g = oldPreview->getNumSamples();
    const long long l = std::min<long long>(f, kMaxFade);
    const long long s = std::max<long long>(oldPosition, 0);
    // A looping old preview wraps, so the fade can have its full length. A one-shot has only the
    // frames left after s: with 44100 frames in both and s at 43100 the fade is 1000 frames, and
    // at the very end it is none.
    const long long n = loop ? l : std::max<long long>(std::min(std::min(f, g) - s, l), 0);
    // The old audio as the old source played it: all of its channels, output
    // channel ch having played channel ch % K' (a mono preview feeds both).
    const int c = oldPreview->getNumChannels();
    if (n < 1 || c < 1 || newPreview.getNumChannels() < 1)
        return;

    // Stays 0 on the early returns above, which keeps getNextAudioBlock from reading the empty
    // fade buffer.
    fadeFrames = (int) n;
    fadeBuffer.setSize(c, fadeFrames);
    constexpr float pi = 3.1415927f;
    for (int k = 0; k < fadeFrames; ++k) {
        // Rises from 0 to 1; three frames give about 0, 0.5 and 1. A single frame would divide by
        // zero, so it goes straight to the new audio.
        const float w = fadeFrames == 1 ? 1.0f : 0.5f - 0.5f * std::cos(pi * (float) k / (float) (fadeFrames - 1));
        fadeGains[(size_t) k] = w;
        // With 1000 old frames and s at 998 this reads frames 998, 999, 0, 1 and so on.
        const long long index = (s + k) % g;
        for (int ch = 0; ch < c; ++ch)
            fadeBuffer.setSample(ch, k, (1.0f - w) * oldPreview->getSample(ch, (int) index));
    }
}

void KilnworthRefreshMemoryAudioSource::prepareToPlay(int samplesPerBlockExpected, double sampleRate)
{
    base.prepareToPlay(samplesPerBlockExpected, sampleRate);
}

void KilnworthRefreshMemoryAudioSource::releaseResources() { base.releaseResources(); }

void KilnworthRefreshMemoryAudioSource::getNextAudioBlock(const juce::AudioSourceChannelInfo& info)
{
    base.getNextAudioBlock(info);
    // A fade of 2048 frames lasts four blocks of 512; once it is used up m is 0 and the base audio
    // passes unchanged.
    const int m = std::min(fadeFrames - fadePosition, info.numSamples);
    if (m < 1)
        return;
    // Every output channel fades, also where the channel counts differ (a mono
    // tail widened to stereo): a channel that switched hard would click.
    const int oldChannels = fadeBuffer.getNumChannels();
    for (int ch = 0; ch < info.buffer->getNumChannels(); ++ch) {
        float* out = info.buffer->getWritePointer(ch, info.startSample);
        const float* old = fadeBuffer.getReadPointer(ch % oldChannels, fadePosition);
        const float* w = fadeGains.data() + fadePosition;
        // The old samples already carry their 1 - w, so only the new audio is scaled here.
        for (int i = 0; i < m; ++i)
            out[i] = out[i] * w[i] + old[i];
    }
    // Advanced after the channel loop, so that every channel reads the same stretch of the fade.
    fadePosition += m;
}

void KilnworthRefreshMemoryAudioSource::setNextReadPosition(juce::int64 p) { base.setNextReadPosition(p); }
juce::int64 KilnworthRefreshMemoryAudioSource::getNextReadPosition() const { return base.getNextReadPosition(); }
juce::int64 KilnworthRefreshMemoryAudioSource::getTotalLength() const { return base.getTotalLength(); }
bool KilnworthRefreshMemoryAudioSource::isLooping() const { return base.isLooping(); }
void KilnworthRefreshMemoryAudioSource::setLooping(bool shouldLoop) { base.setLooping(shouldLoop); }
