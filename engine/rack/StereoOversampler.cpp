/*
 * Changes the rate of a stereo pair by four in two half-band doublings, each made of two parallel
 * chains of allpass sections. Going up, every input sample feeds both chains and their outputs
 * interleave; coming down, even and odd samples take separate chains and are averaged. The
 * constructor designs the four bands and works out the delay that rounds the latency to whole
 * samples. prepare must size the buffers before any processing, and processDown reads the same
 * four-times buffers that processUp filled, so the two run as a pair for each block.
 */
#include "rack/StereoOversampler.h"

#include <algorithm>
#include <cmath>

namespace {

// JUCE's guard against denormals in the allpass states, after every block.
void snapToZero(std::vector<float>& states)
{
    // The negated test is also true for a NaN, so one that got into a state is cleared here rather
    // than circulating into the next block.
    for (float& s : states)
        if (!(s < -1.0e-8f || s > 1.0e-8f))
            s = 0.0f;
}

// One first-order allpass section, in JUCE's order of operations.
inline float allpass(float alpha, float input, float& state)
{
    const float output = alpha * input + state;
    // The state needs the output just computed. With alpha 0.5 and a cleared state, an input of 1
    // gives 0.5 and leaves 0.75, which the next input of 0 puts out.
    state = input - alpha * output;
    return output;
}

// Both channels' chains in one loop. With the section counts fixed at
// compile time (the maximum-quality design's) the states stay in registers;
// zero counts take them from the band (a JUCE whose design changed).
constexpr int kMaxStages = 16;

template <int Direct, int Delayed>
void upKernel(const float* const in[2], float* const out[2], int count, StereoOversamplerBand& band)
{
    const int direct = Direct > 0 ? Direct : band.directStages;
    const int stages = Direct > 0 ? Direct + Delayed : (int) band.coefficients.size();
    const float* alpha = band.coefficients.data();
    float s[2][kMaxStages];
    // Local copies carry the states through the block; they are written back at the end so that
    // the next block continues without a click.
    for (int c = 0; c < 2; ++c)
        std::copy_n(band.states[(size_t) c].data(), stages, s[c]);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 2; ++c) {
            float a = in[c][i];
            for (int n = 0; n < direct; ++n)
                a = allpass(alpha[n], a, s[c][n]);
            float b = in[c][i];
            for (int n = direct; n < stages; ++n)
                b = allpass(alpha[n], b, s[c][n]);
            // The direct chain gives the even output and the delayed chain the odd one, so count
            // inputs fill 2 * count outputs.
            out[c][2 * i] = a;
            out[c][2 * i + 1] = b;
        }
    for (int c = 0; c < 2; ++c)
        std::copy_n(s[c], stages, band.states[(size_t) c].data());
}

template <int Direct, int Delayed>
void downKernel(const float* const in[2], float* const out[2], int count, StereoOversamplerBand& band)
{
    const int direct = Direct > 0 ? Direct : band.directStages;
    const int stages = Direct > 0 ? Direct + Delayed : (int) band.coefficients.size();
    const float* alpha = band.coefficients.data();
    float s[2][kMaxStages];
    float d[2] = {band.delay[0], band.delay[1]};
    for (int c = 0; c < 2; ++c)
        std::copy_n(band.states[(size_t) c].data(), stages, s[c]);
    for (int i = 0; i < count; ++i)
        for (int c = 0; c < 2; ++c) {
            float a = in[c][2 * i];
            for (int n = 0; n < direct; ++n)
                a = allpass(alpha[n], a, s[c][n]);
            float b = in[c][2 * i + 1];
            for (int n = direct; n < stages; ++n)
                b = allpass(alpha[n], b, s[c][n]);
            // The odd chain's result is used one output frame late: after a reset the first output
            // is (0 + a0) / 2, the next (b0 + a1) / 2. Each chain passes a constant at unity gain,
            // so the half keeps the level. The held value goes back into the band for the next
            // block.
            out[c][i] = (d[c] + a) * 0.5f;
            d[c] = b;
        }
    for (int c = 0; c < 2; ++c)
        std::copy_n(s[c], stages, band.states[(size_t) c].data());
    band.delay = {d[0], d[1]};
}

template <int Direct, int Delayed>
bool matches(const StereoOversamplerBand& band)
{
    // The fixed-size kernels copy exactly Direct + Delayed states and coefficients, so they may
    // run only when both counts agree with the design.
    return band.directStages == Direct && (int) band.coefficients.size() == Direct + Delayed;
}

template <int Direct, int Delayed>
void up(const float* const in[2], float* const out[2], int count, StereoOversamplerBand& band)
{
    if (matches<Direct, Delayed>(band))
        upKernel<Direct, Delayed>(in, out, count, band);
    else
        upKernel<0, 0>(in, out, count, band);
    for (auto& states : band.states)
        snapToZero(states);
}

template <int Direct, int Delayed>
void down(const float* const in[2], float* const out[2], int count, StereoOversamplerBand& band)
{
    if (matches<Direct, Delayed>(band))
        downKernel<Direct, Delayed>(in, out, count, band);
    else
        downKernel<0, 0>(in, out, count, band);
    for (auto& states : band.states)
        snapToZero(states);
}

} // namespace

void StereoOversampler::design(StereoOversamplerBand& band, float transitionWidth, float stopbandDb)
{
    auto structure = juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod(transitionWidth,
                                                                                                   stopbandDb);
    band.coefficients.clear();
    for (int i = 0; i < structure.directPath.size(); ++i)
        band.coefficients.push_back(structure.directPath.getObjectPointer(i)->coefficients[0]);
    // Starts at 1 because the delayed path's first entry is a plain one-sample delay, not an
    // allpass; interleaving on the way up and band.delay on the way down take its place.
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        band.coefficients.push_back(structure.delayedPath.getObjectPointer(i)->coefficients[0]);
    // The kernels hold the states in arrays of kMaxStages, so the count may not exceed it.
    const int stages = std::min((int) band.coefficients.size(), kMaxStages);
    band.coefficients.resize((size_t) stages);
    // The direct chain takes the extra section of an odd count: 7 splits into 4 and 3, 5 into 3
    // and 2.
    band.directStages = stages - stages / 2;
    for (auto& states : band.states)
        states.assign((size_t) stages, 0.0f);
}

StereoOversampler::StereoOversampler()
{
    // JUCE's widths and stopbands at maximum quality, per doubling.
    for (int n = 0; n < 2; ++n) {
        // The doubling next to the base rate (n = 0) gets half the transition width and 10 dB more
        // rejection: 0.05 and -90 dB, against 0.10 and -80 dB for the second.
        design(ups[(size_t) n], 0.10f * (n == 0 ? 0.5f : 1.0f), -90.0f + 10.0f * (float) n);
        design(downs[(size_t) n], 0.12f * (n == 0 ? 0.5f : 1.0f), -75.0f + 10.0f * (float) n);
    }
    // The stages' own latency, from JUCE's reckoning without the integer delay.
    latency = juce::dsp::Oversampling<float>(2, 2, juce::dsp::Oversampling<float>::filterHalfBandPolyphaseIIR, true,
                                             false)
                  .getLatencyInSamples();
    // What is missing to the next whole sample. A latency of 5.3 gives 0.7 and a total of 6; 5.6
    // gives 0.4, which is below 0.618, so a whole sample is added for 1.4 and a total of 7. A
    // latency that is already whole gives 1 and needs no delay.
    fractionalDelay = 1.0f - (latency - std::floor(latency));
    if (fractionalDelay == 1.0f)
        fractionalDelay = 0.0f;
    else if (fractionalDelay < 0.618f)
        fractionalDelay += 1.0f;
}

void StereoOversampler::prepare(int maximumBlock)
{
    preparedBlock = std::max(maximumBlock, 1);
    for (auto& channel : twice)
        channel.assign((size_t) preparedBlock * 2, 0.0f);
    for (auto& channel : fourTimes)
        channel.assign((size_t) preparedBlock * 4, 0.0f);
    fractional.prepare({0.0, (juce::uint32) preparedBlock, 2});
    fractional.setDelay(fractionalDelay);
    reset();
}

void StereoOversampler::reset()
{
    // Filter states, the held odd samples and the fractional delay all carry sound from block to
    // block, so each must be cleared for a silent start.
    for (auto* bands : {&ups, &downs})
        for (auto& band : *bands) {
            for (auto& states : band.states)
                std::fill(states.begin(), states.end(), 0.0f);
            band.delay = {};
        }
    for (auto* buffers : {&twice, &fourTimes})
        for (auto& channel : *buffers)
            std::fill(channel.begin(), channel.end(), 0.0f);
    fractional.reset();
}

// The returned pointers lead into this object's own buffers and hold until the next call
// overwrites them. count may not exceed the prepared block, which is not checked here.
std::array<float*, 2> StereoOversampler::processUp(const float* left, const float* right, int count)
{
    const float* const input[2] = {left, right};
    float* const mid[2] = {twice[0].data(), twice[1].data()};
    float* const high[2] = {fourTimes[0].data(), fourTimes[1].data()};
    ::up<4, 3>(input, mid, count, ups[0]);
    const float* const midIn[2] = {mid[0], mid[1]};
    ::up<3, 2>(midIn, high, 2 * count, ups[1]);
    return {high[0], high[1]};
}

// Takes its input from the four-times buffers, so whatever is done to the oversampled pair must be
// done in place. The bands run in reverse order, 4x to 2x and then 2x to 1x, with the two-times
// buffers reused in between.
void StereoOversampler::processDown(float* left, float* right, int count)
{
    const float* const high[2] = {fourTimes[0].data(), fourTimes[1].data()};
    float* const mid[2] = {twice[0].data(), twice[1].data()};
    float* const output[2] = {left, right};
    ::down<2, 2>(high, mid, 2 * count, downs[1]);
    const float* const midIn[2] = {mid[0], mid[1]};
    ::down<3, 3>(midIn, output, count, downs[0]);
    // Runs last, at the base rate, because the fraction is counted in base-rate samples.
    if (fractionalDelay > 0.0f) {
        juce::dsp::AudioBlock<float> block(output, 2, (size_t) count);
        fractional.process(juce::dsp::ProcessContextReplacing<float>(block));
    }
}
