#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <vector>

// One half-band stage: its allpass coefficients (the direct path's, then
// the delayed path's) and each channel's states.
struct StereoOversamplerBand {
    std::vector<float> coefficients;
    int directStages = 0;
    std::array<std::vector<float>, 2> states;
    std::array<float, 2> delay{};
};

// Four-times oversampling of a stereo pair with JUCE's maximum-quality
// half-band polyphase IIR design and integer latency, giving the very samples
// of juce::dsp::Oversampling<float>(2, 2, filterHalfBandPolyphaseIIR, true,
// true). JUCE runs each channel's allpass chains to the end of the block
// before the next channel starts, so the chains wait on each other's results;
// here both channels run in the same loop with their states in registers.
class StereoOversampler {
public:
    static constexpr int kFactor = 4;

    StereoOversampler();

    void prepare(int maximumBlock);
    void reset();
    // As JUCE's: the integer delay counts once prepared.
    float getLatencyInSamples() const { return preparedBlock > 0 ? latency + fractionalDelay : latency; }

    // Up-samples count frames of the pair into the returned pair of 4 * count
    // frames; processDown brings that pair back into left and right.
    std::array<float*, 2> processUp(const float* left, const float* right, int count);
    void processDown(float* left, float* right, int count);

private:
    static void design(StereoOversamplerBand& band, float transitionWidth, float stopbandDb);

    std::array<StereoOversamplerBand, 2> ups;   // 1x -> 2x, 2x -> 4x
    std::array<StereoOversamplerBand, 2> downs; // 2x -> 1x, 4x -> 2x
    std::array<std::vector<float>, 2> twice;
    std::array<std::vector<float>, 2> fourTimes;
    juce::dsp::DelayLine<float, juce::dsp::DelayLineInterpolationTypes::Thiran> fractional{8};
    float latency = 0.0f;
    float fractionalDelay = 0.0f;
    int preparedBlock = 0;
};
