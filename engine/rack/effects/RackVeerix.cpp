// Veerix: the live pitch shift, aligned with a delayed dry path so that the
// opening transient can stay unshifted, then soft-clipped at four times the rate.
#include "rack/RackOnePole.h"
#include "rack/RackProcessor.h"
#include "rack/TanhFloat.h"

#include <algorithm>
#include <cmath>

using Processor = TessarineProcessingRackSource::Processor;

namespace {

// Collects input into blocks for a pitch shifter, plays the shifted block back while the next one
// fills, and keeps a dry copy delayed by the same total latency. After the soft clip, the output
// is dry for the opening stretch set by freqShiftMix, then crosses over to the shifted sound.
// Shifters are built and primed ahead by prepareVeerix or planVeerix, and installVeerix only swaps
// them in. A replaced shifter returns through the setup to veerixSpare, where the next plan can
// pick it up.
double pitchScaleFor(float semitones) { return std::exp2((double) semitones / 12.0); }

} // namespace

namespace {

// The window is part of what a spare shifter must fit, so a change of mode that alters it makes
// primedVeerixShifter build a new one.
VeerixBlockShifter::Window windowFor(const TessarineRackSettings& settings)
{
    // Synth keeps the longer window; beat and ambi favour timing.
    return settings.freqShiftMode == TessarineRackSettings::veerixSynth ? VeerixBlockShifter::Window::standardWindow
                                                                        : VeerixBlockShifter::Window::shortWindow;
}

// prepareVeerix and planVeerix both ask this, so a shifter is built ahead under the same condition
// that later uses it.
bool wantsShifter(const TessarineRackSettings& settings)
{
    return settings.freqShiftEnabled && !settings.pitchAdvancedOpen;
}

} // namespace

// The spare when it fits the rate and window (built anew otherwise), primed
// at the pitch the timeline starts with.
std::unique_ptr<VeerixBlockShifter> Processor::primedVeerixShifter(const Settings& settings) const
{
    const double rate = std::round(preparedRate.load());
    const auto window = windowFor(settings);
    // Taking empties the spare. One that does not fit is destroyed when the new shifter replaces
    // it.
    auto shifter = veerixSpare->take();
    if (shifter == nullptr || !shifter->fits(rate, window))
        shifter = std::make_unique<VeerixBlockShifter>(rate, window);
    shifter->prime(pitchScaleFor(automatedStartValue(settings, Parameter::freqShift)));
    return shifter;
}

// Builds the shifter before a timeline start needs it. Settings without rack modules describe this
// processor itself; otherwise each Veerix module prepares its own spare by the same method.
void Processor::prepareVeerix(const SettingsPointer& settings)
{
    if (settings == nullptr)
        return;
    if (settings->rackModules.empty()) {
        if (wantsShifter(*settings))
            veerixSpare->keep(primedVeerixShifter(*settings));
        return;
    }
    // The module and settings lists may differ in length, so only the slots both have are visited.
    const size_t used = std::min(modules.size(), settings->rackModules.size());
    for (size_t i = 0; i < used; ++i)
        if (settings->rackModules[i].effect == Settings::effectVeerix)
            modules[i]->prepareVeerix(settings->rackModules[i].settings);
}

// Leaves the playing state alone and does the allocating here. Without a wanted shifter it returns
// the idle setup, whose empty pointer makes installVeerix remove the current one.
VeerixSetup Processor::planVeerix(const Settings& settings) const
{
    VeerixSetup setup = idleVeerix();
    if (!wantsShifter(settings))
        return setup;
    auto shifter = primedVeerixShifter(settings);
    const int block = shifter->getBlockSize();
    if (block < 1)
        return setup;
    for (int c = 0; c < 2; ++c) {
        setup.input[(size_t) c].assign((size_t) block, 0.0f);
        setup.output[(size_t) c].assign((size_t) block, 0.0f);
    }
    // The first sample of a block comes out when the block's last one arrives, hence block - 1: a
    // block of 512, a start delay of 1000 and a clip latency of 60 give 1571.
    setup.latency = block + shifter->getStartDelay() + veerixClipLatency.load() - 1;
    // At least one slot is kept, because processing wraps the dry index by this length.
    for (auto& line : setup.dryDelay)
        line.assign((size_t) std::max(setup.latency, 1), 0.0f);
    setup.shifter = std::move(shifter);
    return setup;
}

// Offers the installed shifter to the spare so it can be reused. If the spare is already occupied,
// the shifter stays installed and its sizes must stay valid, so they are cleared only after it has
// really gone.
void Processor::spareOwnVeerix()
{
    if (veerix.shifter != nullptr) {
        veerixSpare->keepIfEmpty(veerix.shifter);
        if (veerix.shifter == nullptr)
            veerix.blockSize = veerix.latency = 0;
    }
    for (auto& module : modules)
        module->spareOwnVeerix();
}

VeerixSetup Processor::idleVeerix() const
{
    VeerixSetup setup;
    setup.configure = true;
    // Through this pointer the setup's destructor hands on whatever shifter it ends up holding,
    // including the one swapped out by installVeerix.
    setup.spare = veerixSpare;
    return setup;
}

void Processor::installVeerix(VeerixSetup& setup)
{
    if (!setup.configure)
        return;
    // Swapping leaves the old shifter and buffers in the setup, so they are let go with it and not
    // here.
    std::swap(veerix.shifter, setup.shifter);
    std::swap(veerix.input, setup.input);
    std::swap(veerix.output, setup.output);
    std::swap(veerix.dryDelay, setup.dryDelay);
    // Read after the swap, so the size and latency belong to the new shifter.
    veerix.blockSize = veerix.shifter != nullptr ? veerix.shifter->getBlockSize() : 0;
    veerix.latency = veerix.shifter != nullptr ? setup.latency : 0;
    // Counters restart with the reset that follows.
}

void Processor::processRealtimeVeerix(juce::AudioBuffer<float>& buffer, int start, int count, const Settings& settings)
{
    auto& v = veerix;
    const int channels = buffer.getNumChannels();
    // Leaves the buffer untouched, and the sample counter too, when there is no shifter or the
    // scratch buffers are too small.
    if (v.shifter == nullptr || v.blockSize < 1 || count < 1 || count > maximumBlock || channels < 1
        || v.wet.getNumSamples() < count)
        return;
    const double fs = sampleRate;
    const float c = onePoleCoefficient(12000.0, fs);
    // The parameter is taken as milliseconds here: 50 at 48000 Hz keeps 2400 samples unshifted.
    const auto preserve = (int64_t) std::max(
        (int64_t) (fs * automatedValue(settings, Parameter::freqShiftMix, position) / 1000.0), (int64_t) 0);
    // A quarter of a millisecond, 11 samples at 44100 Hz, and at least one because it is a divisor
    // below.
    const auto crossfade = std::max((int64_t) (fs * 0.00025), (int64_t) 1);
    const int written = std::min(channels, 2);
    const float* left = buffer.getReadPointer(0, start);
    const float* right = buffer.getReadPointer(written - 1, start);
    const auto lineLength = (int) v.dryDelay[0].size();
    const size_t block = (size_t) v.blockSize;
    // Read per sample only when automated.
    const bool pitchAutomated = settings.curve(Parameter::freqShift).isActive();
    const bool upwardPlain = settings.freqShift > 0.0f;

    for (int j = 0; j < count; ++j) {
        const float l = left[j];
        const float r = written > 1 ? right[j] : l;
        v.input[0][(size_t) v.inputFill] = l;
        v.input[1][(size_t) v.inputFill] = r;
        // The pitch is updated only when a block is full, so automation moves in steps of one
        // block.
        if ((size_t) ++v.inputFill >= block) {
            v.shifter->setPitchScale(pitchScaleFor(automatedValue(settings, Parameter::freqShift, position + j)));
            const float* in[2] = {v.input[0].data(), v.input[1].data()};
            float* out[2] = {v.output[0].data(), v.output[1].data()};
            v.shifter->shift(in, out);
            v.inputFill = 0;
            v.outputRead = 0;
            v.outputLeft = v.blockSize;
        }
        // Silence stands in until the first block has been shifted.
        float shifted[2] = {0.0f, 0.0f};
        if (v.outputLeft > 0) {
            shifted[0] = v.output[0][(size_t) v.outputRead];
            shifted[1] = v.output[1][(size_t) v.outputRead];
            ++v.outputRead;
            --v.outputLeft;
        }
        // Reading the slot before overwriting it delays the dry sound by the full line length,
        // which equals the latency.
        const float delayed[2] = {v.dryDelay[0][(size_t) v.dryIndex], v.dryDelay[1][(size_t) v.dryIndex]};
        v.dryDelay[0][(size_t) v.dryIndex] = l;
        v.dryDelay[1][(size_t) v.dryIndex] = r;
        const bool upward =
            pitchAutomated ? automatedValue(settings, Parameter::freqShift, position + j) > 0.0f : upwardPlain;
        for (int ch = 0; ch < 2; ++ch) {
            float s = shifted[ch];
            // Only upward shifts pass through the 12 kHz low-pass.
            if (upward) {
                v.low[(size_t) ch] += (s - v.low[(size_t) ch]) * (1.0f - c);
                s = v.low[(size_t) ch];
            }
            v.wet.setSample(ch, j, s);
            v.dry.setSample(ch, j, delayed[ch]);
        }
        v.dryIndex = (v.dryIndex + 1) % lineLength;
    }

    // Only the shifted path is clipped; the delay this stage adds is already counted in the
    // latency, so wet and dry stay aligned.
    v.clip.run(v.wet, 0, count, [](float* l, float* r, int n) {
        for (int i = 0; i < n; ++i) {
            l[i] = tanhFloat(1.05f * l[i]);
            r[i] = tanhFloat(1.05f * r[i]);
        }
    });

    for (int ch = 0; ch < written; ++ch) {
        float* out = buffer.getWritePointer(ch, start);
        const float* wet = v.wet.getReadPointer(ch);
        const float* dry = v.dry.getReadPointer(ch);
        for (int j = 0; j < count; ++j) {
            // The timeline index of the input sample now emerging: with a latency of 1571 and a
            // counter of 1536, j = 35 gives 0, the first sample of the sound.
            const int64_t at = v.sampleCounter + j - v.latency;
            if (at >= 0 && at < preserve) {
                out[j] = dry[j];
            } else if (at >= preserve && at < preserve + crossfade) {
                // With preserve 2400 and crossfade 12, the weight goes from 1/12 at 2400 to 1 at
                // 2411, so the change to wet has no jump.
                const float w = (float) (at - preserve + 1) / (float) crossfade;
                out[j] = w * wet[j] + (1.0f - w) * dry[j];
            } else {
                out[j] = wet[j];
            }
        }
    }
    // Advanced after the channel loop, since both channels compute their positions from the same
    // start.
    v.sampleCounter += count;
}
