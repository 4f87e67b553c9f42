/*
 * Mixes prepared stereo layers into one sample through two buses, one for foley and one for
 * everything else. Layers must first be converted to the common rate, since lengths and mixing
 * count frames directly. The root layer and the requested seconds fix the output length; category,
 * root and mask then decide whether each layer repeats or plays once. The main bus can be levelled
 * before foley joins it, and the sum is levelled at the end.
 */
#include "generation/PlexwellClassic.h"

#include "generation/GenerationBuffers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace {

constexpr double kRate = tessarine::generation::kPlexwellClassicRate;
constexpr int kBass = 0, kKick = 1, kSnare = 3, kMid = 4, kAtmosphere = 6, kFoley = 8;

using Buffer = juce::AudioBuffer<float>;

// Output length in frames from the fixed length or the length and the layers.
int64_t outputFrames(const int* categories, int count, int root, const std::vector<Buffer>& layers, float lengthSeconds,
                     float fixedLengthSeconds)
{
    // Lengths above 60 s, +infinity among them, are clamped to 60 s; NaN counts as the shortest case.
    if (fixedLengthSeconds > 0.0f) {
        // Below 1 ms the length is 44 frames, after rounding 44.1.
        const double x = fixedLengthSeconds < 0.001f ? 44.1 : std::min((double) fixedLengthSeconds, 60.0) * kRate;
        return std::max<int64_t>(1, tessarine::nearestInteger(x));
    }
    // Reached also when the fixed length is zero, negative or NaN, as the comparison above is then
    // false.
    const double s = std::isnan(lengthSeconds) ? 0.0 : lengthSeconds;
    const double x = s < 0.1 ? 4410.0 : std::min(s, 60.0) * kRate;
    const int64_t l0 = std::max<int64_t>(1, tessarine::nearestInteger(x));
    int nonFoley = 0;
    for (int i = 0; i < count; ++i)
        nonFoley += categories[i] != kFoley ? 1 : 0;
    const int64_t rootLength = layers[(size_t) root].getNumSamples();
    // With foley alone the root's length does not limit the output.
    if (nonFoley == 0)
        return l0;
    // A lone non-foley layer whose root category is 4 to 6 keeps its full length, even beyond the
    // requested one.
    if (nonFoley == 1 && categories[root] >= kMid && categories[root] <= kAtmosphere)
        return rootLength;
    // Otherwise the root can only shorten: 2 s asks for 88200 frames, but a root of 30000 gives
    // 30000.
    return std::min(l0, rootLength);
}

bool loops(const int* categories, int i, int root, int loopMask)
{
    // Bit i of the mask forces layer i to loop: mask 4 loops layer 2. The unsigned cast keeps the
    // shift free of sign extension.
    if (categories[i] == kFoley || (((uint32_t) loopMask >> i) & 1u) != 0)
        return true;
    // An unmasked root plays once. Other layers loop, except kick and snare under a bass root.
    return i != root && (categories[root] != kBass || (categories[i] != kKick && categories[i] != kSnare));
}

void mixLooping(Buffer& bus, const Buffer& layer, float gain)
{
    const int64_t length = layer.getNumSamples();
    // At most 441 frames, 10 ms at this rate, and a quarter of the layer, so the two ramps never
    // overlap: 1000 frames give 250.
    const int64_t fade = std::min<int64_t>(length / 4, 441);
    const int64_t frames = bus.getNumSamples();
    for (int ch = 0; ch < 2; ++ch) {
        const float* x = layer.getReadPointer(ch);
        float* y = bus.getWritePointer(ch);
        for (int64_t n = 0; n < frames; ++n) {
            // Needs a layer of at least one frame, which the conversion guarantees. Both ends of a
            // pass have weight 0, so the repeats meet at silence.
            const int64_t k = n % length;
            float w = 1.0f;
            if (fade >= 2) {
                if (k < fade)
                    w = (float) k / (float) (fade - 1);
                if (length - 1 - k < fade)
                    w *= (float) (length - 1 - k) / (float) (fade - 1);
            }
            y[n] += w * gain * x[k];
        }
    }
}

void mixOnce(Buffer& bus, const Buffer& layer, float gain)
{
    const int frames = std::min(bus.getNumSamples(), layer.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
        bus.addFrom(ch, 0, layer, ch, 0, frames, gain);
}

} // namespace

namespace tessarine::generation {

bool makePlexwellClassicLayer(const Buffer& source, double sourceRate, Buffer& layer)
{
    const int64_t frames = source.getNumSamples();
    const double length = (double) frames * kRate / sourceRate;
    // Tested before the layer is resized, so a refusal leaves it untouched. The negated comparison
    // also rejects NaN.
    if (source.getNumChannels() < 1 || frames < 1 || !(length > 0.0) || length > (double) INT32_MAX)
        return false;
    const int64_t n = std::max<int64_t>(1, nearestInteger(length));
    layer.setSize(2, (int) n);
    // Source frames advanced per output frame: about 1.088 from 48000 Hz.
    const double step = sourceRate / kRate;
    for (int ch = 0; ch < 2; ++ch)
        resampleLinear(source.getReadPointer(std::min(ch, source.getNumChannels() - 1)), frames, step,
                       layer.getWritePointer(ch), n);
    return true;
}

std::unique_ptr<Buffer> renderPlexwellClassic(const std::vector<Buffer>& layers, const float* gains,
                                              const int* categories, int rootIndex, float lengthSeconds,
                                              float fixedLengthSeconds, int mainLevelFlag, int loopMask)
{
    const int count = (int) layers.size();
    const int64_t frames = outputFrames(categories, count, rootIndex, layers, lengthSeconds, fixedLengthSeconds);
    auto main = std::make_unique<Buffer>(2, (int) frames);
    Buffer foley(2, (int) frames);
    // JUCE leaves a new buffer's contents undefined and the mixers only add, so both buses must
    // start silent.
    main->clear();
    foley.clear();
    bool anyFoley = false;
    for (int i = 0; i < count; ++i) {
        // Clamping does not remove NaN, and one NaN gain would spread through the whole bus.
        const float g = std::isnan(gains[i]) ? 0.0f : std::clamp(gains[i], 0.0f, 1.0f);
        const bool isFoley = categories[i] == kFoley;
        anyFoley = anyFoley || isFoley;
        Buffer& bus = isFoley ? foley : *main;
        if (loops(categories, i, rootIndex, loopMask))
            mixLooping(bus, layers[(size_t) i], g);
        else
            mixOnce(bus, layers[(size_t) i], g);
    }

    // Levelling here fixes the main mix before foley is added, so the foley gain counts against a
    // levelled mix rather than the raw sum.
    if (mainLevelFlag == 0)
        normalisePeak(*main, 0.977);
    if (anyFoley)
        for (int ch = 0; ch < 2; ++ch)
            main->addFrom(ch, 0, foley, ch, 0, (int) frames);
    normalisePeak(*main, 0.977);
    return main;
}

} // namespace tessarine::generation
