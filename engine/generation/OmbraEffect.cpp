/*
 * Damages audio in place through a chain of stages, each with its own amount threshold. Slice
 * edits come first, then echo, drive, smoothing and the peak step, so the later stages also act on
 * the edges the slicing leaves. The caller's random generator is shared by the slice and echo
 * stages, and the number of draws depends on amount and buffer length, so adding or reordering
 * draws changes every later choice.
 */
#include "generation/OmbraEffect.h"

#include "generation/GenerationBuffers.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The distribution requires low <= high; callers check the range first.
int64_t draw(std::mt19937& generator, int64_t low, int64_t high)
{
    return std::uniform_int_distribution<int64_t>(low, high)(generator);
}

// A slice length in [shortest, longest] (one draw when the range is not empty).
int64_t drawLength(std::mt19937& generator, int64_t shortest, int64_t longest)
{
    return shortest < longest ? draw(generator, shortest, longest) : shortest;
}

void reverseSlices(juce::AudioBuffer<float>& buffer, double rate, double a, std::mt19937& generator)
{
    // Amount 30 gives 2 slices, 100 gives 6. Later slices may overlap earlier ones and reverse
    // parts of them again.
    const int64_t count = (int64_t) std::floor(1.0 + 5.0 * a / 100.0);
    const int64_t frames = buffer.getNumSamples();
    const int64_t shortest = std::max<int64_t>((int64_t) std::floor(0.05 * rate), 1);
    const int64_t longest = (int64_t) std::floor(0.25 * rate);
    for (int64_t r = 0; r < count; ++r) {
        const int64_t length = drawLength(generator, shortest, longest);
        // The length has already been drawn, so a skipped slice still advances the generator.
        if (frames <= length)
            continue;
        const int64_t start = draw(generator, 0, frames - length);
        if (length < 2)
            continue;
        // One start and length serve all channels, which keeps them aligned in time.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch) {
            float* x = buffer.getWritePointer(ch);
            std::reverse(x + start, x + start + length);
        }
    }
}

void stutter(juce::AudioBuffer<float>& buffer, double rate, double a, std::mt19937& generator)
{
    // Amount 35 gives 5 stutters, 100 gives 11. At 44100 Hz a slice is 661 to 3528 frames.
    const int64_t count = (int64_t) std::floor(3.0 + 8.0 * a / 100.0);
    const int64_t frames = buffer.getNumSamples();
    const int64_t shortest = std::max<int64_t>((int64_t) std::floor(0.015 * rate), 1);
    const int64_t longest = (int64_t) std::floor(0.08 * rate);
    std::vector<float> slice;
    for (int64_t s = 0; s < count; ++s) {
        const int64_t length = drawLength(generator, shortest, longest);
        // Three repeats must fit from the start onwards; they overwrite the two slice lengths
        // after the source.
        if (frames <= 3 * length)
            continue;
        const int64_t start = draw(generator, 0, frames - 3 * length);
        // At most a quarter of the slice, so the fade-in and fade-out never meet: 661 frames give
        // a fade of 165.
        const int64_t fade = std::min<int64_t>(length / 4, 200);
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch) {
            float* x = buffer.getWritePointer(ch);
            // Copied out first, because the first repeat is written over the source itself.
            slice.assign(x + start, x + start + length);
            // A fade of one frame would divide by zero in the ramp. From two up, both slice ends
            // reach exactly 0, so the repeats join at silence.
            if (fade >= 2) {
                for (int64_t k = 0; k < fade; ++k) {
                    const float ramp = (float) k / (float) (fade - 1);
                    slice[(size_t) k] *= ramp;
                    slice[(size_t) (length - 1 - k)] *= ramp;
                }
            }
            for (int repeat = 0; repeat < 3; ++repeat)
                std::copy(slice.begin(), slice.end(), x + start + repeat * length);
        }
    }
}

} // namespace

namespace tessarine::generation {

bool applyOmbraEffect(juce::AudioBuffer<float>& buffer, double sampleRate, float amount, std::mt19937& generator)
{
    // Written as a negation so that NaN leaves too. Amounts above 20 but below 30 get only the
    // smoothing and the peak step.
    if (!(amount > 20.0f))
        return true;
    applyOmbraTime(buffer, sampleRate, amount, generator);
    applyOmbraSpace(buffer, amount, generator);
    applyOmbraTexture(buffer, amount);
    applyOmbraSmooth(buffer);
    normalisePeak(buffer, 0.95);
    return true;
}

void applyOmbraTime(juce::AudioBuffer<float>& buffer, double sampleRate, float amount, std::mt19937& generator)
{
    const double a = amount;
    if (a >= 30.0)
        reverseSlices(buffer, sampleRate, a, generator);
    if (a >= 35.0)
        stutter(buffer, sampleRate, a, generator);
}

void applyOmbraSpace(juce::AudioBuffer<float>& buffer, float amount, std::mt19937& generator)
{
    if (!(amount >= 60.0f))
        return;
    // The delay is in frames, not time, so the same draw is a shorter echo at a higher rate.
    const int64_t delay = draw(generator, 80, 900);
    // The wet share is 0.27 at amount 60 and 0.45 at 100; the cap matters for a direct call with
    // more than 100.
    const double mix = std::min(0.45 * (double) amount / 100.0, 0.45);
    // Reading from a copy keeps this a single echo; reading the written buffer would feed echoes
    // back.
    const juce::AudioBuffer<float> dry(buffer);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch) {
        const float* x = dry.getReadPointer(ch);
        float* y = buffer.getWritePointer(ch);
        for (int64_t i = 0; i < buffer.getNumSamples(); ++i) {
            const double echo = i >= delay ? x[i - delay] : 0.0;
            y[i] = (float) ((1.0 - mix) * x[i] + mix * echo);
        }
    }
}

void applyOmbraTexture(juce::AudioBuffer<float>& buffer, float amount)
{
    if (!(amount >= 50.0f) || buffer.getNumChannels() < 1 || buffer.getNumSamples() < 1)
        return;
    // The drive is 4 at amount 50 and 7 at 100. Oversampling leaves room for the harmonics that
    // tanh adds above the original band.
    const float k = 1.0f + 6.0f * amount / 100.0f;
    tessarineProcessBufferOversampled4x(buffer, [k](float x) { return std::tanh(k * x); });
}

void applyOmbraSmooth(juce::AudioBuffer<float>& buffer)
{
    // The average runs along time within each channel; the channel count only picks the width.
    const int width = buffer.getNumChannels() > 1 ? 5 : 3;
    const int half = width / 2;
    const int frames = buffer.getNumSamples();
    const juce::AudioBuffer<float> dry(buffer);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch) {
        const float* x = dry.getReadPointer(ch);
        float* y = buffer.getWritePointer(ch);
        for (int i = 0; i < frames; ++i) {
            double sum = 0.0;
            for (int j = std::max(i - half, 0); j <= std::min(i + half, frames - 1); ++j)
                sum += x[j];
            // The divisor stays the full width at the ends, as if silence lay beyond: a constant 1
            // in mono gives 0.667 in the first frame.
            y[i] = (float) (sum / width);
        }
    }
}

} // namespace tessarine::generation
