#pragma once

#include "rack/RackStageFrame.h"
#include "rack/effects/SharedConvolutionQueue.h"
#include "rack/effects/SpaceResponseHandOver.h"
#include "rack/effects/VeerixBlockShifter.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <complex>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The states of the cepstral filter, Veerix and Space: the three effects
// whose set-up is costly (an FFT, a shifter, an impulse response).

// A linear ramp that behaves like juce::SmoothedValue<float>.
struct LinearRamp {
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int32_t remaining = 0;
    int32_t rampLength = 0;

    void setTarget(float wanted)
    {
        if (wanted == target)
            return;
        if (rampLength <= 0) {
            current = target = wanted;
            remaining = 0;
            return;
        }
        target = wanted;
        remaining = rampLength;
        step = (wanted - current) / (float) rampLength;
    }
    float next()
    {
        if (remaining > 0) {
            --remaining;
            current = remaining > 0 ? current + step : target;
        }
        return current;
    }
};

// The cepstral formant filter's tables, rings and kernels, allocated once
// with the processor (about 90 KiB).
struct CepstralFilterState {
    static constexpr int kOrder = 11;
    static constexpr int kSize = 1 << kOrder;
    static constexpr int kBins = kSize / 2 + 1;
    static constexpr int kTaps = 256;
    static constexpr int kHop = 128;
    using Complex = std::complex<float>;

    CepstralFilterState() : fft(kOrder) {}

    juce::dsp::FFT fft;
    double sampleRate = 44100.0;
    float coefficient = 0.0f;
    float shift = 0.0f;
    float warp = 0.0f;
    float cachedShift = 0.0f;
    float cachedWarp = 0.0f;
    bool mapValid = false;
    int32_t analysisIndex = 0;
    int32_t dryIndex = 0;
    int32_t hopCounter = 0;
    LinearRamp amount;
    std::array<std::array<float, kSize>, 2> analysis{};
    std::array<std::array<float, 2 * kTaps>, 2> dry{};
    std::array<float, kSize> window{};
    std::array<float, kSize> lifter{};
    std::array<float, kBins> power{};
    std::array<float, kBins> envelope{};
    std::array<float, kBins> binMap{};
    std::array<float, kBins> binWeight{};
    std::array<Complex, kSize> workIn{};
    std::array<Complex, kSize> workOut{};
    std::array<float, kTaps> kernel{};
    std::array<float, kTaps> kernelStep{};
    std::array<float, kTaps> target{};
    std::array<float, kTaps> taper{};
};

struct VeerixState {
    std::unique_ptr<VeerixBlockShifter> shifter;
    int blockSize = 0;
    std::array<std::vector<float>, 2> input;
    std::array<std::vector<float>, 2> output;
    int inputFill = 0;
    int outputRead = 0;
    int outputLeft = 0;
    int latency = 0;
    std::array<std::vector<float>, 2> dryDelay;
    int dryIndex = 0;
    int64_t sampleCounter = 0; // below 0 while the sound has not reached the rack
    std::array<float, 2> low{};
    // Sized by prepare.
    juce::AudioBuffer<float> wet;
    juce::AudioBuffer<float> dry;
    OversampledStage clip;
};

struct SpaceState {
    std::shared_ptr<SharedConvolutionQueue> queue;  // outlives the convolution
    std::unique_ptr<juce::dsp::Convolution> convolution;
    juce::Array<juce::File> files;
    // Control threads only, held briefly (never across a file read): the
    // convolution and files against a response read while playing.
    std::mutex control;
    // Counts installed convolutions; changed under `control`, read by the
    // audio thread to tell a response read for an older one.
    std::atomic<uint64_t> generation{0};
    // The response last handed over or installed, under `control`.
    int32_t offeredIndex = -1;
    // A response picked while playing, on its way to the audio thread.
    SpaceResponseHandOver handOver;
    // Audio thread: frames processed since it last loaded a handed-over
    // response (a new convolution takes its first one at once).
    static constexpr int64_t kLongAgo = int64_t(1) << 60;
    int64_t framesSinceLoad = kLongAgo;
    // Written by the audio thread (a response loaded while playing) and by
    // installs, read by timeline-start plans.
    std::atomic<int32_t> loadedIndex{-1};
    std::atomic<int32_t> loadedChannels{0};
    std::atomic<double> loadedRate{0.0};
    std::atomic<int32_t> loadedBlock{0};
    std::array<std::vector<float>, 2> dry; // sized by prepare
    std::array<float, 2> high{};
    std::array<float, 2> low{};
};

// One shifter kept between timeline starts: the one the last start
// replaced, or one built ahead of a start. Control threads only.
class VeerixShifterSpare {
public:
    std::unique_ptr<VeerixBlockShifter> take()
    {
        const std::lock_guard<std::mutex> lock(mutex);
        return std::move(shifter);
    }
    // Keeps `kept` only when nothing is kept yet (it stays with the caller otherwise).
    void keepIfEmpty(std::unique_ptr<VeerixBlockShifter>& kept)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (shifter == nullptr)
            shifter = std::move(kept);
    }
    void keep(std::unique_ptr<VeerixBlockShifter> kept)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            std::swap(shifter, kept);
        }
        // Whatever was kept before goes here, outside the lock.
    }

private:
    std::mutex mutex;
    std::unique_ptr<VeerixBlockShifter> shifter;
};

// Built on a control thread for a timeline start, then swapped into the
// (idle) processor; whatever the
// processor held before comes back here and, when the setup goes, is kept
// as the processor's spare for the next start.
struct VeerixSetup {
    VeerixSetup() = default;
    VeerixSetup(VeerixSetup&&) = default;
    VeerixSetup& operator=(VeerixSetup&&) = default;
    ~VeerixSetup()
    {
        if (spare != nullptr && shifter != nullptr)
            spare->keep(std::move(shifter));
    }

    bool configure = false;
    std::unique_ptr<VeerixBlockShifter> shifter;
    std::shared_ptr<VeerixShifterSpare> spare;
    int latency = 0;
    std::array<std::vector<float>, 2> input;
    std::array<std::vector<float>, 2> output;
    std::array<std::vector<float>, 2> dryDelay;
};

struct SpaceSetup {
    bool configure = false;
    // The loaded response already fits: only reset it.
    bool resetOnly = false;
    int32_t index = -1;
    int32_t channels = 0;
    double rate = 0.0;
    int32_t block = 0;
    std::shared_ptr<SharedConvolutionQueue> queue;
    std::unique_ptr<juce::dsp::Convolution> convolution;
    juce::Array<juce::File> files;
    bool replaceFiles = false;
    // A response read for the convolution this setup replaced, freed with the setup.
    SpaceResponseHandOver::Response stale;
};
