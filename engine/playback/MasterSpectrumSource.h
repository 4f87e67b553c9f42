#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <mutex>

// Top of the device graph: passes audio on untouched and keeps the newest
// frames of both channels for the spectrum, pitch and scope readers.
class MasterSpectrumSource final : public juce::AudioSource {
public:
    static constexpr int kRingSize = 16384;
    static constexpr int kFftSize = 2048;
    static constexpr int kSpectrumBins = 1024;

    explicit MasterSpectrumSource(juce::AudioSource* input);
    // Only while no device pulls it.
    void setInput(juce::AudioSource* source) { input = source; }

    void prepareToPlay(int samplesPerBlockExpected, double sampleRate) override;
    void releaseResources() override;
    void getNextAudioBlock(const juce::AudioSourceChannelInfo& info) override;
    // Keeps a block the graph did not pull (silence) as heard.
    void keepHeard(const juce::AudioSourceChannelInfo& info);

    int getSpectrum(float* out, int count);
    int getPitch(float* outHz);
    int getStereoScope(float* left, float* right, int count) const;

    static void fftInPlace(std::complex<float>* data);

private:
    void resetHistory();

    juce::AudioSource* input;
    std::array<float, kRingSize> leftRing{};
    std::array<float, kRingSize> rightRing{};
    std::atomic<uint64_t> writeCounter{0};
    std::atomic<double> sampleRate{44100.0};
    std::array<float, kSpectrumBins> smoothedSpectrum{};
    std::mutex spectrumMutex;
};
